// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/Signals.h"

#include "archive/RunControl.h"

#include <cerrno>
#include <csignal>

namespace snimkovna {

namespace {

// Set by the handler, so it can only be a flag of static storage.
volatile std::sig_atomic_t g_stopSignal = 0;

void stopRun(int signal)
{
    const int savedErrno = errno;  // the run may be between a call and its errno
    if (g_stopSignal == 0)
        g_stopSignal = signal;
    requestCancel();
    errno = savedErrno;
}

}  // namespace

void catchStopSignals()
{
    struct sigaction action {};
    action.sa_handler = stopRun;
    // SA_RESETHAND: the second signal finds the default action and ends
    // the program at once.
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction before {};
        if (sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN)
            continue;
        sigaction(signal, &action, nullptr);
    }
}

int caughtStopSignal() noexcept
{
    return g_stopSignal;
}

void ignoreWriteSignals()
{
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
    sigaction(SIGXFSZ, &action, nullptr);
}

void dieOfSignal(int signal)
{
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
}

}  // namespace snimkovna
