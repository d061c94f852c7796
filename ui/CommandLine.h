// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The window program's command line: --help and --version, answered before
// Qt looks for a display when they stand alone, and the two folders the
// window opens with.

#include <optional>
#include <stdexcept>
#include <string>

namespace snimkovna {

// The exit status when the command line asked one of them (the answer is
// already on standard output); nothing when the window should start.
std::optional<int> answerCommandLine(int argc, char** argv);

// The folders to open the window with, as given (bytes; a file:// URI is
// decoded later).
struct WindowFolders {
    std::optional<std::string> camera;
    std::optional<std::string> archive;
};

// The command line was answered (--help, --version) or is wrong (said on
// standard error): the program ends with this status, no window shown.
class CommandLineEnd : public std::runtime_error {
public:
    explicit CommandLineEnd(int status) : std::runtime_error("command line"), status_(status) {}
    int status() const { return status_; }

private:
    int status_;
};

// Reads the arguments that Qt left after taking its own options out:
// [OPTION] [CAMERA_FOLDER [ARCHIVE_FOLDER]], "--" ending the options.
// Throws CommandLineEnd.
WindowFolders windowFolders(int argc, char** argv);

}  // namespace snimkovna
