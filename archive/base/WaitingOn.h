// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Which disk the move run is working on at the moment: noted before every
// call that may wait on the card or on the archive disk, so that a host that
// sees no byte move for a long time can tell the user which one hangs.

#include <atomic>

namespace snimkovna {

enum class Medium : unsigned char { Card, Archive };

namespace detail {
inline std::atomic<Medium> waitingOn{Medium::Card};
}  // namespace detail

inline void nowWaitingOn(Medium medium) noexcept
{
    detail::waitingOn.store(medium, std::memory_order_relaxed);
}

// Any thread: the medium of the call in progress or, between calls, of the last one.
inline Medium waitingOn() noexcept
{
    return detail::waitingOn.load(std::memory_order_relaxed);
}

}  // namespace snimkovna
