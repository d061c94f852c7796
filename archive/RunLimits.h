// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The move run's limits, each with the reason for its value. (The
// read-ahead's own limits are in card/ReadAhead.h, below the run.)

#include <chrono>
#include <cstddef>

namespace snimkovna {

// How many names of the pictures that stayed a capped closing notice (the
// window's) shows, a few of every reason: with the lines that count them by
// reason the notice still fits on a small screen. The command line lists
// every one.
inline constexpr std::size_t kListedStayers = 15;

// Pictures published in one day folder wait for its fsync as a batch: one
// fsync covers them all, and none leaves the card before it returned.
//
// At most this many wait: each holds its descriptor and its read lease, so
// the descriptors held stay few, while one fsync already covers enough
// small pictures for the folder syncs to cost little.
inline constexpr std::size_t kPicturesPerFolderSync = 32;
// ... and for at most this long after the first of them was published: a
// writer waiting on a held lease, and the user waiting on the outcome of a
// picture already copied, wait little.
inline constexpr std::chrono::milliseconds kLongestFolderSyncWait{500};

}  // namespace snimkovna
