// SPDX-License-Identifier: GPL-3.0-or-later
// snimkovna-move SOURCE ARCHIVE: the move run for scripts and benchmarks.

#include "archive/Catalogue.h"
#include "archive/MoveRun.h"
#include "archive/PackedDateTime.h"
#include "archive/RunControl.h"
#include "archive/TimeLeft.h"
#include "locale/UserMonthNames.h"
#include "JsonText.h"
#include "OutputStream.h"
#include "PrintableText.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace snimkovna;

// N_: the help is translated where it is written, after setlocale().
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

constexpr const char* kVersion =
    "snimkovna-move (Snímkovna) " SNIMKOVNA_VERSION "\n";

// Written only through these: a closed or failing stream must not stop the
// move, and its failure is reported at the end.
OutputStream g_out(stdout);
OutputStream g_err(stderr);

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

const char* outcomeWord(EntryOutcome::Kind kind)
{
    switch (kind) {
    case EntryOutcome::Kind::Moved:
        return "moved";
    case EntryOutcome::Kind::WouldMove:
        return "would-move";
    case EntryOutcome::Kind::Stayed:
        break;
    }
    return "stayed";
}

std::string jsonFlag(const char* key, bool value)
{
    return std::string(",\"") + key + "\":" + (value ? "true" : "false");
}

std::string jsonCount(const char* key, std::size_t value)
{
    return std::string(",\"") + key + "\":" + std::to_string(value);
}

// The symbolic name of an errno value ("EIO"), or its number where the C
// library knows no name for it.
std::string errnoName(int error)
{
    const char* name = ::strerrorname_np(error);
    return name != nullptr ? name : std::to_string(error);
}

// One JSON object for a picture, as handled.
std::string pictureJson(const EntryOutcome& entry)
{
    std::string line = "{\"type\":\"picture\",";
    line += jsonBytesField("name", entry.name);
    line += ',';
    line += jsonBytesField("folder", entry.folder);
    line += ',';
    line += jsonBytesField("source", entry.sourcePath);
    line += ",";
    if (entry.targetPath.empty())
        line += "\"target\":null";
    else
        line += jsonBytesField("target", entry.targetPath);
    line += ",\"result\":\"";
    line += outcomeWord(entry.kind);
    line += '"';
    if (entry.kind == EntryOutcome::Kind::Stayed) {
        line += ",\"reason\":" + jsonString(stayReasonCode(entry.reason));
        line += ",\"reason_text\":" + jsonString(utf8FromTextCharset(stayReasonText(entry.reason)));
        if (entry.error == 0)
            line += ",\"errno\":null,\"error\":null";
        else
            line += ",\"errno\":" + jsonString(errnoName(entry.error))
                  + ",\"error\":" + jsonString(utf8FromTextCharset(systemErrorText(entry.error)));
    }
    line += "}\n";
    return line;
}

// ,"key":[…], an object for each folder with the errno why it could not
// be read.
std::string foldersJson(const char* key, const std::vector<UnreadFolder>& folders)
{
    std::string json = ",\"";
    json += key;
    json += "\":[";
    for (std::size_t i = 0; i < folders.size(); ++i) {
        const UnreadFolder& unread = folders[i];
        json += i == 0 ? "{" : ",{";
        json += jsonBytesField("folder", unread.folder);
        json += ",\"errno\":";
        json += jsonString(errnoName(unread.error));
        json += ",\"error\":";
        json += jsonString(utf8FromTextCharset(systemErrorText(unread.error)));
        json += '}';
    }
    json += ']';
    return json;
}

