// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/CommandLine.h"

#include "archive/Catalogue.h"

#include <clocale>
#include <cstdio>
#include <cstring>

namespace snimkovna {

namespace {

// N_: translated where it is written, once the locale is set.
constexpr const char* kHelp = N_(
    "Usage: snimkovna [OPTION]\n"
    "\n"
    "Opens the window of Snímkovna: on the left you choose the folder of the\n"
    "camera or memory card, on the right a folder on the archive disk, and the\n"
    "Move button moves every *.jpg file into folders by the date of its last\n"
    "change.\n"
    "\n"
    "Options:\n"
    "  -h, --help     writes this help and exits\n"
    "  --version      writes the program's version and exits\n");

constexpr const char* kVersion = "snimkovna (Snímkovna) " SNIMKOVNA_VERSION "\n";

}  // namespace

std::optional<int> answerCommandLine(int argc, char** argv)
{
    // Only a lone question is answered; everything else is the window's,
    // Qt's own options included.
    if (argc != 2)
        return std::nullopt;
    std::setlocale(LC_ALL, "");
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        std::fputs(_(kHelp), stdout);
        return 0;
    }
    if (std::strcmp(argv[1], "--version") == 0) {
        std::fputs(kVersion, stdout);
        std::fputs(licenceLine(), stdout);
        return 0;
    }
    return std::nullopt;
}

}  // namespace snimkovna
