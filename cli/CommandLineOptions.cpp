// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/CommandLineOptions.h"

#include "archive/Catalogue.h"
#include "cli/PrintableText.h"

#include <utility>
#include <vector>

namespace snimkovna {

namespace {

// N_: the help is translated when the command line is read, after
// setlocale().
constexpr const char* kHelp = N_(
    "Usage: snimkovna-move [OPTION]... [--] CAMERA_FOLDER ARCHIVE_FOLDER\n"
    "\n"
    "Move every *.jpg file (in any letter case) from CAMERA_FOLDER into\n"
    "ARCHIVE_FOLDER, sorted into folders by the date it was last modified:\n"
    "  ARCHIVE_FOLDER/Rok 2012/March 2012/05.3.2012/\n"
    "(the month is named in the language of the time locale, LC_TIME).\n"
    "Nothing is overwritten. When the archive is on another disk, each picture\n"
    "is copied first, the copy is verified by reading it back from the disk,\n"
    "and only then is the picture deleted from the card.\n"
    "\n"
    "Whole card: if CAMERA_FOLDER is a DCIM folder or contains one (the root of\n"
    "a card), then after the folder's own pictures the pictures of DCIM and of\n"
    "all its subfolders (100CANON, 101CANON, Camera) are moved too, in the\n"
    "order of their names; hidden folders (.thumbnails) are skipped. The\n"
    "folders stay on the card, even when they end up empty. From any other\n"
    "folder only that folder's own pictures are taken. Hidden files (names\n"
    "beginning with a dot, such as a Mac's ._IMG_0001.JPG) are never taken.\n"
    "\n"
    "All media: with --all-media every picture and video is moved, not only\n"
    "*.jpg: JPEG in every spelling, HEIC, PNG, TIFF, DNG, the makers' RAW files\n"
    "(CR2, NEF, ARW, RAF, ...) and videos (MOV, MP4, MTS, ...), together with\n"
    "the sidecars of the same name (THM, AAE, XMP, LRV, ...). All files of one\n"
    "name in one folder go to the day folder of its picture (the JPEG, else the\n"
    "RAW, else the video), so a pair is never split. From a card the videos\n"
    "that cameras keep beside DCIM move too (PRIVATE/M4ROOT/CLIP,\n"
    "PRIVATE/AVCHD/BDMV/STREAM, AVCHD/BDMV/STREAM, MP_ROOT).\n"
    "\n"
    "The summary says which card folder each picture left in place is in. It\n"
    "lists by folder and extension the pictures and videos that were not taken\n"
    "and remain (RAW files without --all-media, JPEGs outside the camera\n"
    "folders), and then counts the other files that remain (the camera's\n"
    "housekeeping): on a card from its root down, otherwise in the folder and\n"
    "its subfolders. While pictures or videos remain, it begins by saying not\n"
    "to format the card yet. If any other folder has no pictures, the summary\n"
    "names those of its subfolders that do.\n"
    "\n"
    "Notices and the summary go to standard output. Standard error carries\n"
    "only errors (and, on a terminal, a single progress line), so it stays\n"
    "empty when nothing went wrong. The summary at the end counts the pictures\n"
    "moved and lists each one left in place, with the reason, one per line.\n"
    "An error that prevents the move from starting is written to standard\n"
    "error.\n"
    "In names, control characters and bytes that are not valid UTF-8 are\n"
    "written as \\n, \\t, \\033, \\377 and so on, and a backslash as \\\\.\n"
    "A closed output (for example | head) does not stop the move.\n"
    "\n"
    "Ctrl+C (or SIGTERM or SIGHUP) stops the move: the picture in progress\n"
    "stays unchanged on the card, its unfinished copy is deleted and the\n"
    "summary is written. The program then ends by the same signal, so a shell\n"
    "loop that started it stops too. A second Ctrl+C ends the program at once.\n"
    "\n"
    "Options:\n"
    "  -a, --all-media  also move RAW, HEIC and videos, with their sidecars\n"
    "  -n, --dry-run  change nothing; only show where each picture would go, or why it would stay\n"
    "  --verify-card  read each picture from the card a second time before deleting it; keep any that reads differently\n"
    "  --json         output only JSON Lines: one object per picture, then the summary\n"
    "  -q, --quiet    print nothing on standard output if the exit status is 0; no progress line\n"
    "  -v, --verbose  print a line for each picture on standard output: source -> destination, or why it was left in place\n"
    "  -h, --help     display this help and exit\n"
    "  --version      output version information and exit\n"
    "  --             treat all following arguments as folders, even if they begin with -\n"
    "\n"
    "The JSON fields and the reason codes are described in the manual page\n"
    "snimkovna-move(1).\n"
    "\n"
    "Exit status:\n"
    "  0  everything was moved and no picture or video remains (with --dry-run: that is what would happen)\n"
    "  1  something was left in place, reading a folder stopped early, or the output could not be written\n"
    "  2  incorrect usage, a folder argument that is not a folder, or another run moving from the card\n"
    "  3  everything taken was moved, but pictures or videos that were not taken remain\n"
    "  128 + signal number  ended by that signal after the summary (the shell reports 130 after Ctrl+C)\n");

// The version macro must expand to a string literal, since it is joined to its neighbours when
// compiled. The text is not marked for translation, so the name reads the same in each language.
constexpr const char* kVersion =
    "snimkovna-move (Snímkovna) " SNIMKOVNA_VERSION "\n";

// A command line answered by text on standard output, ending with status 0.
CommandLine showing(std::string text)
{
    // Folders, options and mode keep their defaults here, so a caller has to look at action before
    // it reads anything but text.
    CommandLine shown;
    shown.action = CommandLine::Action::ShowText;
    shown.text = std::move(text);
    return shown;
}

// A command line that cannot be used: text on standard error, status 2.
CommandLine refusing(std::string text)
{
    CommandLine refused;
    // A new CommandLine says Move by default. Without this line a refused command line would ask
    // for a run between two empty folders.
    refused.action = CommandLine::Action::Refuse;
    refused.text = std::move(text);
    return refused;
}

CommandLine help()
{
    // The translation is looked up at each call, because kHelp itself holds only the English text.
    return showing(_(kHelp));
}

// The program's name and version, then the licence in the user's language.
CommandLine version()
{
    // The literal holds an "í" that the user's character set may lack or encode differently, so it
    // is converted before it is printed. The licence line is added as it comes.
    std::string text = inTextCharset(kVersion);
    text.append(licenceLine());
    return showing(std::move(text));
}

// The option named as typed, escaped as names are, so that it prints as
// one line and sends the terminal no commands.
CommandLine unknownOption(const std::string& option)
{
    // The escaped copy is a temporary that lives until the whole expression ends, so the pointer
    // from c_str() stays valid while formatted() reads it.
    return refusing(formatted(_("snimkovna-move: unknown option “%s” (see --help).\n"), printableText(option).c_str()));
}

}  // namespace

// One pass over the arguments sets the options and collects the folders; the checks that need the
// whole line follow it. So "-q -v --help" shows the help, as the clash of -q and -v is looked for
// only after the loop. With no arguments at all, the count of folders refuses the line.
CommandLine readCommandLine(int argc, char** argv)
{
    // Options come before "--", anywhere among the folders, and short ones
    // may be given together ("-nv"); after "--", and "-" on its own, are
    // folders.
    std::vector<std::string> folders;
    // Starts as a Move with empty folders and is returned only at the very end. The early returns
    // build a CommandLine of their own, so options read before them are dropped.
    CommandLine line;
    RunOptions& options = line.options;
    OutputMode& mode = line.mode;
    // Once set it stays set: a second "--" is taken as a folder of that name.
    bool optionsEnd = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // The size is tested before front(), which an empty argument does not have. An empty
        // argument thus counts as a folder, and the branches below can rely on at least two
        // characters, the first of them a dash.
        if (optionsEnd || argument.size() < 2 || argument.front() != '-') {
            folders.push_back(argument);
        } else if (argument == "--") {
            optionsEnd = true;
        } else if (argument == "--help") {
            // Returning from inside the loop makes the order count: "--help --bogus" shows the
            // help, while "--bogus --help" is refused.
            return help();
        } else if (argument == "--version") {
            return version();
        } else if (argument == "--dry-run") {
            options.dryRun = true;
        } else if (argument == "--all-media") {
            options.allMedia = true;
        } else if (argument == "--json") {
            mode.json = true;
        } else if (argument == "--verify-card") {
            options.verifyCard = true;
        } else if (argument == "--quiet") {
            mode.quiet = true;
        } else if (argument == "--verbose") {
            mode.verbose = true;
        } else if (argument[1] == '-') {
            // Long options match only when spelled in full, so "--dry" and "--json=1" both end up
            // here. This test must stay after the known long options and before the short ones, or
            // the second dash would be read as a letter.
            return unknownOption(argument);
        } else {
            // Starts after the dash and takes one letter at a time: "-nv" sets dryRun at k = 1 and
            // verbose at k = 2.
            for (std::size_t k = 1; k < argument.size(); ++k) {
                switch (argument[k]) {
                case 'h':
                    // Ends the whole reading, not just this group: "-nh" shows the help, but "-xh"
                    // is refused because x is met first.
                    return help();
                case 'n':
                    options.dryRun = true;
                    break;
                case 'a':
                    options.allMedia = true;
                    break;
                case 'q':
                    mode.quiet = true;
                    break;
                case 'v':
                    mode.verbose = true;
                    break;
                default:
                    // Names the whole group as typed, so for "-nx" the message shows "-nx" and not
                    // the x alone.
                    return unknownOption(argument);
                }
            }
        }
    }
    // The two may come in either order and in separate arguments, so they can be compared only
    // now. Either of them may still be combined with --json.
    if (mode.quiet && mode.verbose)
        return refusing(_("snimkovna-move: --quiet and --verbose cannot be used together (see --help).\n"));
    // The run reads the flag from options, the output from mode. Copying it once here covers both
    // -n and --dry-run; without it, listsEveryPicture() would not know of the dry run.
    mode.dryRun = options.dryRun;
    // Options were never put in this list, so only real folders count: "-n card" gives one and
    // "card archive more" gives three, and both are refused.
    if (folders.size() != 2)
        return refusing(_("snimkovna-move: expected two folders: CAMERA_FOLDER ARCHIVE_FOLDER (see --help).\n"));
    // The order typed decides the direction of the move: the first folder is the source and the
    // second the archive, whatever options stand between them. The size check above makes both
    // indexes valid.
    line.source = std::move(folders[0]);
    line.archive = std::move(folders[1]);
    return line;
}

}  // namespace snimkovna
