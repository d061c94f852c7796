// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's standard output and standard error, owned by one object that
// main makes and hands to whatever writes: everything the program says goes
// through these two OutputStreams, so that a closed or failing stream never
// stops the move, and what was lost is reported once, at the end.

#include "cli/OutputStream.h"

namespace snimkovna {

class StandardStreams {
public:
    StandardStreams();
    StandardStreams(const StandardStreams&) = delete;
    StandardStreams& operator=(const StandardStreams&) = delete;

    // Notices, the summary, -v's lines, the JSON Lines, --help and --version.
    OutputStream& out() { return out_; }
    // Errors only, and on a terminal the one progress line: it stays empty
    // when nothing went wrong.
    OutputStream& err() { return err_; }

    // Closes both streams, standard output first, as the last thing the
    // program writes, and returns the exit status to end with: status, or 1
    // in place of 0 where output was lost (except to a reader that went away
    // on purpose, as | head does). A loss of standard output is said on
    // standard error while that still works.
    int close(int status);

private:
    OutputStream out_;
    OutputStream err_;
};

}  // namespace snimkovna
