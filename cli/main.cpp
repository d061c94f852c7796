// SPDX-License-Identifier: GPL-3.0-or-later
// snimkovna-move SOURCE ARCHIVE: the move run for scripts and benchmarks.

#include "archive/MoveRun.h"
#include "archive/PackedDateTime.h"
#include "archive/platform/CancelRequest.h"
#include "locale/UserMonthNames.h"
#include "OutputStream.h"
#include "PrintableText.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace snimkovna;

constexpr const char* kHelp =
    "Použití: snimkovna-move [--] SLOŽKA_FOTOAPARÁTU SLOŽKA_ARCHIVU\n"
    "\n"
    "Přesune každý soubor *.jpg (velikost písmen nerozhoduje) ze složky\n"
    "fotoaparátu do archivu, do složek podle data poslední změny:\n"
    "  SLOŽKA_ARCHIVU/Rok 2012/březen 2012/05.3.2012/\n"
    "Nic nepřepíše. Na jiný disk snímek nejdřív zkopíruje, ověří čtením\n"
    "z disku a teprve pak ho na kartě smaže.\n"
    "\n"
    "Celá karta: je-li SLOŽKA_FOTOAPARÁTU složka DCIM nebo ji obsahuje\n"
    "(kořen karty), přesune po vlastních snímcích složky i snímky z DCIM\n"
    "a ze všech jejích podsložek (100CANON, 101CANON, Camera) v pořadí\n"
    "jejich jmen; skryté složky (.thumbnails) vynechá. Složky na kartě\n"
    "nechá, i když je vyprázdní. Z jiné složky vezme jen její vlastní snímky.\n"
    "Souhrn řekne, odkud je každý snímek, který zůstal, a kolik souborů, které\n"
    "nepřesouvá (RAW, videa), na kartě zůstalo, podle přípony; u jiné složky\n"
    "jen jejích vlastních. Nemá-li jiná složka žádný snímek, jmenuje její\n"
    "podsložky, které nějaké mají.\n"
    "\n"
    "Oznámení jdou na standardní výstup, stav na standardní chybový výstup\n"
    "(na terminálu jako jeden řádek s průběhem). Souhrn na konci jmenuje\n"
    "každý snímek, který zůstal na místě, s důvodem, jeden na řádek.\n"
    "Řídicí znaky a bajty, které nejsou platným UTF-8, se ve jménech vypíší\n"
    "jako \\n, \\t, \\033, \\377 a podobně, zpětné lomítko jako \\\\.\n"
    "Zavřený výstup (třeba | head) přesouvání nezastaví.\n"
    "\n"
    "Ctrl+C (i SIGTERM a SIGHUP) přesouvání ukončí: rozpracovaný snímek\n"
    "zůstane beze změny na kartě, jeho nedokončená kopie se smaže a souhrn\n"
    "se vypíše. Pak program skončí týmž signálem, takže skončí i smyčka\n"
    "v shellu, která ho spustila. Druhé Ctrl+C ukončí program hned.\n"
    "\n"
    "Volby:\n"
    "  -h, --help     vypíše tuto nápovědu a skončí\n"
    "  --version      vypíše verzi programu a skončí\n"
    "  --             další argumenty jsou složky, i když začínají znakem -\n"
    "\n"
    "Návratový kód:\n"
    "  0  vše přesunuto\n"
    "  1  něco zůstalo na místě, výpis složky se přerušil nebo výstup nešlo zapsat\n"
    "  2  chybné použití nebo složka, která není složkou\n"
    "  128 + číslo signálu  ukončen po souhrnu týmž signálem (shell hlásí 130 po Ctrl+C)\n";

constexpr const char* kVersion =
    "snimkovna-move (Snímkovna) " SNIMKOVNA_VERSION "\n"
    "Licence GPLv3+: GNU GPL verze 3 nebo pozdější <https://gnu.org/licenses/gpl.html>\n";

// Written only through these: a closed or failing stream must not stop the
// move, and its failure is reported at the end.
OutputStream g_out(stdout);
OutputStream g_err(stderr);

class CommandLineHost : public ArchiveHost {
public:
    CommandLineHost(std::string source, std::string archive)
        : source_(std::move(source)), archive_(std::move(archive)), terminal_(::isatty(STDERR_FILENO) == 1)
    {
    }