// The closing object of the JSON Lines.
std::string summaryJson(const MoveReport& report)
{
    std::string line = "{\"type\":\"summary\"";
    line += jsonFlag("dry_run", report.dryRun);
    line += jsonCount("moved", report.moved);
    line += jsonCount("would_move", report.wouldMove);
    line += jsonCount("stayed", report.stayed.size());
    line += jsonCount("media_left", report.mediaLeft());
    line += ",\"left_on_card\":[";
    for (std::size_t i = 0; i < report.leftOnCard.size(); ++i) {
        const LeftOnCard& left = report.leftOnCard[i];
        line += i == 0 ? "{" : ",{";
        line += jsonBytesField("folder", left.folder);
        line += ",\"kind\":" + jsonString(left.kind);
        line += jsonCount("count", left.count);
        line += jsonFlag("media", left.media);
        line += '}';
    }
    line += ']';
    line += jsonFlag("interrupted", report.interrupted);
    line += jsonFlag("stopped_for_resources", report.stoppedForResources);
    line += jsonFlag("listing_broke_off", report.listingBrokeOff);
    line += foldersJson("unread_folders", report.unreadFolders);
    line += foldersJson("uncounted_folders", report.uncountedFolders);
    line += jsonFlag("archive_write_failed", report.archiveWriteFailed);
    line += jsonFlag("checked_through_cache", report.checkedThroughCache);
    line += jsonFlag("all_moved", report.allMoved());
    line += "}\n";
    return line;
}

// 0 when no picture or video stays where the run looked; 1 when one stayed
// for a reason (or a listing broke off); 3 when all it took moved but
// pictures or videos it does not take stay; 2 when it could not start.
int exitStatusOf(const MoveReport& report)
{
    if (report.outcome != MoveReport::Outcome::Finished)
        return 2;
    if (!report.allMoved())
        return 1;
    return report.mediaLeft() > 0 ? 3 : 0;
}

// As command-line tools do, a relative folder is one under the current
// directory; the core itself takes only absolute paths.
std::string absoluteFolder(const std::string& argument)
{
    if (argument.empty() || argument.front() == '/')
        return argument;
    char buffer[PATH_MAX];
    if (::getcwd(buffer, sizeof buffer) == nullptr)
        return argument;  // no current directory: the core says it names no folder
    std::string path = buffer;
    if (path.back() != '/')
        path += '/';
    return path + argument;
}

// The one JSON object of a run refused before it began.
std::string refusalJson(const char* code, const char* text)
{
    return "{\"type\":\"refused\",\"reason\":" + jsonString(code) + ",\"reason_text\":" + jsonString(text)
         + "}\n";
}

class CommandLineHost : public ArchiveHost {
public:
    // The folders as typed: the run is given them under the current
    // directory, a refusal names them as typed.
    CommandLineHost(std::string source, std::string archive, OutputMode mode)
        : source_(absoluteFolder(source))
        , archive_(absoluteFolder(archive))
        , sourceAsTyped_(std::move(source))
        , archiveAsTyped_(std::move(archive))
        , mode_(mode)
        , terminal_(::isatty(STDERR_FILENO) == 1)
    {
    }

    ~CommandLineHost() override { clearProgressLine(); }
    CommandLineHost(const CommandLineHost&) = delete;
    CommandLineHost& operator=(const CommandLineHost&) = delete;

    std::string sourcePathText() override { return source_; }
    std::string archivePathText() override { return archive_; }
    std::string folderAsGiven(StatusBox side) override
    {
        return side == StatusBox::Source ? sourceAsTyped_ : archiveAsTyped_;
    }
    bool listsEveryEntryThatStayed() const override { return true; }
    bool countsEveryRun() const override { return !mode_.quiet; }
    std::string nameAsText(const std::string& bytes) const override { return printableText(bytes); }

    // The window's two status boxes have no line here: standard error
    // carries only errors, so that a log of it or a cron job's mail holds
    // nothing else. On a terminal progress() draws the one progress line;
    // a line per picture is --verbose's, on standard output.
    void setStatusText(StatusBox, const std::string&) override {}

    void runRefused(const std::string& text) override
    {
        clearProgressLine();
        g_err.write("snimkovna-move: " + text + "\n");
    }

