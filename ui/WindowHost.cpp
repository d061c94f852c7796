// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/WindowHost.h"

#include "archive/MoveRun.h"
#include "archive/platform/CancelRequest.h"
#include "ui/DesktopNotification.h"
#include "ui/InputHold.h"
#include "ui/MainWindow.h"
#include "ui/Notice.h"
#include "ui/StopSignals.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QWindow>

#include <cstdio>

namespace snimkovna {

WindowHost::WindowHost(MainWindow& window) : window_(window), runProgress_(window)
{
    QCoreApplication::instance()->installEventFilter(this);
}

WindowHost::~WindowHost()
{
    // Also after an error ended the run: the boxes keep its last texts.
    showStatusTexts();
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
        QMetaObject::invokeMethod(&window_, [window = &window_] { window->close(); }, Qt::QueuedConnection);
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

void WindowHost::askToStop(StopAsked how)
{
    if (how > stopAsked_)
        stopAsked_ = how;
    // The same request as a stop signal's: the picture in progress is
    // abandoned whole, the rest is not begun.
    requestCancel();
}

bool WindowHost::quitting() const
{
    return stopSignalArrived() || (cancelRequested() && stopAsked_ == StopAsked::No);
}

void WindowHost::showStatusTexts()
{
    if (sourceStatusPending_)
        window_.sourceStatus->setTextBytes(pendingSourceStatus_);
    if (archiveStatusPending_)
        window_.archiveStatus->setTextBytes(pendingArchiveStatus_);
    sourceStatusPending_ = archiveStatusPending_ = false;
}

std::string WindowHost::sourcePathText()
{
    return window_.sourceTree->path();
}

std::string WindowHost::archivePathText()
{
    return window_.archiveTree->path();
}

void WindowHost::setStatusText(StatusBox box, const std::string& text)
{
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
    // The notice takes input of its own; the run is waiting meanwhile.
    showStatusTexts();
    if (quitting()) {
        // The program is quitting: no notice may hold up a logout, but what
        // moved and what stayed still goes where the session keeps output.
        std::fprintf(stderr, "%s\n", text.c_str());
        return;
    }
    const bool held = holdingInput_;
    releaseInput();
    snimkovna::showNotice(text);
    if (held)
        holdInput();
    sincePaint_.restart();
}

void WindowHost::progress(const MoveProgress& progress)
{
    // Held from the first step on, painted or not: an event sent straight
    // to the window must not get past the run either.
    holdInput();
    runProgress_.update(progress);
    if (sincePaint_.isValid() && sincePaint_.elapsed() < kPaintIntervalMs)
        return;
    // Paint and answer the window system, but swallow every click and key
    // but a request to stop: nothing the user does may start anything
    // before the run has ended.
    showStatusTexts();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    sincePaint_.restart();
}

void WindowHost::runEnded(const MoveReport& report)
{
    releaseInput();
    runProgress_.finish();
    // A user who looked away learns that the closing notice is waiting.
    if (!window_.isActiveWindow() && !quitting())
        notifyDesktop(runSummaryLine(report.moved, report.stayed.size()));
}

bool WindowHost::eventFilter(QObject* watched, QEvent* event)
{
    if (!holdingInput_ || !isUserInput(event))
        return QObject::eventFilter(watched, event);
    if (event->type() == QEvent::Close && (watched == &window_ || watched == window_.windowHandle())) {
        // The close box or Alt+F4 through the window manager: the window
        // closes once the run has stopped and its notice has been read.
        askToStop(StopAsked::Close);
        event->ignore();
    } else if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<const QKeyEvent*>(event);
        const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
        if (key->key() == Qt::Key_Escape && modifiers == Qt::NoModifier)
            askToStop(StopAsked::StayOpen);
        // Where no window manager takes Alt+F4 for itself, it comes as a key.
        else if (key->key() == Qt::Key_F4 && modifiers == Qt::AltModifier)
            askToStop(StopAsked::Close);
    }
    return true;
}

}  // namespace snimkovna
