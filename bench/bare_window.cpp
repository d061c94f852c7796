// SPDX-License-Identifier: GPL-3.0-or-later
// The least a Qt Widgets program does to show a window: the baseline for
// the main window's start-up; with the argument "text" it holds one label.
// Prints "idle-at MONOTONIC_NS" once the window
// is shown and the event loop has nothing left to do.

#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QWidget window;
    window.resize(881, 340);
    // "text": one label, so the window has to find and load a font, as any
    // window with words on it does; the empty one never touches fontconfig.
    if (argc > 1 && std::string(argv[1]) == "text")
        (new QLabel(QStringLiteral("Snímkovna"), &window))->move(16, 16);
    window.show();
    QTimer::singleShot(0, &application, [&] {
        timespec now {};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        std::printf("idle-at %lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
        // The peak resident set: what the process needed to get here.
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmHWM:", 0) == 0)
                std::printf("peak-kib %ld\n", std::stol(line.substr(6)));
        application.quit();
    });
    return QApplication::exec();
}
