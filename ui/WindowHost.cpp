// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/WindowHost.h"

#include "archive/Catalogue.h"

#include "archive/MoveRun.h"
#include "archive/RunControl.h"
#include "ui/DesktopNotification.h"
#include "ui/HandlerGuard.h"
#include "ui/MainWindow.h"
#include "ui/Notice.h"
#include "ui/StopSignals.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QPushButton>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace snimkovna {

namespace {

const char* stallText(Medium medium)
{
    return medium == Medium::Card ? _("The card is not responding…") : _("The archive disk is not responding…");
}

}  // namespace

WindowHost::WindowHost(MainWindow& window, Work work) : window_(window), work_(work), runProgress_(window)
{
    runProgress_.setBar(window_.runProgressBar());
    QCoreApplication::instance()->installEventFilter(this);
    refreshTimer_.setInterval(kRefreshMs);
    connect(&refreshTimer_, &QTimer::timeout, this, guarded([this] { refresh(); }));
}

WindowHost::~WindowHost()
{
    // Also after an error ended the run: the boxes keep its last texts.
    showStatusTexts();
    dropQuitQuestion();
    runProgress_.finish();
    releaseInput();
    QCoreApplication::instance()->removeEventFilter(this);
    if (stopAsked_ == StopAsked::No)
        return;
    // The user's stop ends with this run; a stop signal still ends the program.
    if (!stopSignalArrived())
        clearCancelRequest();
    // Once the click that started the run has been handled, and after an
    // error display if an error ended it.
    if (stopAsked_ == StopAsked::Close)
        QMetaObject::invokeMethod(&window_, guarded([window = &window_] { window->close(); }), Qt::QueuedConnection);
}

void WindowHost::run(const std::function<void(ArchiveHost&)>& work)
{
    running_ = true;
    ended_ = false;
    holdInput();
    {
        const std::lock_guard lock(mutex_);
        workDone_ = false;
        sinceLastMove_.start();
    }
    refreshTimer_.start();
    const QMetaObject::Connection stop =
        connect(window_.stopButton(), &QPushButton::clicked, this, guarded([this](bool) { stopClicked(); }));
    QEventLoop loop;
    loop_ = &loop;
    std::exception_ptr failure;
    std::thread worker([this, &work, &failure, windowThread = handOver_.sender()] {
        try {
            work(*this);
        } catch (...) {
            failure = std::current_exception();
        }
        {
            const std::lock_guard lock(mutex_);
            workDone_ = true;
        }
        windowThread.post([this] {
            if (loop_)
                loop_->quit();
        });
    });
    int code = loop.exec();
    loop_ = nullptr;

    // The loop ends early only when the program is quitting (a stop signal):
    // the run has been asked to stop and is served here until it has.
    {
        QElapsedTimer waited;
        waited.start();
        for (;;) {
            {
                const std::lock_guard lock(mutex_);
                if (workDone_)
                    break;
            }
            if (waited.elapsed() > kSignalQuitPatienceMs) {
                // Stuck in a call to a disk that does not answer: the
                // program ends as a kill would end it. The picture in
                // progress stays on the card, its copy is not published.
                window_.hide();
                std::fputs(work_ == Work::RouteCheck
                               ? _("Snímkovna: the card is not responding; quitting in the middle of the check.\n")
                               : _("Snímkovna: a disk is not responding; quitting in the middle of the move.\n"),
                           stderr);
                std::fflush(stderr);
                std::_Exit(code > 0 ? code : 128 + SIGTERM);
            }
            handOver_.serveWithin(std::chrono::milliseconds(50));
        }
    }
    worker.join();
    disconnect(stop);
    refreshTimer_.stop();
    refresh();
    running_ = false;
    stalled_ = false;
    dropQuitQuestion();
    runProgress_.finish();
    releaseInput();
    if (failure)
        std::rethrow_exception(failure);
}

void WindowHost::onWindowThread(const std::function<void()>& call)
{
    // Never cut while the run works: the run is joined before this goes.
    (void)handOver_.sender().call(call);
}

void WindowHost::holdInput()
{
    holdingInput_ = true;
    if (!busyPointer_) {
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        busyPointer_ = true;
    }
}

void WindowHost::releaseInput()
{
    holdingInput_ = false;
    if (busyPointer_) {
        QGuiApplication::restoreOverrideCursor();
        busyPointer_ = false;
    }
}

Medium WindowHost::stalledMedium() const
{
    // The check reads the card only; the medium noted last may be a move's.
    return work_ == Work::RouteCheck ? Medium::Card : waitingOn();
}

bool WindowHost::quitting() const
{
    return stopSignalArrived() || (cancelRequested() && stopAsked_ == StopAsked::No);
}

