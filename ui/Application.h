// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The application object: title, icon, and the last guard between an event
// handler's error and Qt's event loop.

#include <QApplication>
#include <QString>

namespace snimkovna {

class Application : public QApplication {
    Q_OBJECT
public:
    Application(int& argc, char** argv);

    // The caption of every notice and error display, and what the desktop's
    // task list shows.
    static QString title();
    static void setTitle(const QString& title);

    // An error that escapes dispatching an event goes to the error display
    // and the loop takes the next event.
    bool notify(QObject* receiver, QEvent* event) override;

protected:
    bool event(QEvent* event) override;
};

// Fills the long month names from the user's locale.
void fillMonthNamesFromLocale();

}  // namespace snimkovna
