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
// ... and in at most this many day folders: their fsyncs, and those of the
// month and year folders made for them, are issued at once, and a
// journalling file system makes them durable in one commit rather than one
// after another. Two already halve the commits of a card whose every
// picture has a day of its own, and with the copies' flushes overlapped,
// four or an unlimited number measured no faster (100 × 8 MiB over two
// years into ext4); the pictures of the first day would only wait longer on
// the card for those of the last.
inline constexpr std::size_t kDayFoldersPerSync = 2;

}  // namespace snimkovna
