// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The application object: title, icon, what the first window needs loaded
// beside it, and the last guard between an event handler's error and Qt's
// event loop.

#include <QApplication>
#include <QString>

#include <thread>

namespace snimkovna {

class Application : public QApplication {
    Q_OBJECT
public:
    Application(int& argc, char** argv);
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // The caption of every notice and error display, and what the desktop's
    // task list shows.
    static QString title();
    static void setTitle(const QString& title);

    // An error that escapes dispatching an event goes to the error display
    // and the loop takes the next event.
    bool notify(QObject* receiver, QEvent* event) override;

protected:
    bool event(QEvent* event) override;

private:
    // What the first window needs and Qt may load beside it: the font
    // database and the image format plugins, each on a thread of its own,
    // joined before the application object goes.
    std::jthread fontsLoading_;
    std::jthread imageFormatsLoading_;
};

// Fills the long month names from the user's locale.
void fillMonthNamesFromLocale();

}  // namespace snimkovna
