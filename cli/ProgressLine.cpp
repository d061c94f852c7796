// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/ProgressLine.h"

#include "archive/ArchiveHost.h"
#include "archive/TimeLeft.h"
#include "cli/PrintableText.h"

#include <cstdio>
#include <unistd.h>

namespace snimkovna {

// Whether to draw is settled once here, by testing descriptor 2 itself, whatever err wraps.
ProgressLine::ProgressLine(OutputStream& err, bool wanted)
    : err_(err), shown_(wanted && ::isatty(STDERR_FILENO) == 1)
{
}

void ProgressLine::draw(const MoveProgress& p)
{
    if (!shown_)
        return;
    const auto now = std::chrono::steady_clock::now();
    // Without the zero test, a report with nothing found yet (0 of 0) would count as the last and
    // skip the limit.
    const bool last = p.entriesFound != 0 && p.entriesDone == p.entriesFound;
    if (!last && now - lastDraw_ < std::chrono::milliseconds(100))
        return;
    lastDraw_ = now;
    // The window's estimate, from the run's first report on, as the
    // window's clock starts.
    if (!started_)
        started_ = now;
    const auto elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(now - *started_).count();
    char counts[128];
    // Erasing first leaves no tail of a longer old line. 3 of 12 entries and 1572864 of 4194304
    // bytes give "3/12  1.5/4.0 MiB".
    std::snprintf(counts, sizeof counts, "\r\033[K%zu/%zu  %.1f/%.1f MiB  ", p.entriesDone, p.entriesFound,
                  static_cast<double>(p.bytesDone) / 1048576.0, static_cast<double>(p.bytesTotal) / 1048576.0);
    line_.assign(counts);
    if (const std::string left = shownTimeLeft(timeLeft(p, elapsedMs)); !left.empty())
        line_.append(left).append("  ");
    // Kept short because "\r" returns only to the start of the current row: a wrapped line would
    // leave its upper rows behind.
    line_.append(printablePrefix(p.currentName, 40));
    err_.write(line_);
    err_.flush();
    drawn_ = true;
}

void ProgressLine::clear()
{
    if (!drawn_)
        return;
    err_.write("\r\033[K");
    err_.flush();
    drawn_ = false;
}

}  // namespace snimkovna
