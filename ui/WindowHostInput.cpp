// SPDX-License-Identifier: GPL-3.0-or-later
// What the user may do while a run works: input is held but for a request
// to stop (Esc, the stop button and its keys, the close box, Alt+F4) and
// for the boxes the run or the host opens meanwhile; a close while a disk
// does not answer asks whether to quit at once.
#include "ui/WindowHost.h"

#include "archive/Catalogue.h"

#include "archive/RunControl.h"
#include "ui/Application.h"
#include "ui/HandlerGuard.h"
#include "ui/InputHold.h"
#include "ui/MainWindow.h"

#include <QEvent>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QWindow>

#include <cstdio>
#include <cstdlib>

namespace snimkovna {

void WindowHost::askToStop(StopAsked how)
{
    if (how > stopAsked_)
        stopAsked_ = how;
    // The same request as a stop signal's: the picture in progress is
    // abandoned whole, the rest is not begun.
    requestCancel();
    QPushButton* stop = window_.stopButton();
    if (stop->isVisible()) {
        // The stop is taken: the focus waits on the bar, which tells how far
        // the run got, rather than on a button that no longer acts.
        if (stop->hasFocus())
            window_.runProgressBar()->setFocus(Qt::OtherFocusReason);
        stop->setEnabled(false);
    }
}

void WindowHost::stopClicked()
{
    if (running_)
        askToStop(StopAsked::StayOpen);
}

void WindowHost::askWhetherToQuit()
{
    if (quitQuestion_ || !stalled_)
        return;
    const bool card = stalledMedium() == Medium::Card;
    const char* const whatFollows =
        work_ == Work::RouteCheck ? _("The check will end as soon as the card responds.\n"
                                      "\n"
                                      "Quit now? Nothing has been moved or changed.")
                                  : _("The move will stop as soon as the disk responds.\n"
                                      "\n"
                                      "Quit now? The picture being moved stays on the "
                                      "card; the next move removes its unfinished copy.");
    auto* box = new QMessageBox(QMessageBox::Question, Application::title(),
                                QString::fromUtf8(card ? _("The card is not responding.") : _("The archive disk is not responding."))
                                    + QLatin1Char(' ') + QString::fromUtf8(whatFollows));
    box->setObjectName(QStringLiteral("quitQuestion"));
    box->setTextFormat(Qt::PlainText);
    box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QPushButton* quit = box->addButton(QString::fromUtf8(_("Quit")), QMessageBox::DestructiveRole);
    QPushButton* wait = box->addButton(QString::fromUtf8(_("Wait")), QMessageBox::RejectRole);
    box->setDefaultButton(wait);
    box->setEscapeButton(wait);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    connect(box, &QMessageBox::buttonClicked, this, guarded([this, quit](QAbstractButton* clicked) {
        if (clicked != quit || !stalled_)
            return;
        // As a kill would leave it: the picture in progress stays on the
        // card whole; its copy was never published and is either unnamed
        // (gone with the process) or hidden (the next run removes it).
        window_.hide();
        std::fputs(_("Snímkovna: quit while a disk was not responding.\n"), stderr);
        std::fflush(stderr);
        std::_Exit(0);
    }));
    // "Počkat", Esc or the box's own close: the user takes the close back and
    // the window stays open; the stop asked with it stands.
    connect(box, &QDialog::finished, this, guarded([this](int) {
                if (!droppingQuitQuestion_ && stopAsked_ == StopAsked::Close)
                    stopAsked_ = StopAsked::StayOpen;
            }));
    quitQuestion_ = box;
    box->show();
}

void WindowHost::dropQuitQuestion()
{
    if (!quitQuestion_)
        return;
    const QScopedValueRollback<bool> dropping(droppingQuitQuestion_, true);
    quitQuestion_->reject();
}

bool WindowHost::letThrough(QObject* watched, QEvent* event) const
{
    // The question whether to quit takes input of its own, and so does an
    // error display shown meanwhile.
    if (quitQuestion_) {
        if (watched == quitQuestion_.data() || watched == quitQuestion_->windowHandle())
            return true;
        if (watched->isWidgetType() && quitQuestion_->isAncestorOf(static_cast<QWidget*>(watched)))
            return true;
    }
    if (belongsToOpenBox(watched))
        return true;
    // The stop button takes the mouse.
    QPushButton* stop = window_.stopButton();
    if (!stop->isVisible())
        return false;
    if (watched == stop)
        return true;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
        break;
    default:
        return false;
    }
    if (watched != window_.windowHandle())
        return false;
    if (event->type() == QEvent::MouseButtonRelease && stop->isDown())
        return true;
    const auto* mouse = static_cast<const QMouseEvent*>(event);
    return window_.childAt(mouse->position().toPoint()) == stop;
}

void WindowHost::moveFocusAmongRunControls()
{
    // The run's two controls take turns, the stop only while it still acts.
    QPushButton* stop = window_.stopButton();
    QWidget* bar = window_.runProgressBar();
    if (!stop->isVisible())
        return;
    if (stop->isEnabled() && !stop->hasFocus())
        stop->setFocus(Qt::TabFocusReason);
    else
        bar->setFocus(Qt::TabFocusReason);
}

bool WindowHost::eventFilter(QObject* watched, QEvent* event)
{
    if (!holdingInput_ || !isUserInput(event) || letThrough(watched, event))
        return QObject::eventFilter(watched, event);
    if (event->type() == QEvent::Close && (watched == &window_ || watched == window_.windowHandle())) {
        // The close box or Alt+F4 through the window manager: the window
        // closes once the run has stopped and its notice has been read;
        // while a disk does not answer, the user may quit at once instead.
        askToStop(StopAsked::Close);
        event->ignore();
        if (stalled_)
            QMetaObject::invokeMethod(this, guarded([this] { askWhetherToQuit(); }), Qt::QueuedConnection);
    } else if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<const QKeyEvent*>(event);
        const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
        if (key->key() == Qt::Key_Escape && modifiers == Qt::NoModifier)
            askToStop(StopAsked::StayOpen);
        else if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab)
            moveFocusAmongRunControls();
        else if ((key->key() == Qt::Key_Space || key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
                 && modifiers == Qt::NoModifier && window_.stopButton()->hasFocus() && !key->isAutoRepeat())
            askToStop(StopAsked::StayOpen);
        // Where no window manager takes Alt+F4 for itself, it comes as a key.
        else if (key->key() == Qt::Key_F4 && modifiers == Qt::AltModifier) {
            askToStop(StopAsked::Close);
            if (stalled_)
                QMetaObject::invokeMethod(this, guarded([this] { askWhetherToQuit(); }), Qt::QueuedConnection);
        }
    }
    return true;
}

}  // namespace snimkovna
