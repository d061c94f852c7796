// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/TimeLeft.h"

#include "archive/Catalogue.h"

#include <algorithm>

namespace snimkovna {

// Turns a run's byte counts and elapsed time into an estimate of the time left, and that into the
// text a host shows. A MoveProgress is first reduced to one count of finished bytes, whose pace so
// far is projected onto the rest. The seconds then pass through a single rounding before they are
// worded. Each call depends on its arguments alone.
TimeLeft timeLeft(std::uint64_t bytesDone, std::uint64_t bytesTotal, std::int64_t elapsedMs)
{
    if (bytesDone >= bytesTotal)  // only checks and flushes left: no pace to go by
        return {};
    if (elapsedMs < kEstimateAfterMs || bytesDone == 0 || bytesDone < bytesTotal / kEstimateAfterShare)
        return {.estimating = true, .seconds = std::nullopt};
    const std::uint64_t left = bytesTotal - bytesDone;
    // With 300 MB of 1200 MB done in 10000 ms, 900 MB remain and the result is 30 s. Doubles keep
    // bytes times milliseconds from overflowing.
    const double seconds = static_cast<double>(left) * static_cast<double>(elapsedMs)
                         / (static_cast<double>(bytesDone) * 1000.0);
    return {.estimating = false, .seconds = static_cast<std::int64_t>(seconds + 0.999)};
}

TimeLeft timeLeft(const MoveProgress& progress, std::int64_t elapsedMs)
{
    // Once the card has given everything, what is left is the archive's
    // work on the last copies, at the copies' pace.
    const std::uint64_t done = progress.bytesRead < progress.bytesTotal
                                 ? std::max(progress.bytesDone, progress.bytesRead)
                                 : progress.bytesDone;
    return timeLeft(done, progress.bytesTotal, elapsedMs);
}

std::int64_t shownSecondsLeft(std::int64_t seconds)
{
    // 41 becomes 45 and 0 becomes 5; 56 becomes 60 and goes on to whole minutes, where 89 gives 60
    // and 90 gives 120.
    const std::int64_t fives = std::max<std::int64_t>(5, (seconds + 4) / 5 * 5);
    if (fives <= 55)
        return fives;
    return std::max<std::int64_t>(1, (seconds + 30) / 60) * 60;
}

std::string shownTimeLeft(std::int64_t seconds)
{
    const long long shown = shownSecondsLeft(seconds);
    if (shown < 60)
        return formatted(_("about %lld s left"), shown);
    const long long minutes = shown / 60;
    if (minutes < 60)
        return formatted(_("about %lld min left"), minutes);
    if (minutes % 60 == 0)
        return formatted(_("about %lld h left"), minutes / 60);
    return formatted(_("about %lld h %lld min left"), minutes / 60, minutes % 60);
}

std::string shownTimeLeft(const TimeLeft& left)
{
    if (left.seconds)
        return shownTimeLeft(*left.seconds);
    if (left.estimating)
        return _("estimating the time left…");
    return {};
}

}  // namespace snimkovna
