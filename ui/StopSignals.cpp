// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/StopSignals.h"

#include "archive/RunControl.h"
#include "ui/HandlerGuard.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace snimkovna {

namespace {

// The handler may only set the run's flag and write a byte; the event loop
// hears the byte and quits.
int g_signalPipe[2] = {-1, -1};
constexpr int kStopSignals[] = {SIGTERM, SIGHUP, SIGINT};
std::atomic<bool> g_signalArrived{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

void onStopSignal(int signal)
{
    // The write fails (EAGAIN) while the pipe is full; the code the signal
    // interrupted may be between a call and its look at errno.
    const int savedErrno = errno;
    g_signalArrived.store(true, std::memory_order_relaxed);
    requestCancel();
    const auto byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(g_signalPipe[1], &byte, 1);
    errno = savedErrno;
}

}  // namespace

bool stopSignalArrived() noexcept
{
    return g_signalArrived.load(std::memory_order_relaxed);
}

StopSignals::StopSignals(QObject* parent) : QObject(parent)
{
    g_signalArrived.store(false, std::memory_order_relaxed);
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    notifier_ = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, guarded([this] { quitForSignal(); }));
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int signal : kStopSignals)
        sigaction(signal, &action, nullptr);
}

StopSignals::~StopSignals()
{
    if (g_signalPipe[0] < 0)
        return;
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int signal : kStopSignals)
        sigaction(signal, &action, nullptr);
    delete notifier_;
    ::close(g_signalPipe[0]);
    ::close(g_signalPipe[1]);
    g_signalPipe[0] = g_signalPipe[1] = -1;
}

void StopSignals::quitForSignal()
{
    unsigned char signal = 0;
    if (::read(g_signalPipe[0], &signal, 1) != 1)
        return;
    // Also ends a notice that is open: a run waiting on one sees the request
    // and ends before it moves anything more.
    QCoreApplication::exit(128 + signal);
}

}  // namespace snimkovna
