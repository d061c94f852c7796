// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A request to stop the move run, made by a host from its signal handler
// (Ctrl+C, logout) and looked at between entries and between the chunks of
// a copy. The picture in progress is then abandoned whole: its unfinished
// copy goes away, the original stays untouched.

#include <atomic>

namespace snimkovna {

namespace detail {
inline std::atomic<bool> cancelRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");
}  // namespace detail

// Async-signal-safe.
inline void requestCancel() noexcept
{
    detail::cancelRequested.store(true, std::memory_order_relaxed);
}

inline bool cancelRequested() noexcept
{
    return detail::cancelRequested.load(std::memory_order_relaxed);
}

inline void clearCancelRequest() noexcept
{
    detail::cancelRequested.store(false, std::memory_order_relaxed);
}

}  // namespace snimkovna
