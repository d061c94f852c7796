// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/Application.h"

#include "locale/UserMonthNames.h"
#include "ui/Accessibility.h"
#include "ui/HandlerGuard.h"
#include "ui/Pictures.h"

#include <QEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImageReader>

namespace snimkovna {

Application::Application(int& argc, char** argv) : QApplication(argc, argv)
{
    // The first window's start waited for these one after the other: the
    // font database is read from fontconfig's files and every image format
    // plugin is loaded before the first icon's pixels can be read. Both are
    // safe from any thread and shared by all of them; the window's thread
    // meanwhile draws what needs neither.
    fontsLoading_ = std::jthread([] { QFontDatabase::families(); });
    imageFormatsLoading_ = std::jthread([] { QImageReader::supportedImageFormats(); });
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
