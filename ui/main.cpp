// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/CommandLine.h"
#include "ui/Startup.h"

// Runs the program unless the command line already settles the exit code.
int main(int argc, char** argv)
{
    // Tests presence, not value, so 0 also returns.
    if (const auto answered = snimkovna::answerCommandLine(argc, argv))
        return *answered;
    return snimkovna::RunSnimkovna(argc, argv);
}