    void entryHandled(const EntryOutcome& entry) override
    {
        if (mode_.json) {
            clearProgressLine();
            g_out.write(pictureJson(entry));
        } else if (mode_.listsEveryPicture()) {
            clearProgressLine();
            line_.assign(printableText(entry.sourcePath));
            if (entry.kind == EntryOutcome::Kind::Stayed) {
                line_.append(": ").append(stayReasonText(entry.reason));
                if (entry.error != 0)
                    line_.append(" (").append(systemErrorText(entry.error)).append(")");
            } else
                line_.append(" -> ").append(printableText(entry.targetPath));
            line_.push_back('\n');
            g_out.write(line_);
        } else {
            return;
        }
        // As it is handled: a reader of the pipe follows the run.
        g_out.flush();
    }

    void runEnded(const MoveReport& report) override
    {
        ended_ = true;
        // A quiet run that moved everything has nothing to say, unless
        // some copy could be checked only through the cache: that is a
        // warning about the card.
        closingWanted_ = !mode_.json
                      && (!mode_.quiet || exitStatusOf(report) != 0 || report.checkedThroughCache);
        if (mode_.json) {
            clearProgressLine();
            g_out.write(summaryJson(report));
            g_out.flush();
        }
    }

    void showNotice(const std::string& text) override
    {
        // The start notice says nothing a quiet run or a program wants.
        if (mode_.json || (!ended_ && mode_.quiet) || (ended_ && !closingWanted_))
            return;
        clearProgressLine();
        line_.assign(text).push_back('\n');
        g_out.write(line_);
        g_out.flush();
    }

    void progress(const MoveProgress& p) override
    {
        if (!terminal_ || mode_.quiet)
            return;
        const auto now = std::chrono::steady_clock::now();
        const bool last = p.entriesFound != 0 && p.entriesDone == p.entriesFound;
        if (!last && now - lastDraw_ < std::chrono::milliseconds(100))
            return;
        lastDraw_ = now;
        // The window's estimate, from the run's first report on, as the
        // window's clock starts.
        if (!started_)
            started_ = now;
        const auto elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(now - *started_).count();
        char counts[128];
        std::snprintf(counts, sizeof counts, "\r\033[K%zu/%zu  %.1f/%.1f MiB  ", p.entriesDone, p.entriesFound,
                      static_cast<double>(p.bytesDone) / 1048576.0, static_cast<double>(p.bytesTotal) / 1048576.0);
        line_.assign(counts);
        if (const auto left = secondsLeft(p, elapsedMs))
            line_.append(shownTimeLeft(*left)).append("  ");
        line_.append(printablePrefix(p.currentName, 40));
        g_err.write(line_);
        g_err.flush();
        drawn_ = true;
    }

private:
    void clearProgressLine()
    {
        if (!drawn_)
            return;
        g_err.write("\r\033[K");
        g_err.flush();
        drawn_ = false;
    }

    std::string source_;
    std::string archive_;
    std::string sourceAsTyped_;
    std::string archiveAsTyped_;
    OutputMode mode_;
    std::string line_;
    bool terminal_;
    bool ended_ = false;
    bool closingWanted_ = true;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point lastDraw_{};
    std::optional<std::chrono::steady_clock::time_point> started_;  // at the run's first report
};

volatile std::sig_atomic_t g_stopSignal = 0;

void stopRun(int signal)
{
    const int savedErrno = errno;  // the run may be between a call and its errno
    if (g_stopSignal == 0)
        g_stopSignal = signal;
    requestCancel();
    errno = savedErrno;
}

// The first of these ends the run cleanly after the picture in progress is
// abandoned; a second one of the same kind ends the program at once. One
// ignored when the program starts (nohup, a background job of a script)
// stays ignored, as its starter asked.
void catchStopSignals()
{
    struct sigaction action {};
    action.sa_handler = stopRun;
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction before {};
        if (sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN)
            continue;
        sigaction(signal, &action, nullptr);
    }
}

// A closed output (| head) and a file-size limit (ulimit -f) must reach the
// run as errors of one write, EPIPE and EFBIG, not end it between two steps
// of a move.
void ignoreWriteSignals()
{
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
    sigaction(SIGXFSZ, &action, nullptr);
}

