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
    // Nothing is loaded ahead on a thread from here: the font database
    // would read the environment (fontconfig calls getenv) while Qt changes
    // it in the base class's constructor (the X11 plugin takes
    // DESKTOP_STARTUP_ID out) or QtTest adds to it once this returns
    // (QT_QTESTLIB_RUNNING), and a variable added reallocates the C
    // library's list under the reader: a start-up loading the fonts on a
    // thread from here crashed in getenv about one time in fifty under load.
    // The image format plugins are loaded ahead while the main window is
    // built (MainWindow, ImageFormatsAhead).
    setApplicationName(QStringLiteral("snimkovna"));
    setDesktopFileName(QStringLiteral("cz.snimkovna.Snimkovna"));
    setWindowIcon(butterflyIcon());
    // Before any widget: a screen reader may ask for a control's object
    // while it is being built.
    installAccessibleInterfaces();
}

QString Application::title()
{
    // Until setTitle() is called, Qt gives the application name here, "snimkovna".
    return QGuiApplication::applicationDisplayName();
}

void Application::setTitle(const QString& title)
{
    QGuiApplication::setApplicationDisplayName(title);
}

// Exceptions must not pass through Qt's event loop, so both kinds are caught around each dispatch.
// After an error the event is reported as not handled.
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
    // The month names are refilled before the base class handles the change, so they already match
    // the new locale by then.
    if (event->type() == QEvent::LocaleChange)
        fillMonthNamesFromLocale();
    return QApplication::event(event);
}

void fillMonthNamesFromLocale()
{
    fillMonthNamesFromUserLocale();
}

}  // namespace snimkovna