    ~CommandLineHost() override { clearProgressLine(); }
    CommandLineHost(const CommandLineHost&) = delete;
    CommandLineHost& operator=(const CommandLineHost&) = delete;

    std::string sourcePathText() override { return source_; }
    std::string archivePathText() override { return archive_; }
    bool listsEveryEntryThatStayed() const override { return true; }
    std::string nameAsText(const std::string& bytes) const override { return printableText(bytes); }

    void setStatusText(StatusBox, const std::string& text) override
    {
        if (terminal_)
            return;
        // One write per line: stderr is unbuffered, and a run of thousands
        // of pictures should not pay two system calls for every line.
        line_.assign(text).push_back('\n');
        g_err.write(line_);
    }

    void showNotice(const std::string& text) override
    {
        clearProgressLine();
        g_err.flush();  // status lines before the notice, also in one file
        line_.assign(text).push_back('\n');
        g_out.write(line_);
        g_out.flush();
    }

    void progress(const MoveProgress& p) override
    {
        const auto now = std::chrono::steady_clock::now();
        if (!terminal_) {
            // The status lines are buffered; a reader of the log still sees
            // them within a tenth of a second.
            if (now - lastDraw_ >= std::chrono::milliseconds(100)) {
                lastDraw_ = now;
                g_err.flush();
            }
            return;
        }
        const bool last = p.entriesFound != 0 && p.entriesDone == p.entriesFound;
        if (!last && now - lastDraw_ < std::chrono::milliseconds(100))
            return;
        lastDraw_ = now;
        char counts[128];
        std::snprintf(counts, sizeof counts, "\r\033[K%zu/%zu  %.1f/%.1f MiB  ", p.entriesDone, p.entriesFound,
                      static_cast<double>(p.bytesDone) / 1048576.0, static_cast<double>(p.bytesTotal) / 1048576.0);
        line_.assign(counts).append(printablePrefix(p.currentName, 40));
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
    std::string line_;
    bool terminal_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point lastDraw_{};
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
        return "na zařízení není místo";
    case EDQUOT:
        return "vyčerpaná kvóta disku";
    case EFBIG:
        return "soubor je příliš velký";
    case EIO:
        return "chyba čtení nebo zápisu";
    case EBADF:
        return "výstup není otevřený";
    default:
        return "chyba zápisu č. " + std::to_string(error);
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
        g_err.write("snimkovna-move: standardní výstup nešlo zapsat: " + writeErrorText(g_out.error()) + "\n");
    g_err.close();
    const bool errLost = g_err.failed() && !g_err.readerLeft();
    return (outLost || errLost) && status == 0 ? 1 : status;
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

int runCommandLine(int argc, char** argv)
{
    // Options come before "--"; after it, and "-" on its own, are folders.
    std::vector<std::string> folders;
    bool optionsEnd = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (optionsEnd || argument.size() < 2 || argument.front() != '-') {
            folders.push_back(argument);
        } else if (argument == "--") {
            optionsEnd = true;
        } else if (argument == "--help" || argument == "-h") {
            g_out.write(kHelp);
            return 0;
        } else if (argument == "--version") {
            g_out.write(kVersion);
            return 0;
        } else {
            g_err.write("snimkovna-move: neznámá volba „" + printableText(argument) + "“ (viz --help).\n");
            return 2;
        }
    }
    if (folders.size() != 2) {
        g_err.write("snimkovna-move: čekám dvě složky, fotoaparátu a archivu (viz --help).\n");
        return 2;
    }

    // Off a terminal the status lines are a log of two lines per picture:
    // written a buffer at a time, not a system call per line.
    if (::isatty(STDERR_FILENO) != 1)
        std::setvbuf(stderr, nullptr, _IOFBF, 1 << 16);
    catchStopSignals();
    fillMonthNamesFromUserLocale();
    std::string failure;
    int status = 1;
    {
        CommandLineHost host(absoluteFolder(folders[0]), absoluteFolder(folders[1]));
        try {
            const MoveReport report = runMove(host);
            status = report.outcome != MoveReport::Outcome::Finished ? 2 : report.allMoved() ? 0 : 1;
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
    ignoreWriteSignals();
    const int status = finishOutput(runCommandLine(argc, argv));
    if (g_stopSignal != 0)
        dieOfSignal(g_stopSignal);
    return status;
}
