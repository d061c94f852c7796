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
    "Usage: snimkovna [OPTION] [CAMERA_FOLDER [ARCHIVE_FOLDER]]\n"
    "\n"
    "Open the Snímkovna window: on the left, choose the folder of the camera or\n"
    "memory card; on the right, a folder on the archive disk. The Move button\n"
    "moves every *.jpg file into folders named after the date it was last\n"
    "modified.\n"
    "\n"
    "The window opens with CAMERA_FOLDER and ARCHIVE_FOLDER chosen, given as\n"
    "paths or file:// addresses; one that is not a folder is reported in a notice.\n"
    "Without ARCHIVE_FOLDER the archive folder of the last move is chosen, if it\n"
    "still exists. A card inserted while the window is open is chosen on the\n"
    "left as long as you have not chosen a camera folder yourself.\n"
    "\n"
    "Options:\n"
    "  -h, --help     display this help and exit\n"
    "  --version      output version information and exit\n");

constexpr const char* kVersion = "snimkovna (Snímkovna) " SNIMKOVNA_VERSION "\n";

}  // namespace

// Goes through the arguments in order and stops at the first one that settles the matter: "--help
// a b c" prints the help with status 0, while "a b c --help" ends with status 2 at the third
// folder.
WindowFolders windowFolders(int argc, char** argv)
{
    WindowFolders folders;
    bool optionsEnd = false;
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        // A lone "-" counts as a folder, and so does everything after "--": "-- -x /b" gives
        // camera "-x" and archive "/b".
        if (!optionsEnd && argument[0] == '-' && argument[1] != '\0') {
            if (std::strcmp(argument, "--") == 0) {
                optionsEnd = true;
                continue;
            }
            if (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0) {
                std::fputs(_(kHelp), stdout);
                throw CommandLineEnd(0);
            }
            if (std::strcmp(argument, "--version") == 0) {
                std::fputs(kVersion, stdout);
                std::fputs(licenceLine(), stdout);
                throw CommandLineEnd(0);
            }
            std::fprintf(stderr, _("snimkovna: unknown option “%s” (see --help).\n"), argument);
            throw CommandLineEnd(2);
        }
        // Tests whether the folder was given, not whether it has text: an empty first argument
        // still takes the camera's place, and the next one becomes the archive.
        if (!folders.camera) {
            folders.camera = argument;
        } else if (!folders.archive) {
            folders.archive = argument;
        } else {
            std::fputs(_("snimkovna: expected at most two folders: CAMERA_FOLDER ARCHIVE_FOLDER (see --help).\n"),
                       stderr);
            throw CommandLineEnd(2);
        }
    }
    return folders;
}

// With "--help /a" argc is 3, so nothing is answered here, and windowFolders prints the help when
// it reads the arguments.
std::optional<int> answerCommandLine(int argc, char** argv)
{
    // Only a lone question is answered; everything else is the window's,
    // Qt's own options included.
    if (argc != 2)
        return std::nullopt;
    // Must come before the first translated text, which depends on the locale. It runs for any
    // lone argument, a folder included, since the question is recognised only below.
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
    // Zero is an answer, not its absence: a caller has to test whether the optional holds a value,
    // as testing the number would confuse a printed help with a window to open.
    return 0;
}

}  // namespace snimkovna
