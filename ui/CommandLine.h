// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The two questions the window program answers without opening a window,
// before Qt looks for a display: --help and --version.

#include <optional>

namespace snimkovna {

// The exit status when the command line asked one of them (the answer is
// already on standard output); nothing when the window should start.
std::optional<int> answerCommandLine(int argc, char** argv);

}  // namespace snimkovna
