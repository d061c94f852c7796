// SPDX-License-Identifier: GPL-3.0-or-later
// snimkovna-move SOURCE ARCHIVE: the move run for scripts and benchmarks.

#include "archive/MoveRun.h"
#include "archive/PackedDateTime.h"
#include "archive/platform/CancelRequest.h"
#include "locale/UserMonthNames.h"

#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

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
    "Oznámení jdou na standardní výstup, stav na standardní chybový výstup\n"
    "(na terminálu jako jeden řádek s průběhem). Souhrn na konci jmenuje\n"
    "každý snímek, který zůstal na místě, s důvodem, jeden na řádek.\n"
    "\n"
    "Ctrl+C (i SIGTERM a SIGHUP) přesouvání ukončí: rozpracovaný snímek\n"
    "zůstane beze změny na kartě, jeho nedokončená kopie se smaže a souhrn\n"
    "se vypíše. Druhé Ctrl+C ukončí program hned.\n"
    "\n"
    "Volby:\n"
    "  -h, --help     vypíše tuto nápovědu a skončí\n"
    "  --version      vypíše verzi programu a skončí\n"
    "  --             další argumenty jsou složky, i když začínají znakem -\n"
    "\n"
    "Návratový kód:\n"
    "  0  vše přesunuto\n"
    "  1  něco zůstalo na místě nebo se výpis přerušil\n"
    "  2  chybné použití nebo složka, která není složkou\n"
    "  128 + číslo signálu  přerušeno signálem (130 po Ctrl+C)\n";

constexpr const char* kVersion =
    "snimkovna-move (Snímkovna) " SNIMKOVNA_VERSION "\n"
    "Licence GPLv3+: GNU GPL verze 3 nebo pozdější <https://gnu.org/licenses/gpl.html>\n";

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

    void setStatusText(StatusBox, const std::string& text) override
    {
        if (terminal_)
            return;
        // One write per line: stderr is unbuffered, and a run of thousands
        // of pictures should not pay two system calls for every line.
        line_.assign(text).push_back('\n');
        std::fwrite(line_.data(), 1, line_.size(), stderr);
    }

    void ShowNotice(const std::string& text) override
    {
        clearProgressLine();
        std::fflush(stderr);  // status lines before the notice, also in one file
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }

    void progress(const MoveProgress& p) override
    {
        const auto now = std::chrono::steady_clock::now();
        if (!terminal_) {
            // The status lines are buffered; a reader of the log still sees
            // them within a tenth of a second.
            if (now - lastDraw_ >= std::chrono::milliseconds(100)) {
                lastDraw_ = now;
                std::fflush(stderr);
            }
            return;
        }
        const bool last = p.entriesFound != 0 && p.entriesDone == p.entriesFound;
        if (!last && now - lastDraw_ < std::chrono::milliseconds(100))
            return;
        lastDraw_ = now;
        std::string name = p.currentName.substr(0, 40);
        std::fprintf(stderr, "\r\033[K%zu/%zu  %.1f/%.1f MiB  %s", p.entriesDone, p.entriesFound,
                     static_cast<double>(p.bytesDone) / 1048576.0, static_cast<double>(p.bytesTotal) / 1048576.0,
                     name.c_str());
        std::fflush(stderr);
        drawn_ = true;
    }

private:
    void clearProgressLine()
    {
        if (!drawn_)
            return;
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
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
    if (g_stopSignal == 0)
        g_stopSignal = signal;
    requestCancel();
}

// The first of these ends the run cleanly after the picture in progress is
// abandoned; a second one of the same kind ends the program at once.
void catchStopSignals()
{
    struct sigaction action {};
    action.sa_handler = stopRun;
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);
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

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::fputs(kVersion, stdout);
        return 0;
    }
    int first = 1;
    if (argc > 1 && std::strcmp(argv[1], "--") == 0)
        first = 2;
    if (argc - first != 2) {
        std::fputs("snimkovna-move: čekám dvě složky, fotoaparátu a archivu (viz --help).\n", stderr);
        return 2;
    }

    // Off a terminal the status lines are a log of two lines per picture:
    // written a buffer at a time, not a system call per line.
    if (::isatty(STDERR_FILENO) != 1)
        std::setvbuf(stderr, nullptr, _IOFBF, 1 << 16);
    catchStopSignals();
    fillMonthNamesFromUserLocale();
    CommandLineHost host(absoluteFolder(argv[first]), absoluteFolder(argv[first + 1]));
    try {
        const MoveReport report = runMove(host);
        if (g_stopSignal != 0)
            return 128 + g_stopSignal;
        if (report.outcome != MoveReport::Outcome::Finished)
            return 2;
        return report.allMoved() ? 0 : 1;
    } catch (const EConvertError& error) {
        std::fprintf(stderr, "snimkovna-move: %s\n", error.what());
        return 1;
    }
}
