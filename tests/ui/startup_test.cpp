// SPDX-License-Identifier: GPL-3.0-or-later
// The program's whole life as the desktop starts it: the window comes up
// with the month names filled, closing it ends the program with status 0.
// Any other outcome ends this test with another status.

#include "UiTestSupport.h"

#include "archive/MonthNames.h"
#include "ui/Application.h"
#include "ui/MainWindow.h"
#include "ui/Startup.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

namespace {

class NoMonthNames : public snimkovna::MonthNameSource {
public:
    std::string longMonthName(int) const override { return {}; }
};

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "startup_test: %s\n", what);
    std::_Exit(2);
}

// The window the program made, among the application's top-level windows.
snimkovna::MainWindow* programWindow()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<snimkovna::MainWindow*>(widget))
            return window;
    }
    return nullptr;
}

// Runs inside the application object's constructor; the check itself waits
// for the first turn of the event loop, when the window is up.
void closeTheWindowOnceShown()
{
    QTimer::singleShot(0, [] {
        using namespace snimkovna;
        MainWindow* window = programWindow();
        if (!window || !window->isVisible())
            fail("the main window is not shown when the event loop runs");
        if (Application::title() != QStringLiteral("Snímkovna"))
            fail("the application title is not set");
        if (longMonthName(3) != "březen")
            fail("the month names are not filled from the locale");
        fillLongMonthNames(NoMonthNames());
        QEvent change(QEvent::LocaleChange);
        QCoreApplication::sendEvent(QCoreApplication::instance(), &change);
        if (longMonthName(3) != "březen")
            fail("a locale change does not fill the month names again");
        window->close();
    });
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(closeTheWindowOnceShown)

int main(int argc, char** argv)
{
    uitest::TestHome home;
    const int status = snimkovna::RunSnimkovna(argc, argv);
    if (status != 0)
        std::fprintf(stderr, "startup_test: the program ended with status %d\n", status);
    return status;
}
