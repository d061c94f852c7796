// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/WindowHost.h"

#include "archive/platform/CancelRequest.h"
#include "ui/Notice.h"
#include "ui/Unit1.h"

#include <QCoreApplication>
#include <QEvent>

#include <cstdio>

namespace snimkovna {

namespace {

bool isUserInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::NativeGesture:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::Close:
        return true;
    default:
        return false;
    }
}

}  // namespace

TForm1Host::TForm1Host(TForm1& form) : form_(form)
{
    QCoreApplication::instance()->installEventFilter(this);
}

TForm1Host::~TForm1Host()
{
    // Also after an error ended the run: the boxes keep its last texts.
    showStatusTexts();
    QCoreApplication::instance()->removeEventFilter(this);
}

void TForm1Host::showStatusTexts()
{
    if (edit1Pending_)
        form_.Edit1->setTextBytes(pendingEdit1_);
    if (edit2Pending_)
        form_.Edit2->setTextBytes(pendingEdit2_);
    edit1Pending_ = edit2Pending_ = false;
}

std::string TForm1Host::sourcePathText()
{
    return form_.ShellTreeView1->Path();
}

std::string TForm1Host::archivePathText()
{
    return form_.ShellTreeView2->Path();
}

void TForm1Host::setStatusText(StatusBox box, const std::string& text)
{
    if (box == StatusBox::Edit1) {
        pendingEdit1_ = text;
        edit1Pending_ = true;
    } else {
        pendingEdit2_ = text;
        edit2Pending_ = true;
    }
}

void TForm1Host::ShowNotice(const std::string& text)
{
    // The notice takes input of its own; the run is waiting meanwhile.
    showStatusTexts();
    if (cancelRequested()) {
        // The program is quitting: no notice may hold up a logout, but what
        // moved and what stayed still goes where the session keeps output.
        std::fprintf(stderr, "%s\n", text.c_str());
        return;
    }
    const bool held = holdingInput_;
    holdingInput_ = false;
    snimkovna::ShowNotice(text);
    holdingInput_ = held;
    sincePaint_.restart();
}

void TForm1Host::progress(const MoveProgress&)
{
    if (sincePaint_.isValid() && sincePaint_.elapsed() < kPaintIntervalMs)
        return;
    // Paint and answer the window system, but swallow every click and key:
    // nothing the user does may start anything before the run has ended.
    showStatusTexts();
    holdingInput_ = true;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    sincePaint_.restart();
}

bool TForm1Host::eventFilter(QObject* watched, QEvent* event)
{
    if (holdingInput_ && isUserInput(event->type()))
        return true;
    return QObject::eventFilter(watched, event);
}

}  // namespace snimkovna
