// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Qt must never see an exception leave one of our handlers: every handler
// is connected through guarded(), which hands an escaping error to the error
// display and returns normally, so the event loop simply goes on.

#include <exception>
#include <utility>

namespace snimkovna {

void showException(const std::exception& error);
void showUnknownException();

// Takes exactly the arguments the handler takes, so that Qt finds how many
// of a signal's arguments to pass on.
template <class Handler>
auto guarded(Handler handler)
{
    return [handler = std::move(handler)](auto&&... args)
               -> decltype(std::declval<const Handler&>()(std::forward<decltype(args)>(args)...), void()) {
        try {
            handler(std::forward<decltype(args)>(args)...);
        } catch (const std::exception& error) {
            showException(error);
        } catch (...) {
            showUnknownException();
        }
    };
}

}  // namespace snimkovna
