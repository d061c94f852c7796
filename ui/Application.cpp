// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/Application.h"

#include "locale/UserMonthNames.h"
#include "ui/Accessibility.h"
#include "ui/HandlerGuard.h"
#include "ui/Pictures.h"

#include <QEvent>
#include <QGuiApplication>

namespace snimkovna {

Application::Application(int& argc, char** argv) : QApplication(argc, argv)
{
    // The font database and the image plugins are not loaded ahead on
    // threads of their own, though the first window waits for both:
    // fontconfig reads the environment while it loads, and this thread (Qt,
    // QtTest, a test) may set a variable meanwhile, which the C library does
    // not allow. A start-up loading the fonts on a thread crashed in getenv
    // about one time in fifty under load.
    setApplicationName(QStringLiteral("snimkovna"));
    setDesktopFileName(QStringLiteral("cz.snimkovna.Snimkovna"));
    setWindowIcon(butterflyIcon());
    // Before any widget: a screen reader may ask for a control's object
    // while it is being built.
    installAccessibleInterfaces();
}

QString Application::title()
{
    return QGuiApplication::applicationDisplayName();
}

void Application::setTitle(const QString& title)
{
    QGuiApplication::setApplicationDisplayName(title);
}

bool Application::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        showException(error);
    } catch (...) {
        showUnknownException();
    }
    return false;
}

bool Application::event(QEvent* event)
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
