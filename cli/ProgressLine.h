// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one progress line snimkovna-move draws while it moves, on standard
// error and only where that is a terminal: counts, MiB, the time left and
// the name in progress, redrawn in place ("\r", erase to the end of the
// line). A log of standard error or a cron job's mail holds no progress.

#include "cli/OutputStream.h"

#include <chrono>
#include <optional>
#include <string>

namespace snimkovna {

struct MoveProgress;

class ProgressLine {
public:
    // Draws on err, which must outlive this object; draws nothing at all
    // where wanted is false (a quiet run) or err's file is no terminal.
    ProgressLine(OutputStream& err, bool wanted);
    // The line is taken off the terminal with the object.
    ~ProgressLine() { clear(); }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // Redraws the line for p: at most every 100 ms, so that a run of small
    // pictures does not spend itself on the terminal, but always for the
    // last picture, so that the line ends on the true count.
    void draw(const MoveProgress& p);

    // Takes a drawn line off the terminal, so that whatever is written next
    // (on either stream, as both usually go to one terminal) starts on a
    // clean line. Nothing is written where no line is drawn.
    void clear();

private:
    OutputStream& err_;
    bool shown_;
    bool drawn_ = false;
    std::string line_;
    std::chrono::steady_clock::time_point lastDraw_{};
    std::optional<std::chrono::steady_clock::time_point> started_;  // at the run's first report
};

}  // namespace snimkovna
