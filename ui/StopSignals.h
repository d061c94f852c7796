// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// SIGTERM (logout), SIGHUP and SIGINT end the window cleanly: a move run in
// progress abandons the picture it is copying (its unfinished copy removed,
// the original untouched), and the program then quits with 128 + signal.

#include <QObject>

class QSocketNotifier;

namespace snimkovna {

// Whether one of those signals has come since the StopSignals object was
// made: the program is then quitting, and no notice may wait for a click.
// A stop the user asks for in the window is not one.
bool stopSignalArrived() noexcept;

class StopSignals : public QObject {
public:
    explicit StopSignals(QObject* parent = nullptr);
    ~StopSignals() override;
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    void quitForSignal();

    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace snimkovna
