// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What snimkovna-move's command line asks for: the two folders, what the run
// does (RunOptions, the core's) and what is written about it (OutputMode,
// this program's), or else a text to write and end with: --help, --version,
// or why the command line cannot be used.

#include "archive/MoveRun.h"

#include <string>

namespace snimkovna {

// What the options ask of the output.
struct OutputMode {
    bool json = false;
    bool quiet = false;
    bool verbose = false;
    // A dry run is there to say where each picture would go: unless quiet,
    // it names every one as --verbose does.
    bool dryRun = false;
    bool listsEveryPicture() const { return verbose || (dryRun && !quiet); }
};

struct CommandLine {
    enum class Action {
        Move,      // run the move from source into archive
        ShowText,  // write text on standard output and end with status 0
        Refuse,    // write text on standard error and end with status 2
    };
    Action action = Action::Move;
    // For ShowText and Refuse: the whole text, translated, in the
    // character set of the user's locale, with its last newline.
    std::string text;
    // For Move: the folders as typed (relative ones not yet made absolute).
    std::string source;
    std::string archive;
    RunOptions options;
    OutputMode mode;
};

// Reads the arguments after argv[0] as --help describes them. The texts are
// those of the user's language: call it after setlocale(). The first of
// --help, -h, --version or an unknown option decides, whatever follows it;
// then --quiet with --verbose, and then a count of folders other than two,
// are refused.
CommandLine readCommandLine(int argc, char** argv);

}  // namespace snimkovna
