// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The time a move has left, as both hosts show it: the window in its title
// and progress bar, the command line in its progress line. One estimate and
// one rounding, so the two never disagree about the same run.

#include "archive/ArchiveHost.h"

#include <cstdint>
#include <optional>
#include <string>

namespace snimkovna {

// No estimate before the run has gone on this long and read this share of
// its bytes (1 in kEstimateAfterShare): the first seconds' pace says little
// about the rest, a run of many pictures begins with opens and folders, and
// a first figure shown must already be near the truth.
inline constexpr std::int64_t kEstimateAfterMs = 3000;
inline constexpr std::uint64_t kEstimateAfterShare = 100;

// What a host shows of the time left: an estimate, that it is still
// estimating, or nothing (nothing to copy, or every byte copied and only
// checks and flushes left, with no pace to go by).
struct TimeLeft {
    bool estimating = false;
    std::optional<std::int64_t> seconds;
    bool operator==(const TimeLeft&) const = default;
};

// The time left for the bytes still to copy at the pace so far, elapsedMs
// counted from the run's first report (its listing done).
TimeLeft timeLeft(std::uint64_t bytesDone, std::uint64_t bytesTotal, std::int64_t elapsedMs);

// The same for a run as far as progress says: the bytes the card has given
// count as done, those read ahead of the copies too, since the card sets the
// pace and a read-ahead's bytes cost it as much as a copy's; once it has
// given them all, by the copies alone.
TimeLeft timeLeft(const MoveProgress& progress, std::int64_t elapsedMs);

// The time left as it is shown, rounded so that it does not flicker: up to
// 55 s in steps of 5 s (rounded up), then to the nearest whole minute.
std::int64_t shownSecondsLeft(std::int64_t seconds);

// "zbývá asi 45 s", "zbývá asi 3 min", "zbývá asi 1 h 20 min", in the
// character set the texts come in; seconds are rounded as shownSecondsLeft.
std::string shownTimeLeft(std::int64_t seconds);

// The same, or "odhaduji zbývající čas…" while still estimating; empty
// where nothing is to be shown.
std::string shownTimeLeft(const TimeLeft& left);

}  // namespace snimkovna
