// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The progress bar on the program's taskbar button or dock icon, where the
// desktop draws one: the com.canonical.Unity.LauncherEntry signal, which
// KDE Plasma's task manager and the GNOME and Ubuntu docks listen to.

#include <QString>

namespace snimkovna {

class TaskbarProgress {
public:
    // fraction from 0 to 1.
    void show(double fraction);
    // Takes the bar down again, if it was shown.
    void hide();

    // "application://cz.snimkovna.Snimkovna.desktop": the desktop entry the
    // taskbar knows the program by.
    static QString applicationUri();

private:
    void send(double fraction, bool visible);
    bool shown_ = false;
};

}  // namespace snimkovna
