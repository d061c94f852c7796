// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QWidget>

#include <functional>
#include <memory>

namespace snimkovna {

// The whole life of the program: start-up, the window until it is closed,
// the end. Returns the exit status.
int RunSnimkovna(int& argc, char** argv);

// The same life around another main window; an error while it is built is
// reported as one before the message loop and ends the program with 1.
int RunApplication(int& argc, char** argv, const std::function<std::unique_ptr<QWidget>()>& createMainWindow);

}  // namespace snimkovna
