// SPDX-License-Identifier: GPL-3.0-or-later
// An error while the main window is built, before the message loop runs:
// one box captioned "Application Error" naming it, then exit status 1.
// This test passes (status 0) only when exactly that happened.

#include "ui/Startup.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>
#include <stdexcept>

namespace {

QStringList seenBoxes;

// Started inside the application object's constructor; answers the box.
void answerBoxes()
{
    auto* timer = new QTimer(QCoreApplication::instance());
    timer->setInterval(0);
    QObject::connect(timer, &QTimer::timeout, [] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            seenBoxes << box->windowTitle() + "|" + box->text();
            box->accept();
        }
    });
    timer->start();
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(answerBoxes)

int main(int argc, char** argv)
{
    const int status = snimkovna::RunApplication(argc, argv, []() -> std::unique_ptr<QWidget> {
        throw std::runtime_error("Okno nelze sestavit");
    });
    const bool reported = seenBoxes.size() == 1 && seenBoxes.front().startsWith("Application Error|")
                          && seenBoxes.front().contains("std::runtime_error")
                          && seenBoxes.front().contains(QStringLiteral("Okno nelze sestavit"));
    if (status != 1 || !reported) {
        std::fprintf(stderr, "startup_error_test: status %d, boxes: %s\n", status,
                     seenBoxes.join(" / ").toLocal8Bit().constData());
        return 1;
    }
    return 0;
}
