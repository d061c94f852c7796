// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/InputHold.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>
#include <QWindow>

namespace snimkovna {

// While an InputHold lives, its filter on the application sees events before their receivers do
// and swallows the kinds isUserInput lists, unless belongsToOpenBox finds the receiver in the
// active modal widget. Other kinds, such as paint and timer events, pass through. Destruction
// takes the filter off and gives the pointer back.
bool isUserInput(const QEvent* event)
{
    switch (event->type()) {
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

bool belongsToOpenBox(const QObject* watched)
{
    const QWidget* box = QApplication::activeModalWidget();
    if (!box || !watched)
        return false;
    // Window system input reaches the box's QWindow first; that is no widget, so the ancestor test
    // below would miss it.
    if (watched == box || watched == box->windowHandle())
        return true;
    // The type check makes the cast valid. isAncestorOf stays within one window, so a separate
    // window opened from the box does not count.
    return watched->isWidgetType() && box->isAncestorOf(static_cast<const QWidget*>(watched));
}

InputHold::InputHold()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QCoreApplication::instance()->installEventFilter(this);
}

InputHold::~InputHold()
{
    if (QCoreApplication* application = QCoreApplication::instance())
        application->removeEventFilter(this);
    // Override cursors stack: this pops the constructor's one, and an outer hold keeps its own.
    QApplication::restoreOverrideCursor();
}

bool InputHold::eventFilter(QObject* watched, QEvent* event)
{
    if (isUserInput(event) && !belongsToOpenBox(watched)) {
        // A close asked for by a program is refused, not let through.
        if (event->type() == QEvent::Close)
            event->ignore();
        // True ends delivery here. Events start out accepted, so a Close swallowed without
        // ignore() would read as consent.
        return true;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace snimkovna
