// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/TApplication.h"

#include "locale/UserMonthNames.h"
#include "ui/Accessibility.h"
#include "ui/HandlerGuard.h"
#include "ui/Pictures.h"

#include <QEvent>
#include <QGuiApplication>

namespace snimkovna {

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("snimkovna"));
    setDesktopFileName(QStringLiteral("cz.snimkovna.Snimkovna"));
    setWindowIcon(butterflyIcon());
    // Before any widget: a screen reader may ask for a control's object
    // while it is being built.
    installAccessibleInterfaces();
}

QString TApplication::Title()
{
    return QGuiApplication::applicationDisplayName();
}

void TApplication::setTitle(const QString& title)
{
    QGuiApplication::setApplicationDisplayName(title);
}

bool TApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        ShowException(error);
    } catch (...) {
        ShowUnknownException();
    }
    return false;
}

bool TApplication::event(QEvent* event)
{
    if (event->type() == QEvent::LocaleChange)
        fillMonthNamesFromLocale();
    return QApplication::event(event);
}

void fillMonthNamesFromLocale()
{
    fillMonthNamesFromUserLocale();
}

}  // namespace snimkovna