void WindowHost::showStatusTexts()
{
    std::string source, archive;
    bool sourcePending = false, archivePending = false;
    {
        const std::lock_guard lock(mutex_);
        std::swap(source, pendingSourceStatus_);
        std::swap(archive, pendingArchiveStatus_);
        sourcePending = std::exchange(sourceStatusPending_, false);
        archivePending = std::exchange(archiveStatusPending_, false);
    }
    if (sourcePending)
        window_.sourceStatus()->setTextBytes(source);
    if (archivePending)
        window_.archiveStatus()->setTextBytes(archive);
}

void WindowHost::refresh()
{
    showStatusTexts();
    MoveProgress latest;
    bool progressKnown = false;
    bool stuck = false;
    {
        const std::lock_guard lock(mutex_);
        // Again at every turn, also when nothing new came: what was held
        // back to spare the window manager and a screen reader shows once
        // its turn has come.
        if (progressPending_) {
            latest = latest_;
            progressKnown = true;
        }
        stuck = running_ && !ended_ && !workDone_ && !inNotice_ && sinceLastMove_.isValid()
             && sinceLastMove_.elapsed() >= kStallAfterMs;
    }
    // After the run's end its progress is down for good.
    if (progressKnown && !ended_)
        runProgress_.update(latest);
    if (stuck != stalled_) {
        stalled_ = stuck;
        runProgress_.showStall(stuck ? QString::fromUtf8(stallText(stalledMedium())) : QString());
        // The call returned: the stop or close asked meanwhile is taken.
        if (!stuck)
            dropQuitQuestion();
        // The window was closed while the call had not yet been long: the
        // question comes now rather than never.
        else if (stopAsked_ == StopAsked::Close)
            askWhetherToQuit();
    }
}

std::string WindowHost::sourcePathText()
{
    std::string text;
    onWindowThread([this, &text] { text = window_.sourceTree()->path(); });
    return text;
}

std::string WindowHost::archivePathText()
{
    std::string text;
    onWindowThread([this, &text] {
        text = window_.archiveTree()->path();
        archiveRead_ = text;
    });
    return text;
}

void WindowHost::setStatusText(StatusBox box, const std::string& text)
{
    const std::lock_guard lock(mutex_);
    if (box == StatusBox::Source) {
        pendingSourceStatus_ = text;
        sourceStatusPending_ = true;
    } else {
        pendingArchiveStatus_ = text;
        archiveStatusPending_ = true;
    }
}

void WindowHost::showNotice(const std::string& text)
{
    onWindowThread([this, &text] {
        // The latest texts stand behind the notice.
        refresh();
        if (quitting()) {
            // The program is quitting: no notice may hold up a logout, but
            // what moved and what stayed still goes where the session keeps
            // output.
            std::fprintf(stderr, "%s\n", text.c_str());
            return;
        }
        dropQuitQuestion();
        // The check has done with the card once it speaks: its notice
        // stands over the check button again.
        if (work_ == Work::RouteCheck)
            window_.showRunControls(false);
        {
            const std::lock_guard lock(mutex_);
            inNotice_ = true;
        }
        // The notice takes input of its own; the run is waiting meanwhile.
        const bool held = holdingInput_;
        const bool busy = busyPointer_;
        releaseInput();
        snimkovna::showNotice(text);
        if (held) {
            holdingInput_ = true;
            if (busy)
                holdInput();
        }
        const std::lock_guard lock(mutex_);
        inNotice_ = false;
        sinceLastMove_.restart();
    });
}

void WindowHost::runBegins()
{
    onWindowThread([this] {
        if (!ended_)
            window_.showRunControls(true);
    });
}

void WindowHost::progress(const MoveProgress& progress)
{
    const std::lock_guard lock(mutex_);
    if (progress.bytesDone != latest_.bytesDone || progress.entriesDone != latest_.entriesDone
        || progress.currentName != latest_.currentName)
        sinceLastMove_.restart();
    latest_ = progress;
    progressPending_ = true;
}

void WindowHost::runEnded(const MoveReport& report)
{
    onWindowThread([this, &report] {
        moved_ = report.moved;
        refresh();
        // The closing notice comes next: nothing is busy any more, though
        // input stays held until the run has returned.
        if (busyPointer_) {
            QGuiApplication::restoreOverrideCursor();
            busyPointer_ = false;
        }
        ended_ = true;
        runProgress_.finish();
        window_.showRunControls(false);
        // A user who looked away learns that the closing notice is waiting.
        if (!window_.isActiveWindow() && !quitting())
            notifyDesktop(runSummaryLine(report.moved, report.stayed.size()));
    });
}

}  // namespace snimkovna
