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
    "Open the Snímkovna window: on the left, choose the folder of the camera or\n"
    "memory card; on the right, a folder on the archive disk. The Move button\n"
    "moves every *.jpg file into folders named after the date it was last\n"
    "modified.\n"
    "\n"
    "Options:\n"
    "  -h, --help     display this help and exit\n"
    "  --version      output version information and exit\n");

constexpr const char* kVersion = "snimkovna (Snímkovna) " SNIMKOVNA_VERSION "\n";

}  // namespace

std::optional<int> answerCommandLine(int argc, char** argv)
{
    // Only a lone question is answered; everything else is the window's,
    // Qt's own options included.
    if (argc != 2)
        return std::nullopt;
    std::setlocale(LC_ALL, "");
    const bool help = std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0;
    const bool version = std::strcmp(argv[1], "--version") == 0;
    if (!help && !version)
        return std::nullopt;
    // An answer for the terminal, before any text went to Qt: in the
    // locale's character set, as snimkovna-move writes its own.
    useTextCharset(TextCharset::UserLocale);
    if (help) {
        std::fputs(_(kHelp), stdout);
    } else {
        std::fputs(inTextCharset(kVersion), stdout);
        std::fputs(licenceLine(), stdout);
    }
    return 0;
}

}  // namespace snimkovna