// The stop signal's own death, after the summary: a shell loop around the
// program then stops too, as it does for any program Ctrl+C ends.
void dieOfSignal(int signal)
{
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
}

std::string writeErrorText(int error)
{
    switch (error) {
    case ENOSPC:
        return _("no space left on device");
    case EDQUOT:
        return _("disk quota exceeded");
    case EFBIG:
        return _("file too large");
    case EIO:
        return _("read or write error");
    case EBADF:
        return _("the output is not open");
    default:
        return formatted(_("write error (error number %d)"), error);
    }
}

// Both streams closed and checked: output that was lost, except to a reader
// that went away on purpose, makes a successful run a failed one, and is
// said on stderr while that still works.
int finishOutput(int status)
{
    g_out.close();
    const bool outLost = g_out.failed() && !g_out.readerLeft();
    if (outLost)
        g_err.write(formatted(_("snimkovna-move: could not write to standard output: %s\n"),
                              writeErrorText(g_out.error()).c_str()));
    g_err.close();
    const bool errLost = g_err.failed() && !g_err.readerLeft();
    return (outLost || errLost) && status == 0 ? 1 : status;
}

int unknownOption(const std::string& option)
{
    g_err.write(formatted(_("snimkovna-move: unknown option “%s” (see --help).\n"), printableText(option).c_str()));
    return 2;
}

int runCommandLine(int argc, char** argv)
{
    // Options come before "--", anywhere among the folders, and short ones
    // may be given together ("-nv"); after "--", and "-" on its own, are
    // folders.
    std::vector<std::string> folders;
    RunOptions options;
    OutputMode mode;
    bool optionsEnd = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (optionsEnd || argument.size() < 2 || argument.front() != '-') {
            folders.push_back(argument);
        } else if (argument == "--") {
            optionsEnd = true;
        } else if (argument == "--help") {
            g_out.write(_(kHelp));
            return 0;
        } else if (argument == "--version") {
            g_out.write(std::string(inTextCharset(kVersion)) + licenceLine());
            return 0;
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
            return unknownOption(argument);
        } else {
            for (std::size_t k = 1; k < argument.size(); ++k) {
                switch (argument[k]) {
                case 'h':
                    g_out.write(_(kHelp));
                    return 0;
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
                    return unknownOption(argument);
                }
            }
        }
    }
    if (mode.quiet && mode.verbose) {
        g_err.write(_("snimkovna-move: --quiet and --verbose cannot be used together (see --help).\n"));
        return 2;
    }
    mode.dryRun = options.dryRun;
    if (folders.size() != 2) {
        g_err.write(_("snimkovna-move: expected two folders: CAMERA_FOLDER ARCHIVE_FOLDER (see --help).\n"));
        return 2;
    }

    catchStopSignals();
    fillMonthNamesFromUserLocale();
    std::string failure;
    int status = 1;
    {
        CommandLineHost host(folders[0], folders[1], mode);
        try {
            const MoveReport report = runMove(host, options);
            if (report.outcome == MoveReport::Outcome::CardInUse && mode.json)
                g_out.write(refusalJson("card-in-use", cardInUseText()));
            status = exitStatusOf(report);
        } catch (const DateConversionError& error) {
            failure = error.what();
        }
    }  // the progress line cleared before an error line
    if (!failure.empty())
        g_err.write("snimkovna-move: " + printableText(failure) + "\n");
    return status;
}

}  // namespace

int main(int argc, char** argv)
{
    // The messages in the user's language; the month names read the
    // environment on their own (locale/UserMonthNames).
    std::setlocale(LC_ALL, "");
    // Written to a terminal or a file: the texts in the locale's character
    // set, as every program's, not UTF-8 under a Latin-2 or ASCII locale.
    useTextCharset(TextCharset::UserLocale);
    ignoreWriteSignals();
    const int status = finishOutput(runCommandLine(argc, argv));
    if (g_stopSignal != 0)
        dieOfSignal(g_stopSignal);
    return status;
}
