// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The signals snimkovna-move handles itself. Ctrl+C, SIGTERM and SIGHUP stop
// the move cleanly and, after the summary, end the program by the same
// signal; a closed output and a file-size limit are errors of one write.

namespace snimkovna {

// From here on, the first SIGINT, SIGTERM or SIGHUP asks the run to stop
// (the picture in progress abandoned, the summary written); a second one
// of the same kind ends the program at once. One ignored when the program
// starts (nohup, a background job of a script) stays ignored, as its
// starter asked.
void catchStopSignals();

// The first stop signal caught since catchStopSignals(), 0 while none has.
int caughtStopSignal() noexcept;

// A closed output (| head) and a file-size limit (ulimit -f) must reach the
// run as errors of one write, EPIPE and EFBIG, not end it between two steps
// of a move: SIGPIPE and SIGXFSZ are ignored from here on.
void ignoreWriteSignals();

// Ends the program by signal, by its default action, after the summary: a
// shell loop around the program then stops too, as it does for any program
// Ctrl+C ends. Returns only if the signal's default action does not end
// the program.
void dieOfSignal(int signal);

}  // namespace snimkovna
