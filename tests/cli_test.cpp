// SPDX-License-Identifier: GPL-3.0-or-later
// snimkovna-move as a script sees it: exit status and the two streams.

#include "ChildProgram.h"
#include "Mounts.h"
#include "TempTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <locale.h>
#include <sstream>
#include <utility>
#include <sys/stat.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace snimkovna::test;

namespace {

std::string g_program;

struct Result {
    int status = -1;
    std::string out;
};

std::string shellQuoted(const std::string& text)
{
    std::string q = "'";
    for (char c : text)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// prefix: shell words before the program (a "cd …  && ", variables);
// errors: where its standard error goes.
// The texts these cases compare are the Czech ones, the month names the C
// locale's: the same folders under any language of the messages. C.UTF-8,
// not C: the texts come in the locale's character set, and C's is ASCII.
const std::string kCzechWithCMonths = "env -u LC_ALL -u LANGUAGE LANG=C.UTF-8 LC_MESSAGES=cs_CZ.UTF-8 ";

void useCzechWithCMonths()
{
    ::unsetenv("LC_ALL");
    ::unsetenv("LANGUAGE");
    ::setenv("LANG", "C.UTF-8", 1);
    ::setenv("LC_MESSAGES", "cs_CZ.UTF-8", 1);
}

Result runProgram(const std::string& arguments, const std::string& prefix = {},
                  const std::string& errors = "/dev/null")
{
    Result result;
    FILE* pipe =
        ::popen((prefix + shellQuoted(g_program) + " " + arguments + " 2>" + shellQuoted(errors)).c_str(), "r");
    std::array<char, 4096> buffer{};
    std::size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        result.out.append(buffer.data(), n);
    const int raw = ::pclose(pipe);
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return result;
}

struct Streams {
    int status = -1;
    std::string out;
    std::string err;
};

// Both streams apart; redirect: the shell's redirections of the program's
// standard output (which otherwise comes back in out).
Streams runWithStreams(const std::string& arguments, const std::string& prefix = {},
                       const std::string& redirect = {})
{
    TempTree scratch;
    const std::string errors = scratch / "stderr";
    const Result run = runProgram(arguments + " " + redirect, prefix, errors);
    return {run.status, run.out, readFile(errors)};
}

// The C library's text for an errno value as the program writes it under
// kCzechWithCMonths: Czech where the C library's translations are installed.
std::string czechSystemText(int error)
{
    const locale_t czech = ::newlocale(LC_MESSAGES_MASK | LC_CTYPE_MASK, "cs_CZ.UTF-8", static_cast<locale_t>(nullptr));
    const std::string text = czech != nullptr ? ::strerror_l(error, czech) : std::strerror(error);
    if (czech != nullptr)
        ::freelocale(czech);
    return text;
}

// JSON Lines as Python reads them, a line per object, and the line it makes
// of a picture (both below, with the dry run's cases).
std::string readByPython(const std::string& jsonLines);
std::string pictureLine(const char* result, const char* reason, const std::string& name, const std::string& source,
                        const std::string& target);

TEST(CommandLine, ExitStatusTellsWhetherEverythingMoved)
{
    TempTree tree;
    makeFolder(tree / "card");
    makeFolder(tree / "archive");
    writeFile(tree / "card/a.jpg", "a", localTime(2012, 3, 5));

    Result all = runProgram(shellQuoted(tree / "card") + " " + shellQuoted(tree / "archive"));
    EXPECT_EQ(all.status, 0);
    EXPECT_EQ(all.out, "Přesouvání začalo. Čekejte prosím.\nPřesouvání Zkončilo\n\nPřesunuto: 1, zůstalo na místě: 0.\n");

    writeFile(tree / "card/a.jpg", "different", localTime(2012, 3, 5));
    Result some = runProgram(shellQuoted(tree / "card") + " " + shellQuoted(tree / "archive"));
    EXPECT_EQ(some.status, 1);
    EXPECT_NE(some.out.find("a.jpg: "), std::string::npos) << some.out;

    EXPECT_EQ(runProgram(shellQuoted(tree / "card") + " " + shellQuoted(tree / "nowhere")).status, 2);
    EXPECT_EQ(runProgram(shellQuoted(tree / "card")).status, 2);
    EXPECT_EQ(runProgram("").status, 2);
    EXPECT_EQ(runProgram("'' " + shellQuoted(tree / "archive")).status, 2);

    Result help = runProgram("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Použití: snimkovna-move"), std::string::npos);
}

TEST(CommandLine, ARelativeFolderIsOneUnderTheCurrentDirectory)
{
    // As for any command-line tool; "Počítač" is then just a folder's name.
    TempTree tree;
    makeFolder(tree / "card");
    makeFolder(tree / "Počítač");
    writeFile(tree / "card/a.jpg", "a", localTime(2012, 3, 5));
    Result result = runProgram("card Počítač", "cd " + shellQuoted(tree.path()) + " && " + kCzechWithCMonths);
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(readFile(tree / "Počítač/Rok 2012/March 2012/05.3.2012/a.jpg"), "a");
    EXPECT_FALSE(exists(tree / "card/a.jpg"));

    const Streams missing = runWithStreams("card nowhere", "cd " + shellQuoted(tree.path()) + " && ");
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err, "snimkovna-move: Složka archivačního disku není dostupná: nowhere: " + czechSystemText(ENOENT)
                               + "\n");
    EXPECT_EQ(missing.out, "");
}

TEST(CommandLine, NamesEveryEntryThatStayedOnALineOfItsOwn)
{
    TempTree tree;
    makeFolder(tree / "card");
    const std::string day = tree / "archive/Rok 2012/March 2012/05.3.2012";
    makeFolder(tree / "archive");
    makeFolder(tree / "archive/Rok 2012");
    makeFolder(tree / "archive/Rok 2012/March 2012");
    makeFolder(day);
    for (int i = 0; i < 40; ++i) {
        const std::string name = numberedPicture(i);
        writeFile(tree / "card/" + name, "new", localTime(2012, 3, 5));
        writeFile(day + "/" + name, "old");
    }
    Result result =
        runProgram(shellQuoted(tree / "card") + " " + shellQuoted(tree / "archive"), kCzechWithCMonths);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.out.find("Zůstaly na místě:\n40× v denní složce už je jiný soubor se stejným jménem\n"),
              std::string::npos)
        << result.out;
    for (int i = 0; i < 40; ++i)
        EXPECT_NE(result.out.find("\np" + std::to_string(i) + ".jpg: v denní složce už je jiný soubor se stejným jménem\n"),
                  std::string::npos)
            << i;
    EXPECT_EQ(result.out.find("a dalších"), std::string::npos);
}

TEST(CommandLine, ACardRunNamesTheCameraFolderOfWhatStayedAndCountsWhatItLeaves)
{
    TempTree tree;
    for (const char* folder : {"card", "card/DCIM", "card/DCIM/100CANON", "card/DCIM/101CANON", "archive"})
        makeFolder(tree / folder);
    const time_t when = localTime(2012, 3, 5);
    writeFile(tree / "card/DCIM/100CANON/IMG_0001.JPG", "first", when);
    writeFile(tree / "card/DCIM/100CANON/IMG_0001.CR2", "raw", when);
    writeFile(tree / "card/DCIM/101CANON/IMG_0001.JPG", "second", when);
    writeFile(tree / "card/DCIM/101CANON/IMG_0001.CR2", "raw", when);

    Result result = runProgram(shellQuoted(tree / "card") + " " + shellQuoted(tree / "archive"), kCzechWithCMonths);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.out.find("\nDCIM/101CANON/IMG_0001.JPG: v denní složce už je jiný soubor se stejným jménem\n"
                              "\nNa kartě zůstaly snímky a videa, které tento přesun nebere:\nDCIM/100CANON: 1× CR2"
                              "\nDCIM/101CANON: 1× CR2\n"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(readFile(tree / "archive/Rok 2012/March 2012/05.3.2012/IMG_0001.JPG"), "first");
    EXPECT_TRUE(exists(tree / "card/DCIM/100CANON"));
}

struct Signalled {
    int status = -1;
    std::string out;
    bool reached = false;  // the signal went in at the call asked for
};

// Whether the descriptor is a copy under construction: a hidden temporary.
bool writesToCopy(pid_t child, unsigned long long fd)
{
    char target[4096];
    const std::string link = "/proc/" + std::to_string(child) + "/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    return n > 0 && std::string(target, static_cast<std::size_t>(n)).find("/.snimkovna-") != std::string::npos;
}

// The system calls a stop is sent at.
enum class At { WriteIntoCopy, Rename };

// The child could not be traced (a container or a Yama setting forbids it).
bool ptraceRefused(const Signalled& run)
{
    return !run.reached && WIFEXITED(run.status) && WEXITSTATUS(run.status) == 126;
}

// A card of three one-byte pictures of 1, 2 and 3 March 2012, with an
// archive folder beside it on the same volume: each picture is one rename.
void writeThreePicturesOnOneVolume(const TempTree& tree)
{
    makeFolder(tree / "card");
    makeFolder(tree / "archive");
    for (int day = 1; day <= 3; ++day)
        writeFile(tree / ("card/" + numberedPicture(day)), "p", localTime(2012, 3, day));
}

// Runs the program under ptrace and sends it the signal as it makes its
// nth such call (a write into the hidden copy of a picture: in the middle
// of a copy); then lets it go on untraced.
// ignoredAtStart: the signal is ignored when the program starts, as
// nohup leaves SIGHUP.
Signalled runSignalledAt(const std::vector<std::string>& arguments, int signal, At at, int nth,
                         bool ignoredAtStart = false)
{
    Signalled result;
    std::vector<std::string> argv{g_program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ChildProgram program(argv, [signal, ignoredAtStart] {
        if (ignoredAtStart)
            ::signal(signal, SIG_IGN);
        useCzechWithCMonths();
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
            ::_exit(126);
        ::raise(SIGSTOP);
    });
    const pid_t child = program.pid();
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFSTOPPED(status)) {
        ::ptrace(PTRACE_SETOPTIONS, child, nullptr,
                 reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL));
        int writes = 0;
        int pass = 0;
        for (;;) {
            if (::ptrace(PTRACE_SYSCALL, child, nullptr, reinterpret_cast<void*>(static_cast<long>(pass))) != 0)
                break;
            pass = 0;
            if (::waitpid(child, &status, 0) != child || !WIFSTOPPED(status))
                break;
            const int stop = WSTOPSIG(status);
            if (stop == (SIGTRAP | 0x80)) {
                struct __ptrace_syscall_info info {};
                ::ptrace(PTRACE_GET_SYSCALL_INFO, child, reinterpret_cast<void*>(sizeof info), &info);
                const bool counts =
                    info.op == PTRACE_SYSCALL_INFO_ENTRY
                    && (at == At::Rename ? info.entry.nr == SYS_renameat2
                                         : info.entry.nr == SYS_write && writesToCopy(child, info.entry.args[0]));
                if (counts && ++writes == nth) {
                    ::kill(child, signal);
                    ::ptrace(PTRACE_DETACH, child, nullptr, nullptr);
                    result.reached = true;
                    break;
                }
            } else if (stop != SIGTRAP) {
                pass = stop;  // not ours: the program gets it
            }
        }
    }
    program.readToEnd();
    result.out = program.output();
    if (WIFSTOPPED(status) || result.reached)
        ::waitpid(child, &status, 0);
    result.status = status;
    return result;
}

struct StopCase {
    const char* name;
    int signal;
};

void PrintTo(const StopCase& stop, std::ostream* out)
{
    *out << stop.name;
}

class StoppedBySignal : public ::testing::TestWithParam<StopCase> {};

TEST_P(StoppedBySignal, AbandonsThePictureInProgressAndSaysWhatStayed)
{
    // An NTFS archive (through ntfs-3g) has no unnamed temporaries: the copy
    // in progress has a hidden name of its own there, which must not outlive
    // the stop.
    ImageMount archive("ntfs", 32ull << 20);
    if (!archive.ok())
        GTEST_SKIP() << archive.whyNot();
    TempTree card;
    writeFile(card / "a.jpg", pictureBytes(1 << 20, 1), localTime(2012, 3, 5));
    writeFile(card / "b.jpg", pictureBytes(1000, 2), localTime(2012, 3, 6));

    const Signalled run = runSignalledAt({card.path(), archive.path()}, GetParam().signal, At::WriteIntoCopy, 3);
    if (ptraceRefused(run))
        GTEST_SKIP() << "ptrace is not allowed here";
    ASSERT_TRUE(run.reached) << run.out;
    // After the summary, the signal's own death: a shell loop stops too.
    ASSERT_TRUE(WIFSIGNALED(run.status)) << "exited with " << WEXITSTATUS(run.status);
    EXPECT_EQ(WTERMSIG(run.status), GetParam().signal);
    EXPECT_NE(run.out.find("Přesouvání bylo přerušeno.\n\nPřesunuto: 0, zůstalo na místě: 2."), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("\na.jpg: přesouvání bylo přerušeno, snímek zůstal beze změny na místě\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("\nb.jpg: přesouvání bylo přerušeno dřív, než na snímek přišla řada\n"), std::string::npos)
        << run.out;
    EXPECT_EQ(readFile(card / "a.jpg"), pictureBytes(1 << 20, 1));
    EXPECT_EQ(mtimeOf(card / "a.jpg"), localTime(2012, 3, 5));
    EXPECT_EQ(readFile(card / "b.jpg"), pictureBytes(1000, 2));
    for (const auto& entry : listTree(archive.path()))
        EXPECT_EQ(entry.back(), '/') << "left in the archive: " << entry;
}

TEST(CommandLine, CtrlCBetweenPicturesEndsWithTheSummaryAndDiesOfIt)
{
    // On one volume each picture is one rename: Ctrl+C during the second
    // lets it finish, and the third is not touched.
    TempTree tree;
    writeThreePicturesOnOneVolume(tree);
    const Signalled run = runSignalledAt({tree / "card", tree / "archive"}, SIGINT, At::Rename, 2);
    if (ptraceRefused(run))
        GTEST_SKIP() << "ptrace is not allowed here";
    ASSERT_TRUE(run.reached) << run.out;
    ASSERT_TRUE(WIFSIGNALED(run.status)) << "exited with " << WEXITSTATUS(run.status);
    EXPECT_EQ(WTERMSIG(run.status), SIGINT);
    EXPECT_NE(run.out.find("Přesouvání bylo přerušeno.\n\nPřesunuto: 2, zůstalo na místě: 1.\n"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("\np3.jpg: přesouvání bylo přerušeno dřív, než na snímek přišla řada\n"), std::string::npos)
        << run.out;
    EXPECT_TRUE(exists(tree / "archive/Rok 2012/March 2012/02.3.2012/p2.jpg"));
    EXPECT_EQ(readFile(tree / "card/p3.jpg"), "p");
    EXPECT_FALSE(exists(tree / "archive/Rok 2012/March 2012/03.3.2012"));

    // In JSON the picture not reached has no target: it never got one
    // (not the target of the picture before it).
    TempTree again;
    writeThreePicturesOnOneVolume(again);
    const Signalled json = runSignalledAt({"--json", again / "card", again / "archive"}, SIGINT, At::Rename, 2);
    ASSERT_TRUE(json.reached) << json.out;
    const std::string month = again / "archive/Rok 2012/March 2012/";
    EXPECT_EQ(readByPython(json.out),
              pictureLine("moved", "-", "p1.jpg", again / "card/p1.jpg", month + "01.3.2012/p1.jpg")
                  + pictureLine("moved", "-", "p2.jpg", again / "card/p2.jpg", month + "02.3.2012/p2.jpg")
                  + pictureLine("stayed", "not-reached", "p3.jpg", again / "card/p3.jpg", "")
                  + "summary False 2 0 1 [] True False False\n")
        << json.out;
}

TEST(CommandLine, OptionsAndUsageErrorsSayWhatIsWrong)
{
    TempTree tree;
    makeFolder(tree / "card");
    makeFolder(tree / "archive");
    writeFile(tree / "card/a.jpg", "a", localTime(2012, 3, 5));
    const std::string folders = shellQuoted(tree / "card") + " " + shellQuoted(tree / "archive");
    struct UsageCase {
        std::string arguments;
        const char* errorLine;
    };
    const UsageCase cases[] = {
        {"--bogus", "snimkovna-move: neznámá volba „--bogus“ (viz --help).\n"},
        // Not a folder named "--bogus": the run does not start.
        {"--bogus " + folders, "snimkovna-move: neznámá volba „--bogus“ (viz --help).\n"},
        {folders + " -x", "snimkovna-move: neznámá volba „-x“ (viz --help).\n"},
        {"\"$(printf -- '--a\\033]0;T\\007')\"", "snimkovna-move: neznámá volba „--a\\033]0;T\\a“ (viz --help).\n"},
        {shellQuoted(tree / "card"), "snimkovna-move: čekám dvě složky, fotoaparátu a archivu (viz --help).\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const Streams run = runWithStreams(c.arguments);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, c.errorLine);
        EXPECT_EQ(run.out, "");
    }
    EXPECT_EQ(readFile(tree / "card/a.jpg"), "a");

    // After "--" a folder may start with "-".
    makeFolder(tree / "-card");
    writeFile(tree / "-card/b.jpg", "b", localTime(2012, 3, 5));
    const Result dashed = runProgram("-- -card archive", "cd " + shellQuoted(tree.path()) + " && " + kCzechWithCMonths);
    EXPECT_EQ(dashed.status, 0) << dashed.out;
    EXPECT_EQ(readFile(tree / "archive/Rok 2012/March 2012/05.3.2012/b.jpg"), "b");
}

TEST(CommandLine, NamesArePrintedAsOneLineWithNoControlCharacters)
{
    // Every name stays (the archive has other files under them), so each
    // is printed in the summary and in the status lines.
    struct NameCase {
        std::string name;
        const char* printed;
    };
    const NameCase cases[] = {
        {"evil\033]0;TITLE\a.jpg", "evil\\033]0;TITLE\\a.jpg"},  // would set the terminal's title
        {"forged.jpg: soubor zmizel\nX.jpg", "forged.jpg: soubor zmizel\\nX.jpg"},
        {"tab\tcr\r.jpg", "tab\\tcr\\r.jpg"},
        {"latin1 \xe9t\xe9.jpg", "latin1 \\351t\\351.jpg"},
        {"c1 \xc2\x9b" "31m.jpg", "c1 \\302\\23331m.jpg"},  // U+009B: a CSI for some terminals
        {"back\\slash.jpg", "back\\\\slash.jpg"},
        // Not UTF-8 although they look like it: byte by byte.
        {"overlong \xc0\xaf.jpg", "overlong \\300\\257.jpg"},
        {"surrogate \xed\xa0\x80.jpg", "surrogate \\355\\240\\200.jpg"},
        {"half \xe6\x97.jpg", "half \\346\\227.jpg"},
        {"česky 日本.jpg", "česky 日本.jpg"},
    };
    TempTree tree;
    makeFolder(tree / "card");
    const std::string day = tree / "archive/Rok 2012/March 2012/05.3.2012";
    makeFolder(tree / "archive");
    makeFolder(tree / "archive/Rok 2012");
    makeFolder(tree / "archive/Rok 2012/March 2012");
    makeFolder(day);
    for (const auto& c : cases) {
        writeFile(tree / "card/" + c.name, "new", localTime(2012, 3, 5));
        writeFile(day + "/" + c.name, "old");
    }
    const Streams run =
        runWithStreams("-v " + shellQuoted(tree / "card") + " " + shellQuoted(tree / "archive"), kCzechWithCMonths);
    EXPECT_EQ(run.status, 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.printed);
        const std::string why = ": v denní složce už je jiný soubor se stejným jménem\n";
        EXPECT_NE(run.out.find(std::string("\n") + c.printed + why), std::string::npos) << run.out;
        EXPECT_NE(run.out.find(tree / "card/" + c.printed + why), std::string::npos) << run.out;  // --verbose
    }
    for (const std::string& text : {run.out, run.err}) {
        EXPECT_EQ(text.find("\nX.jpg"), std::string::npos);
        for (char c : text)
            EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << "control byte " << int(c);
    }

    const Streams missing = runWithStreams(shellQuoted(tree / "card") + " \"$(printf 'no\\nwhere')\"",
                                           "cd " + shellQuoted(tree.path()) + " && ");
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err,
              "snimkovna-move: Složka archivačního disku není dostupná: no\\nwhere: " + czechSystemText(ENOENT) + "\n");
    EXPECT_EQ(missing.out, "");
}

// Whether text is well-formed UTF-8 (overlong forms aside).
bool wholeUtf8(const std::string& text)
{
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
        if (length == 0 || i + length > text.size())
            return false;
        for (std::size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0u) != 0x80u)
                return false;
        i += length;
    }
    return true;
}

// Runs the program with its standard error on a terminal (a pty) and
// gives what it wrote there; its standard output is in out, its exit
// status in status.
std::string writtenToATerminal(const std::vector<std::string>& argv, std::string& out, int& status)
{
    const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0 || ::grantpt(terminal) != 0 || ::unlockpt(terminal) != 0) {
        ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
        return {};
    }
    const std::string side = ::ptsname(terminal);
    std::string drawn;
    {
        ChildProgram program(argv, [&side] {
            useCzechWithCMonths();
            const int fd = ::open(side.c_str(), O_RDWR | O_NOCTTY);
            ::dup2(fd, STDERR_FILENO);
            ::close(fd);
        });
        program.readToEnd();
        ::waitpid(program.pid(), &status, 0);
        out = program.output();
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(terminal, buffer, sizeof buffer)) > 0)  // EIO once the program has gone
            drawn.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(terminal);
    return drawn;
}

TEST(CommandLine, TheProgressLineCutsANameBetweenCharacters)
{
    // The progress line is drawn only on a terminal: stderr is a pty here.
    TempTree tree;
    makeFolder(tree / "card");
    makeFolder(tree / "archive");
    std::string name = "a";  // an odd start: a cut by bytes splits a "č"
    for (int i = 0; i < 30; ++i)
        name += "č";
    name += "\033[2J.jpg";
    writeFile(tree / ("card/" + name), "p", localTime(2012, 3, 5));

    std::string out;
    int status = 0;
    const std::string drawn = writtenToATerminal({g_program, tree / "card", tree / "archive"}, out, status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    std::string cut = "a";
    for (int i = 0; i < 30; ++i)
        cut += "č";
    cut += "\\033[2J.j…";  // 40 characters, an escape counting by its length
    // At the first picture the run is still estimating its time left.
    EXPECT_NE(drawn.find("0/1  0.0/0.0 MiB  odhaduji zbývající čas…  " + cut), std::string::npos) << drawn;
    EXPECT_TRUE(wholeUtf8(drawn)) << drawn;
    EXPECT_EQ(drawn.find("\033[2J"), std::string::npos);
}

TEST(CommandLine, QuietDrawsNoProgressLineOnATerminal)
{
    // As --help says: no status lines, and on a terminal that is the
    // progress line; a run that moved everything leaves the terminal as it was.
    TempTree tree;
    makeFolder(tree / "card");
    makeFolder(tree / "archive");
    for (int day = 1; day <= 3; ++day)
        writeFile(tree / ("card/" + numberedPicture(day)), "p", localTime(2012, 3, day));
    std::string out;
    int status = 0;
    EXPECT_EQ(writtenToATerminal({g_program, "-q", tree / "card", tree / "archive"}, out, status), "");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_EQ(out, "");
    EXPECT_TRUE(exists(tree / "archive/Rok 2012/March 2012/03.3.2012/p3.jpg"));
}

TEST(CommandLine, AClosedOutputDoesNotStopTheRunAndAFailedOneIsSaid)
{
    TempTree tree;
    makeFolder(tree / "card");
    int runs = 0;
    std::string archive;
    const auto fillCard = [&] {  // and an empty archive for it
        archive = tree / ("archive" + std::to_string(++runs));
        makeFolder(archive);
        for (int i = 0; i < 60; ++i)
            writeFile(tree / ("card/p" + std::to_string(i) + ".jpg"), "p", localTime(2012, 3, 1 + i % 28));
    };
    const auto cardIsEmpty = [&] { return listTree(tree / "card").empty(); };

    // Both streams into a pipe nobody reads from, as `| head -c 40` leaves
    // them: every write fails; the run goes on and ends with its own status.
    fillCard();
    {
        ChildProgram program({g_program, tree / "card", archive}, [] {
            int closed[2];
            if (::pipe(closed) != 0)
                ::_exit(125);
            ::close(closed[0]);
            ::dup2(closed[1], STDOUT_FILENO);
            ::dup2(closed[1], STDERR_FILENO);
        });
        int status = 0;
        ::waitpid(program.pid(), &status, 0);
        ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_TRUE(cardIsEmpty());
    }

    // A full disk: the run still moves everything, but says it could not
    // write and fails.
    fillCard();
    const auto folders = [&] { return shellQuoted(tree / "card") + " " + shellQuoted(archive); };
    const char* fullDisk = "snimkovna-move: standardní výstup nešlo zapsat: na zařízení není místo\n";
    const Streams full = runWithStreams(folders(), kCzechWithCMonths, ">/dev/full");
    EXPECT_EQ(full.status, 1);
    EXPECT_TRUE(cardIsEmpty());
    EXPECT_EQ(full.err, fullDisk);

    for (const char* option : {"--help", "--version"}) {
        const Streams answer = runWithStreams(option, {}, ">/dev/full");
        EXPECT_EQ(answer.status, 1) << option;
        EXPECT_EQ(answer.err, fullDisk) << option;
    }
    // A clean run writes nothing to its log, so a log that cannot be
    // written does not fail it.
    fillCard();
    const Result fullLog = runProgram(folders(), kCzechWithCMonths, "/dev/full");
    EXPECT_EQ(fullLog.status, 0);
    EXPECT_TRUE(cardIsEmpty());
}

// A card with a picture larger than the file-size limit that
// runUnderFileSizeLimit gives the program, and one under it.
void putPicturesAroundTheFileSizeLimit(const TempTree& card)
{
    writeFile(card / "big.jpg", pictureBytes(1 << 20, 1), localTime(2012, 3, 5));
    writeFile(card / "small.jpg", pictureBytes(1000, 2), localTime(2012, 3, 6));
}

// Runs argv under ulimit -f of 64 KiB to its end: its output and its status.
std::pair<std::string, int> runUnderFileSizeLimit(const std::vector<std::string>& argv)
{
    ChildProgram program(argv, [] {
        useCzechWithCMonths();
        const struct rlimit limit {64 << 10, 64 << 10};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    program.readToEnd();
    int status = 0;
    ::waitpid(program.pid(), &status, 0);
    return {program.output(), status};
}

TEST(CommandLine, AFileSizeLimitIsAReasonNotADeath)
{
    // ulimit -f: a copy across volumes larger than the limit stays, with
    // the reason that names the limit (not the archive's file system); the
    // rest moves.
    TmpfsMount archive;
    if (!archive.ok())
        GTEST_SKIP() << archive.whyNot();
    TempTree card;
    putPicturesAroundTheFileSizeLimit(card);
    const auto [output, status] = runUnderFileSizeLimit({g_program, card.path(), archive.path()});
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(output.find("\nbig.jpg: snímek je větší, než tomuto programu dovoluje omezení velikosti "
                                    "souboru (ulimit -f)\n"),
              std::string::npos)
        << output;
    EXPECT_EQ(readFile(card / "big.jpg"), pictureBytes(1 << 20, 1));
    EXPECT_FALSE(exists(card / "small.jpg"));
    EXPECT_EQ(readFile(archive.path() + "/Rok 2012/March 2012/06.3.2012/small.jpg"), pictureBytes(1000, 2));
    for (const auto& entry : listTree(archive.path()))
        EXPECT_TRUE(entry.back() == '/' || entry.find("small.jpg") != std::string::npos) << "left: " << entry;
}

// ulimit -v: with too little address space for the read-ahead's memory, the
// run stops at the first picture that lacks it, with the reason for a lack
// of resources, and names the rest as not reached; nothing is lost, and no
// picture stays for "an I/O error". The limit is the least of a few under
// which the program starts at all (its libraries take most of it).
TEST(CommandLine, TooLittleMemoryStopsTheRunWithItsReason)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than any such limit";
#else
    TmpfsMount card;
    if (!card.ok())
        GTEST_SKIP() << card.whyNot();
    TempTree archive;  // on the disk: the copies are read back around the cache
    std::vector<std::string> bytes;
    for (int i = 1; i <= 4; ++i) {
        bytes.push_back(pictureBytes(2 << 20, static_cast<unsigned>(i)));
        writeFile(card.path() + "/" + numberedPicture(i), bytes.back(), localTime(2012, 3, i));
    }
    const std::string lacking = "systému nestačí prostředky";
    bool started = false;
    for (rlim_t megabytes = 40; megabytes <= 400 && !started; megabytes += 8) {
        ChildProgram program({g_program, card.path(), archive.path()}, [megabytes] {
            useCzechWithCMonths();
            const struct rlimit limit {megabytes << 20, megabytes << 20};
            ::setrlimit(RLIMIT_AS, &limit);
        });
        program.readToEnd();
        int status = 0;
        ::waitpid(program.pid(), &status, 0);
        ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status) << " under " << megabytes << " MiB";
        if (program.output().empty())
            continue;  // the program could not even start (its libraries did not fit)
        started = true;
        SCOPED_TRACE("under " + std::to_string(megabytes) + " MiB:\n" + program.output());
        EXPECT_EQ(program.output().find("chyba čtení nebo zápisu"), std::string::npos);
        const std::size_t first = program.output().find(".jpg: " + lacking);
        if (WEXITSTATUS(status) == 0) {
            std::printf("every picture moved under %u MiB of address space\n", static_cast<unsigned>(megabytes));
        } else {
            ASSERT_NE(first, std::string::npos);
            EXPECT_EQ(program.output().find(".jpg: " + lacking, first + 1), std::string::npos)
                << "said of more than one picture";
            std::printf("under %u MiB of address space:\n%s", static_cast<unsigned>(megabytes),
                        program.output().c_str());
        }
        for (int i = 1; i <= 4; ++i) {
            const std::string name = numberedPicture(i);
            const std::string onCard = card.path() + "/" + name;
            const std::string inArchive =
                archive / ("Rok 2012/March 2012/0" + std::to_string(i) + ".3.2012/" + name);
            EXPECT_TRUE(exists(onCard) ? readFile(onCard) == bytes[static_cast<std::size_t>(i - 1)]
                                       : readFile(inArchive) == bytes[static_cast<std::size_t>(i - 1)])
                << name << " is not whole on the card nor in the archive";
            if (exists(onCard) && first != std::string::npos
                && program.output().find("\n" + name + ": ") < program.output().rfind('\n', first))
                ADD_FAILURE() << name << " stayed before the run ran out of memory";
        }
    }
    EXPECT_TRUE(started) << "the program did not start under 400 MiB of address space";
#endif
}

// The system's own words for the error behind a reason: in JSON its errno
// by name and its text, after -v's reason the text; null for a reason that
// no failed call gave.
TEST(CommandLine, TheSystemsErrorStandsBesideTheReason)
{
    TmpfsMount archive(1ull << 20);  // too small for the larger picture
    if (!archive.ok())
        GTEST_SKIP() << archive.whyNot();
    TempTree card;
    writeFile(card / "big.jpg", pictureBytes(2 << 20, 1), localTime(2012, 3, 5));
    writeFile(card / "old.jpg", "old", localTime(1975, 6, 1));
    const std::string folders = shellQuoted(card.path()) + " " + shellQuoted(archive.path());
    const Streams json = runWithStreams("--json " + folders, kCzechWithCMonths);
    TempTree scratch;
    writeFile(scratch / "lines.json", json.out);
    writeFile(scratch / "fields.py", "import json, sys\n"
                                     "for line in open(sys.argv[1]):\n"
                                     "    o = json.loads(line)\n"
                                     "    if o['type'] == 'picture':\n"
                                     "        print(o['name'], o['reason'], o['errno'], o['error'])\n");
    const std::string noSpace = czechSystemText(ENOSPC);
    int status = -1;
    EXPECT_EQ(commandOutput("python3 " + shellQuoted(scratch / "fields.py") + " " + shellQuoted(scratch / "lines.json"),
                            &status),
              "old.jpg date-out-of-range None None\nbig.jpg no-space ENOSPC " + noSpace + "\n")
        << json.out;

    const Streams verbose = runWithStreams("-v " + folders, kCzechWithCMonths);
    EXPECT_NE(verbose.out.find(card / "big.jpg" + ": na archivačním disku není místo (" + noSpace + ")\n"),
              std::string::npos)
        << verbose.out;
    EXPECT_NE(verbose.out.find(card / "old.jpg" + ": datum poslední změny je mimo roky 1980 až 2107\n"),
              std::string::npos)
        << verbose.out;
    EXPECT_EQ(readFile(card / "big.jpg"), pictureBytes(2 << 20, 1));
}

// Runs the program on argv under a limit of open descriptors (ulimit -n);
// its output and exit status.
std::pair<std::string, int> runUnderDescriptorLimit(const std::vector<std::string>& argv, rlim_t descriptors)
{
    ChildProgram program(argv, [descriptors] {
        useCzechWithCMonths();
        const struct rlimit limit {descriptors, descriptors};
        ::setrlimit(RLIMIT_NOFILE, &limit);
    });
    program.readToEnd();
    int status = 0;
    ::waitpid(program.pid(), &status, 0);
    return {program.output(), status};
}

// A card with more camera folders than the usual limit of 1,024 open
// descriptors: a descriptor held for each for the whole run would leave
// nothing to move with. Every picture moves.
TEST(CommandLine, MoreCameraFoldersThanDescriptorsAllMove)
{
    TempTree tree;
    makeFolder(tree / "card");
    makeFolder(tree / "card/DCIM");
    makeFolder(tree / "archive");
    constexpr int kFolders = 1100;
    for (int i = 0; i < kFolders; ++i) {
        const std::string folder = tree / ("card/DCIM/" + std::to_string(100 + i) + "CANON");
        makeFolder(folder);
        writeFile(folder + "/IMG_" + std::to_string(i) + ".JPG", "p", localTime(2012, 3, 1 + i % 28));
    }
    const auto [output, status] = runUnderDescriptorLimit({g_program, tree / "card", tree / "archive"}, 1024);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output.substr(0, 2000);
    EXPECT_NE(output.find("Přesunuto: " + std::to_string(kFolders) + ", zůstalo na místě: 0."), std::string::npos)
        << output.substr(0, 2000);
    EXPECT_TRUE(exists(tree / "archive/Rok 2012/March 2012/01.3.2012/IMG_0.JPG"));
    EXPECT_FALSE(exists(tree / "card/DCIM/1199CANON/IMG_1099.JPG"));
}

// Too few descriptors to read a camera folder (ulimit -n at a few): the
// run stops for want of resources and says so, naming the folder with the
// system's reason; never an I/O error, never a picture lost.
TEST(CommandLine, TooFewDescriptorsToReadAFolderStopForResources)
{
    TempTree tree;
    makeFolder(tree / "card");
    makeFolder(tree / "archive");
    for (const char* folder : {"DCIM", "DCIM/100CANON", "DCIM/101CANON"})
        makeFolder(tree / ("card/" + std::string(folder)));
    writeFile(tree / "card/DCIM/100CANON/a.jpg", "a", localTime(2012, 3, 1));
    writeFile(tree / "card/DCIM/101CANON/b.jpg", "b", localTime(2012, 3, 2));
    TempTree scratch;
    writeFile(scratch / "summary.py", "import json, sys\n"
                                      "for line in open(sys.argv[1]):\n"
                                      "    o = json.loads(line)\n"
                                      "    if o['type'] == 'picture' and o['result'] == 'stayed':\n"
                                      "        print('stayed', o['reason'])\n"
                                      "    if o['type'] == 'summary':\n"
                                      "        print('summary', o['stopped_for_resources'], o['listing_broke_off'],\n"
                                      "              [(u['folder'], u['errno']) for u in o['unread_folders']])\n");
    bool stopped = false;
    for (rlim_t limit = 4; limit <= 24; ++limit) {
        SCOPED_TRACE("ulimit -n " + std::to_string(limit));
        const auto [output, status] =
            runUnderDescriptorLimit({g_program, "-n", "--json", tree / "card", tree / "archive"}, limit);
#if defined(__SANITIZE_ADDRESS__)
        if (WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT)
            continue;  // AddressSanitizer's own runtime found too few descriptors for itself
#endif
        ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
        if (output.empty())
            continue;  // the program could not even start
        writeFile(scratch / "lines.json", output);
        const std::string said =
            commandOutput("python3 " + shellQuoted(scratch / "summary.py") + " " + shellQuoted(scratch / "lines.json"));
        EXPECT_EQ(said.find("io-error"), std::string::npos) << said;
        // A listing cut short is said with its reason, and stops the run.
        if (said.find("summary False True") != std::string::npos)
            ADD_FAILURE() << "a listing cut short without the resources reason: " << said;
        if (said.find("summary True True") != std::string::npos) {
            stopped = true;
            EXPECT_NE(said.find("'EMFILE')]"), std::string::npos) << said;
        }
    }
    EXPECT_EQ(readFile(tree / "card/DCIM/101CANON/b.jpg"), "b");
#if defined(__SANITIZE_ADDRESS__)
    // UndefinedBehaviorSanitizer checks memory through a pipe of its own,
    // and aborts the program where it cannot make one.
    if (!stopped)
        GTEST_SKIP() << "under the sanitizers every limit that cuts a listing short stops their own runtime first";
#endif
    EXPECT_TRUE(stopped) << "no limit cut a listing short";
}

// A camera folder that cannot be read is named, with the system's reason,
// in the summary and in JSON: not only that some folder could not be read.
// So is a folder beside DCIM that could not be counted for what stays on
// the card (MISC), apart from the camera folders.
TEST(CommandLine, AnUnreadableCameraFolderIsNamedWithItsReason)
{
    const std::string setpriv = findTool("setpriv");
    if (::geteuid() == 0 && setpriv.empty())
        GTEST_SKIP() << "root reads every folder, and setpriv (to run as nobody) is not installed";
    TempTree tree;
    for (const char* folder :
         {"card", "card/DCIM", "card/DCIM/100CANON", "card/DCIM/101CANON", "card/MISC", "archive"})
        makeFolder(tree / folder);
    writeFile(tree / "card/DCIM/100CANON/a.jpg", "a", localTime(2012, 3, 1));
    writeFile(tree / "card/DCIM/101CANON/b.jpg", "b", localTime(2012, 3, 2));
    writeFile(tree / "card/MISC/notes.txt", "n", localTime(2012, 3, 2));
    for (const char* folder : {"", "/card", "/card/DCIM", "/card/DCIM/100CANON", "/archive"})
        ::chmod((tree.path() + folder).c_str(), 0777);
    ::chmod((tree / "card/DCIM/101CANON").c_str(), 0);
    ::chmod((tree / "card/MISC").c_str(), 0);
    const std::string as =
        ::geteuid() == 0 ? shellQuoted(setpriv) + " --reuid=nobody --regid=nogroup --clear-groups " : "";
    const std::string folders = shellQuoted(tree / "card") + " " + shellQuoted(tree / "archive");
    const Streams told = runWithStreams("-n " + folders, kCzechWithCMonths + as);
    EXPECT_EQ(told.status, 1);
    EXPECT_NE(told.out.find("Výpis složky fotoaparátu se přerušil"), std::string::npos) << told.out;
    EXPECT_NE(told.out.find("\nDCIM/101CANON: " + czechSystemText(EACCES) + "\n"), std::string::npos) << told.out;
    const Streams json = runWithStreams("-n --json " + folders, kCzechWithCMonths + as);
    EXPECT_NE(told.out.find("Některé složky karty nešlo přečíst, mohou v nich zůstat další soubory.\nMISC: "
                            + czechSystemText(EACCES) + "\n"),
              std::string::npos)
        << told.out;
    EXPECT_NE(json.out.find(R"("unread_folders":[{"folder":"DCIM/101CANON","errno":"EACCES","error":)"),
              std::string::npos)
        << json.out;
    // Only MISC: the camera folder is named once, among the unread ones.
    const std::string uncounted = R"("uncounted_folders":[{"folder":"MISC","errno":"EACCES","error":)";
    const std::size_t at = json.out.find(uncounted);
    EXPECT_NE(at, std::string::npos) << json.out;
    if (at != std::string::npos) {
        EXPECT_EQ(json.out.compare(json.out.find('}', at) + 1, 1, "]"), 0) << json.out;
    }
    ::chmod((tree / "card/DCIM/101CANON").c_str(), 0755);
    ::chmod((tree / "card/MISC").c_str(), 0755);
}

TEST(CommandLine, AMonthNameWithASlashIsOneFolder)
{
    // Sardinian July is "Argiolas/Trìulas".
    const locale_t sardinian = ::newlocale(LC_TIME_MASK, "sc_IT.UTF-8", static_cast<locale_t>(0));
    if (sardinian == static_cast<locale_t>(0))
        GTEST_SKIP() << "sc_IT.UTF-8 is not installed (scripts/install-deps installs locales-all)";
    ::freelocale(sardinian);
    TempTree tree;
    makeFolder(tree / "card");
    makeFolder(tree / "archive");
    writeFile(tree / "card/a.jpg", "a", localTime(2012, 7, 5));
    const Result run =
        runProgram(shellQuoted(tree / "card") + " " + shellQuoted(tree / "archive"), "LC_ALL=sc_IT.UTF-8 ");
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(readFile(tree / "archive/Rok 2012/Argiolas-Trìulas 2012/05.7.2012/a.jpg"), "a");
}

TEST(CommandLine, AHangupIgnoredAtStartStaysIgnored)
{
    // As under nohup: the logout does not stop the run.
    TempTree tree;
    writeThreePicturesOnOneVolume(tree);
    const Signalled run = runSignalledAt({tree / "card", tree / "archive"}, SIGHUP, At::Rename, 2, true);
    if (ptraceRefused(run))
        GTEST_SKIP() << "ptrace is not allowed here";
    ASSERT_TRUE(run.reached) << run.out;
    ASSERT_TRUE(WIFEXITED(run.status)) << "killed by signal " << WTERMSIG(run.status);
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.out;
    EXPECT_EQ(readFile(tree / "archive/Rok 2012/March 2012/03.3.2012/p3.jpg"), "p");
}

// Every entry under root, one line each, sorted: its path, mode, size,
// modification and change times to the nanosecond, and for a file its
// access time and its bytes. Files are read without touching their access
// time; a folder's access time is left out, as listing it may set it.
std::vector<std::string> treeState(const std::string& root)
{
    std::vector<std::string> lines;
    std::function<void(const std::string&)> walk = [&](const std::string& relative) {
        const std::string path = relative.empty() ? root : root + "/" + relative;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            lines.push_back(relative + " unreadable");
            return;
        }
        std::ostringstream line;
        line << (relative.empty() ? "." : relative) << " mode " << std::oct << st.st_mode << std::dec << " size "
             << st.st_size << " mtime " << st.st_mtim.tv_sec << '.' << st.st_mtim.tv_nsec << " ctime "
             << st.st_ctim.tv_sec << '.' << st.st_ctim.tv_nsec;
        if (S_ISREG(st.st_mode)) {
            line << " atime " << st.st_atim.tv_sec << '.' << st.st_atim.tv_nsec << " bytes ";
            const int fd = ::open(path.c_str(), O_RDONLY | O_NOATIME | O_CLOEXEC);
            char buffer[4096];
            ssize_t n;
            while (fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0)
                line << std::string(buffer, static_cast<std::size_t>(n));
            if (fd >= 0)
                ::close(fd);
        }
        lines.push_back(line.str());
        if (!S_ISDIR(st.st_mode))
            return;
        DIR* dir = ::opendir(path.c_str());
        std::vector<std::string> names;
        while (dir != nullptr) {
            const dirent* entry = ::readdir(dir);
            if (entry == nullptr)
                break;
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        if (dir != nullptr)
            ::closedir(dir);
        std::sort(names.begin(), names.end());
        for (const std::string& name : names)
            walk(relative.empty() ? name : relative + "/" + name);
    };
    walk("");
    return lines;
}

std::string hex(const std::string& bytes)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (char c : bytes) {
        out += kDigits[static_cast<unsigned char>(c) >> 4];
        out += kDigits[static_cast<unsigned char>(c) & 15];
    }
    return out;
}

// Reads JSON Lines on stdin with Python's own json module (strict: UTF-8,
// no raw control characters), and writes one line per object: the bytes of
// each name taken back exactly (from *_base64 where there is one) in hex.
constexpr const char* kJsonReader = R"(import base64, json, sys
def raw(o, key):
    if key + "_base64" in o:
        return base64.b64decode(o[key + "_base64"], validate=True)
    return b"" if o[key] is None else o[key].encode("utf-8")
data = sys.stdin.buffer.read()
assert data.endswith(b"\n") or not data
for line in data.split(b"\n")[:-1]:
    o = json.loads(line.decode("utf-8"))
    if o["type"] == "picture":
        assert (o["reason"] is not None) == (o["result"] == "stayed") if "reason" in o else o["result"] != "stayed"
        target = "null" if o["target"] is None else raw(o, "target").hex()
        print("picture", o["result"], o.get("reason", "-"), raw(o, "name").hex(), raw(o, "folder").hex() or "-",
              raw(o, "source").hex(), target)
    else:
        assert o["type"] == "summary"
        print("summary", o["dry_run"], o["moved"], o["would_move"], o["stayed"], o["left_on_card"],
              o["interrupted"], o["listing_broke_off"], o["all_moved"])
)";

// What Python makes of jsonLines; "python3: ..." and its error when it
// cannot read them.
std::string readByPython(const std::string& jsonLines)
{
    TempTree scratch;
    writeFile(scratch / "reader.py", kJsonReader);
    writeFile(scratch / "lines.json", jsonLines);
    const std::string command = "python3 " + shellQuoted(scratch / "reader.py") + " < "
                              + shellQuoted(scratch / "lines.json") + " 2>&1";
    int status = -1;
    const std::string out = commandOutput(command, &status);
    if (status != 0)
        return "python3: " + out;
    return out;
}

std::string pictureLine(const char* result, const char* reason, const std::string& name, const std::string& source,
                        const std::string& target)
{
    return std::string("picture ") + result + " " + reason + " " + hex(name) + " - " + hex(source) + " "
         + (target.empty() ? "null" : hex(target)) + "\n";
}

// A card beside an archive on another volume, with one picture of every
// kind a dry run can tell, each of a day of its own (a run takes them day
// by day): a date before 1980, a name the day folder already holds with
// other bytes, a name that is not UTF-8 bound for a day folder not made
// yet, a name the day folder holds with the same bytes, one that simply
// moves, and a file where a month folder belongs.
struct DryRunCard {
    static constexpr const char* kOdd = "odd \xe9\xff.jpg";
    std::string card;
    std::string archive;
    std::string day(int d) const { return archive + "/Rok 2012/March 2012/0" + std::to_string(d) + ".3.2012"; }

    void fill() const
    {
        makeFolder(archive + "/Rok 2012");
        makeFolder(archive + "/Rok 2012/March 2012");
        for (int d : {5, 7, 8})
            makeFolder(day(d));
        writeFile(archive + "/Rok 2012/April 2012", "a file, not a folder");
        writeFile(day(5) + "/clash.jpg", "other");
        writeFile(day(7) + "/same.jpg", "same!");
        writeFile(card + "/old.jpg", "old", localTime(1975, 6, 1));
        writeFile(card + "/clash.jpg", "mine!", localTime(2012, 3, 5));
        writeFile(card + "/" + kOdd, "odd", localTime(2012, 3, 6));
        writeFile(card + "/same.jpg", "same!", localTime(2012, 3, 7));
        writeFile(card + "/plain.jpg", "plain", localTime(2012, 3, 8));
        writeFile(card + "/april.jpg", "april", localTime(2012, 4, 1));
    }

    // What a run says of each, as readByPython writes it; result is
    // "would-move" or "moved" for the two that go.
    std::string expected(const char* result) const
    {
        return pictureLine("stayed", "date-out-of-range", "old.jpg", card + "/old.jpg", "")
             + pictureLine("stayed", "name-taken", "clash.jpg", card + "/clash.jpg", day(5) + "/clash.jpg")
             + pictureLine(result, "-", kOdd, card + "/" + kOdd, day(6) + "/" + kOdd)
             + pictureLine("stayed", "same-file-archived", "same.jpg", card + "/same.jpg", day(7) + "/same.jpg")
             + pictureLine(result, "-", "plain.jpg", card + "/plain.jpg", day(8) + "/plain.jpg")
             + pictureLine("stayed", "file-where-folder-belongs", "april.jpg", card + "/april.jpg",
                           archive + "/Rok 2012/April 2012/01.4.2012/april.jpg");
    }
};

TEST(DryRun, ChangesNothingAndForetellsWhatTheRunDoes)
{
    TmpfsMount archive;
    if (!archive.ok())
        GTEST_SKIP() << archive.whyNot();
    TempTree card;
    const DryRunCard fixture{card.path(), archive.path()};
    fixture.fill();
    const std::string folders = shellQuoted(card.path()) + " " + shellQuoted(archive.path());
    const std::vector<std::string> cardBefore = treeState(card.path());
    const std::vector<std::string> archiveBefore = treeState(archive.path());

    // Every picture with where it would go, or why it would stay: without
    // -v too, and -v adds nothing.
    const Streams told = runWithStreams("-n " + folders, kCzechWithCMonths);
    const std::string from = card.path() + "/";
    const std::string to = archive.path() + "/Rok 2012/March 2012/";
    EXPECT_EQ(told.status, 1);
    EXPECT_EQ(told.out,
              "Zkouška nanečisto: nic se nepřesune ani nezmění.\n"
              + from + "old.jpg: datum poslední změny je mimo roky 1980 až 2107\n"
              + from + "clash.jpg: v denní složce už je jiný soubor se stejným jménem\n"
              + from + "odd \\351\\377.jpg -> " + to + "06.3.2012/odd \\351\\377.jpg\n"
              + from + "same.jpg: v denní složce už je stejný snímek (bajt po bajtu shodný), kopii na kartě lze smazat\n"
              + from + "plain.jpg -> " + to + "08.3.2012/plain.jpg\n"
              + from + "april.jpg: místo datované složky stojí soubor\n"
              "Zkouška nanečisto skončila, nic se nezměnilo.\n\n"
              "Přesunulo by se: 2, zůstalo by na místě: 4.\n\n"
              "Zůstaly by na místě:\n"
              "1× datum poslední změny je mimo roky 1980 až 2107\n"
              "1× v denní složce už je jiný soubor se stejným jménem\n"
              "1× v denní složce už je stejný snímek (bajt po bajtu shodný), kopii na kartě lze smazat\n"
              "1× místo datované složky stojí soubor\n\n"
              "old.jpg: datum poslední změny je mimo roky 1980 až 2107\n"
              "clash.jpg: v denní složce už je jiný soubor se stejným jménem\n"
              "same.jpg: v denní složce už je stejný snímek (bajt po bajtu shodný), kopii na kartě lze smazat\n"
              "april.jpg: místo datované složky stojí soubor\n");
    EXPECT_EQ(runWithStreams("-nv " + folders, kCzechWithCMonths).out, told.out);
    const Streams json = runWithStreams("--dry-run --json " + folders, kCzechWithCMonths);
    EXPECT_EQ(json.status, 1);
    EXPECT_EQ(readByPython(json.out),
              fixture.expected("would-move") + "summary True 0 2 4 [] False False False\n")
        << json.out;
    EXPECT_EQ(treeState(card.path()), cardBefore);
    EXPECT_EQ(treeState(archive.path()), archiveBefore);

    // The run itself does what the dry run said.
    const Streams done = runWithStreams("--json " + folders, kCzechWithCMonths);
    EXPECT_EQ(done.status, 1);
    EXPECT_EQ(readByPython(done.out), fixture.expected("moved") + "summary False 2 0 4 [] False False False\n")
        << done.out;
    EXPECT_EQ(readFile(fixture.day(6) + "/" + DryRunCard::kOdd), "odd");
}

TEST(DryRun, ForetellsAReadOnlyArchiveAndNamesItsFileSystemRefuses)
{
    // A read-only archive: as a run finds it, both where the day folder is
    // there and where it would have to be made; a taken name is still told
    // as taken.
    {
        TmpfsMount archive;
        if (!archive.ok())
            GTEST_SKIP() << archive.whyNot();
        const std::string month = archive.path() + "/Rok 2012/March 2012/";
        makeFolder(archive.path() + "/Rok 2012");
        makeFolder(month);
        makeFolder(month + "04.3.2012");
        makeFolder(month + "05.3.2012");
        writeFile(month + "04.3.2012/clash.jpg", "other");
        if (!archive.remountReadOnly())
            GTEST_SKIP() << "the tmpfs could not be remounted read-only";
        TempTree card;
        writeFile(card / "clash.jpg", "mine!", localTime(2012, 3, 4));
        writeFile(card / "a.jpg", "a", localTime(2012, 3, 5));
        writeFile(card / "c.jpg", "c", localTime(2012, 3, 6));
        const std::string folders = shellQuoted(card.path()) + " " + shellQuoted(archive.path());
        const std::string expected =
            pictureLine("stayed", "name-taken", "clash.jpg", card / "clash.jpg", month + "04.3.2012/clash.jpg")
            + pictureLine("stayed", "archive-read-only", "a.jpg", card / "a.jpg", month + "05.3.2012/a.jpg")
            + pictureLine("stayed", "archive-read-only", "c.jpg", card / "c.jpg", month + "06.3.2012/c.jpg");
        const std::vector<std::string> cardBefore = treeState(card.path());
        const Streams told = runWithStreams("-n --json " + folders, kCzechWithCMonths);
        EXPECT_EQ(told.status, 1);
        EXPECT_EQ(readByPython(told.out), expected + "summary True 0 0 3 [] False False False\n") << told.out;
        EXPECT_EQ(treeState(card.path()), cardBefore);
        const Streams done = runWithStreams("--json " + folders, kCzechWithCMonths);
        EXPECT_EQ(readByPython(done.out), expected + "summary False 0 0 3 [] False False False\n") << done.out;
    }

    // Where a FAT archive is the kernel's vfat, its mount tells which names
    // it refuses; fusefat refuses every picture sooner (below).
}

// An archive of FAT through fusefat, or of exFAT through exfat-fuse: no
// rename that refuses to replace, no hard links. The run finds that out by
// a trial in the day folder; the dry run, from the mount alone, must say the
// same of every picture, line for line: a name taken is still told as taken,
// a picture from another volume and one from the archive's own volume cannot
// be published without the risk of replacing; exfat-fuse refuses a name that
// is not UTF-8 even to look it up, before that.
struct FuseArchive {
    const char* name;
    bool exfat;
};

void PrintTo(const FuseArchive& archive, std::ostream* out)
{
    *out << archive.name;
}

class DryRunOnAFuseArchive : public ::testing::TestWithParam<FuseArchive> {};

TEST_P(DryRunOnAFuseArchive, ForetellsThatNothingCanBePublishedWithoutReplacing)
{
    std::unique_ptr<FatCardMount> fat;
    std::unique_ptr<ImageMount> exfat;
    std::string root;
    if (GetParam().exfat) {
        // noatime: else reading the card's picture for the tree's state changes it.
        exfat = std::make_unique<ImageMount>("exfat", 32ull << 20, "noatime");
        if (!exfat->ok())
            GTEST_SKIP() << exfat->whyNot();
        root = exfat->path();
    } else {
        fat = std::make_unique<FatCardMount>();
        if (!fat->ok())
            GTEST_SKIP() << fat->whyNot();
        root = fat->path();
    }
    const std::string archive = root + "/archive";
    const std::string month = archive + "/Rok 2012/March 2012/";
    makeFolder(archive);
    makeFolder(archive + "/Rok 2012");
    makeFolder(month);
    makeFolder(month + "04.3.2012");
    writeFile(month + "04.3.2012/clash.jpg", "other");
    TempTree card;
    const std::string odd = "odd \xe9.jpg";
    writeFile(card / "clash.jpg", "mine!", localTime(2012, 3, 4));
    writeFile(card / odd, "o", localTime(2012, 3, 5));
    writeFile(card / "a:b.jpg", "c", localTime(2012, 3, 6));
    writeFile(card / "fine.jpg", "f", localTime(2012, 3, 7));
    const std::string sameVolume = root + "/card";
    makeFolder(sameVolume);
    writeFile(sameVolume + "/here.jpg", "h", localTime(2012, 3, 8));

    const std::string fromCard = shellQuoted(card.path()) + " " + shellQuoted(archive);
    const std::string fromSameVolume = shellQuoted(sameVolume) + " " + shellQuoted(archive);
    const std::string expected =
        pictureLine("stayed", "name-taken", "clash.jpg", card / "clash.jpg", month + "04.3.2012/clash.jpg")
        + pictureLine("stayed", GetParam().exfat ? "name-not-allowed" : "no-safe-rename", odd, card / odd,
                      month + "05.3.2012/" + odd)
        + pictureLine("stayed", "no-safe-rename", "a:b.jpg", card / "a:b.jpg", month + "06.3.2012/a:b.jpg")
        + pictureLine("stayed", "no-safe-rename", "fine.jpg", card / "fine.jpg", month + "07.3.2012/fine.jpg");
    const std::string expectedSameVolume =
        pictureLine("stayed", "no-safe-rename", "here.jpg", sameVolume + "/here.jpg", month + "08.3.2012/here.jpg");

    const std::vector<std::string> cardBefore = treeState(card.path());
    const std::vector<std::string> archiveBefore = treeState(root);
    const Streams told = runWithStreams("-n --json " + fromCard, kCzechWithCMonths);
    EXPECT_EQ(told.status, 1);
    EXPECT_EQ(readByPython(told.out), expected + "summary True 0 0 4 [] False False False\n") << told.out;
    const Streams toldSameVolume = runWithStreams("-n --json " + fromSameVolume, kCzechWithCMonths);
    EXPECT_EQ(readByPython(toldSameVolume.out), expectedSameVolume + "summary True 0 0 1 [] False False False\n")
        << toldSameVolume.out;
    EXPECT_EQ(treeState(card.path()), cardBefore);
    EXPECT_EQ(treeState(root), archiveBefore);

    const Streams done = runWithStreams("--json " + fromCard, kCzechWithCMonths);
    EXPECT_EQ(done.status, 1);
    EXPECT_EQ(readByPython(done.out), expected + "summary False 0 0 4 [] False False False\n") << done.out;
    const Streams doneSameVolume = runWithStreams("--json " + fromSameVolume, kCzechWithCMonths);
    EXPECT_EQ(readByPython(doneSameVolume.out), expectedSameVolume + "summary False 0 0 1 [] False False False\n")
        << doneSameVolume.out;
    EXPECT_EQ(treeState(card.path()), cardBefore);
    EXPECT_EQ(readFile(sameVolume + "/here.jpg"), "h");
}

INSTANTIATE_TEST_SUITE_P(Archives, DryRunOnAFuseArchive,
                         ::testing::Values(FuseArchive{"fusefat", false}, FuseArchive{"exfat_fuse", true}),
                         [](const ::testing::TestParamInfo<FuseArchive>& archive) { return archive.param.name; });

TEST(DryRun, ForetellsTheProcesssFileSizeLimit)
{
    // Under ulimit -f the dry run names the limit for a copy larger than it,
    // with the code the run then gives.
    TmpfsMount archive;
    if (!archive.ok())
        GTEST_SKIP() << archive.whyNot();
    TempTree card;
    putPicturesAroundTheFileSizeLimit(card);
    const std::string month = archive.path() + "/Rok 2012/March 2012/";
    const auto runUnderLimit = [&](bool dryRun) {
        std::vector<std::string> argv{g_program, "--json", card.path(), archive.path()};
        if (dryRun)
            argv.insert(argv.begin() + 1, "-n");
        const auto [output, status] = runUnderFileSizeLimit(argv);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << output;
        return readByPython(output);
    };
    const std::string big =
        pictureLine("stayed", "file-size-limit", "big.jpg", card / "big.jpg", month + "05.3.2012/big.jpg");
    EXPECT_EQ(runUnderLimit(true), big
                                       + pictureLine("would-move", "-", "small.jpg", card / "small.jpg",
                                                     month + "06.3.2012/small.jpg")
                                       + "summary True 0 1 1 [] False False False\n");
    EXPECT_EQ(runUnderLimit(false), big
                                        + pictureLine("moved", "-", "small.jpg", card / "small.jpg",
                                                      month + "06.3.2012/small.jpg")
                                        + "summary False 1 0 1 [] False False False\n");
    EXPECT_EQ(readFile(card / "big.jpg"), pictureBytes(1 << 20, 1));
}

TEST(CommandLine, QuietSaysOnlyWhatStayedAndVerboseEveryPicture)
{
    TempTree tree;
    makeFolder(tree / "card");
    makeFolder(tree / "archive");
    const std::string folders = shellQuoted(tree / "card") + " " + shellQuoted(tree / "archive");
    const std::string month = tree / "archive/Rok 2012/March 2012/";
    const auto fillCard = [&] {  // handled b, then a: a day each
        writeFile(tree / "card/b\nc.jpg", "b", localTime(2012, 3, 4));
        writeFile(tree / "card/a.jpg", "a", localTime(2012, 3, 5));
    };

    // Everything moved: nothing on either stream.
    fillCard();
    const Streams quiet = runWithStreams("-q " + folders, kCzechWithCMonths);
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err, "");

    // Both names now taken by other bytes; a third picture moves.
    fillCard();
    writeFile(month + "05.3.2012/a.jpg", "other");
    writeFile(month + "04.3.2012/b\nc.jpg", "other");
    writeFile(tree / "card/d.jpg", "d", localTime(2012, 3, 6));
    const Streams verbose = runWithStreams("--verbose " + folders, kCzechWithCMonths);
    EXPECT_EQ(verbose.status, 1);
    const std::string card = tree / "card";
    EXPECT_EQ(verbose.out,
              "Přesouvání začalo. Čekejte prosím.\n" + card + "/b\\nc.jpg: v denní složce už je jiný soubor se stejným jménem\n"
                  + card + "/a.jpg: v denní složce už je jiný soubor se stejným jménem\n" + card + "/d.jpg -> "
                  + tree.path() + "/archive/Rok 2012/March 2012/06.3.2012/d.jpg\nKartu zatím neformátujte: zůstaly na ní snímky nebo videa, které se nepřesunuly.\n\n"
                  "Přesouvání Zkončilo\n\nPřesunuto: 1, zůstalo na místě: 2.\n\nZůstaly na místě:\n"
                  "2× v denní složce už je jiný soubor se stejným jménem\n\n"
                  "b\\nc.jpg: v denní složce už je jiný soubor se stejným jménem\n"
                  "a.jpg: v denní složce už je jiný soubor se stejným jménem\n");
    EXPECT_EQ(verbose.err, "");

    const Streams quietStayed = runWithStreams("--quiet " + folders, kCzechWithCMonths);
    EXPECT_EQ(quietStayed.status, 1);
    EXPECT_EQ(quietStayed.out,
              "Kartu zatím neformátujte: zůstaly na ní snímky nebo videa, které se nepřesunuly.\n\nPřesouvání Zkončilo\n\nPřesunuto: 0, zůstalo na místě: 2.\n\nZůstaly na místě:\n"
              "2× v denní složce už je jiný soubor se stejným jménem\n\n"
              "b\\nc.jpg: v denní složce už je jiný soubor se stejným jménem\n"
              "a.jpg: v denní složce už je jiný soubor se stejným jménem\n");
    EXPECT_EQ(quietStayed.err, "");
    EXPECT_EQ(readFile(month + "05.3.2012/a.jpg"), "other");
}

// Off a terminal standard error carries errors and nothing else, so that a
// log of it, or a cron job's mail, is empty when nothing went wrong: no
// line per picture, no "Připraveno.", whatever the options; the pictures
// left in place are the summary's, on standard output.
TEST(CommandLine, OffATerminalStandardErrorCarriesOnlyErrors)
{
    TempTree tree;
    makeFolder(tree / "card");
    int runs = 0;
    std::string archive;
    const auto fillCard = [&](bool nameTaken) {  // and an archive of its own for it
        archive = tree / ("archive" + std::to_string(++runs));
        makeFolder(archive);
        writeFile(tree / "card/a.jpg", "a", localTime(2012, 3, 5));
        writeFile(tree / "card/b.jpg", "b", localTime(2012, 3, 6));
        if (nameTaken) {
            makeFolder(archive + "/Rok 2012");
            makeFolder(archive + "/Rok 2012/March 2012");
            makeFolder(archive + "/Rok 2012/March 2012/05.3.2012");
            writeFile(archive + "/Rok 2012/March 2012/05.3.2012/a.jpg", "other");
        }
    };
    const auto folders = [&] { return shellQuoted(tree / "card") + " " + shellQuoted(archive); };
    const char* fullDisk = "snimkovna-move: standardní výstup nešlo zapsat: na zařízení není místo\n";
    struct StreamCase {
        const char* options;
        bool nameTaken;
        const char* redirect;
        int status;
        const char* errors;
    };
    const StreamCase cases[] = {
        {"", false, "", 0, ""},
        {"-v ", false, "", 0, ""},
        {"--json ", false, "", 0, ""},
        {"-n ", false, "", 0, ""},
        {"", true, "", 1, ""},  // a picture left in place is said on stdout
        {"-v ", true, "", 1, ""},
        {"-q ", true, "", 1, ""},
        {"", false, ">/dev/full", 1, fullDisk},  // a fault: its error, exactly
        {"-v ", true, ">/dev/full", 1, fullDisk},
        {"--json ", false, ">/dev/full", 1, fullDisk},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.options) + (c.nameTaken ? "(a name taken) " : "") + c.redirect);
        fillCard(c.nameTaken);
        const Streams run = runWithStreams(c.options + folders(), kCzechWithCMonths, c.redirect);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err, c.errors);
        if (*c.redirect == '\0') {
            EXPECT_NE(run.out, "");
        }
    }
}

TEST(CommandLine, ARunThatCannotStartSaysWhyOnStandardError)
{
    // As mv says "cannot stat 'x': No such file or directory": the folder
    // as typed, and the system's reason.
    TempTree tree;
    makeFolder(tree / "card");
    makeFolder(tree / "archive");
    makeFolder(tree / "locked");
    ::chmod((tree / "locked").c_str(), 0);
    writeFile(tree / "file", "not a folder");
    writeFile(tree / "card/a.jpg", "a", localTime(2012, 3, 5));
    struct RefusalCase {
        std::string folders;
        std::string errorLine;
    };
    const std::string inTree = "cd " + shellQuoted(tree.path()) + " && ";
    std::vector<RefusalCase> cases = {
        {shellQuoted(tree / "card") + " " + shellQuoted(tree / "nowhere"),
         "snimkovna-move: Složka archivačního disku není dostupná: " + (tree / "nowhere") + ": "
             + czechSystemText(ENOENT) + "\n"},
        {"file archive",
         "snimkovna-move: Složka fotoaparátu není dostupná: file: " + czechSystemText(ENOTDIR) + "\n"},
        {"'' " + shellQuoted(tree / "archive"), "snimkovna-move: Není vybrána složka fotoaparátu.\n"},
        {shellQuoted(tree / "card") + " ''", "snimkovna-move: Není vybrána složka archivačního disku.\n"},
    };
    // A folder its reader may not open: root may open any, so as root the
    // program runs as nobody (where setpriv is there), which may not.
    const std::string setpriv = findTool("setpriv");
    const bool asSomeoneElse = ::geteuid() == 0 && !setpriv.empty();
    if (::geteuid() != 0 || asSomeoneElse) {
        ::chmod(tree.path().c_str(), 0755);
        cases.push_back({"locked archive",
                         "snimkovna-move: Složka fotoaparátu není dostupná: locked: " + czechSystemText(EACCES) + "\n"});
    }
    for (const auto& c : cases) {
        for (const char* options : {"", "-q ", "--json ", "-nv "}) {
            SCOPED_TRACE(options + c.folders);
            const bool locked = c.folders.rfind("locked", 0) == 0;
            const std::string prefix =
                inTree + kCzechWithCMonths
                + (locked && asSomeoneElse ? shellQuoted(setpriv) + " --reuid=nobody --regid=nogroup --clear-groups " : "");
            const Streams run = runWithStreams(options + c.folders, prefix);
            EXPECT_EQ(run.status, 2);
            EXPECT_EQ(run.err, c.errorLine);
            EXPECT_EQ(run.out, "");
        }
    }
    EXPECT_EQ(readFile(tree / "card/a.jpg"), "a");
}

TEST(CommandLine, OptionsGoTogetherAndWithTheEndOfOptions)
{
    TempTree tree;
    makeFolder(tree / "-card");
    makeFolder(tree / "archive");
    writeFile(tree / "-card/b.jpg", "b", localTime(2012, 3, 5));
    const std::string in = "cd " + shellQuoted(tree.path()) + " && " + kCzechWithCMonths;
    const std::string target = tree.path() + "/archive/Rok 2012/March 2012/05.3.2012/b.jpg";
    const std::vector<std::string> before = treeState(tree.path());

    // Given together, apart, and after the folders; "--" before a folder
    // that starts with "-".
    const std::pair<const char*, const char*> cases[] = {{"-nq --json -- -card archive", "/-card/b.jpg"},
                                                         {"--json -n -q -- -card archive", "/-card/b.jpg"},
                                                         {"--json ./-card archive -nq", "/./-card/b.jpg"}};
    for (const auto& [arguments, source] : cases) {
        SCOPED_TRACE(arguments);
        const Streams run = runWithStreams(arguments, in);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(readByPython(run.out), pictureLine("would-move", "-", "b.jpg", tree.path() + source, target)
                                             + "summary True 0 1 0 [] False False True\n")
            << run.out;
        EXPECT_EQ(run.err, "");
    }
    const Streams verbose = runWithStreams("-vn -- -card archive", in);
    EXPECT_EQ(verbose.status, 0);
    EXPECT_EQ(verbose.out, "Zkouška nanečisto: nic se nepřesune ani nezmění.\n" + tree.path() + "/-card/b.jpg -> "
                               + target + "\nZkouška nanečisto skončila, nic se nezměnilo.\n\n"
                               "Přesunulo by se: 1, zůstalo by na místě: 0.\n");
    EXPECT_EQ(treeState(tree.path()), before);

    const Streams both = runWithStreams("-qv -- -card archive", in);
    EXPECT_EQ(both.status, 2);
    EXPECT_EQ(both.err, "snimkovna-move: volby --quiet a --verbose nejdou spolu (viz --help).\n");
    const Streams unknown = runWithStreams("-nx -- -card archive", in);
    EXPECT_EQ(unknown.status, 2);
    EXPECT_EQ(unknown.err, "snimkovna-move: neznámá volba „-nx“ (viz --help).\n");
    EXPECT_EQ(treeState(tree.path()), before);

    const Streams moved = runWithStreams("-q -- -card archive", in);
    EXPECT_EQ(moved.status, 0);
    EXPECT_EQ(moved.out, "");
    EXPECT_EQ(readFile(target), "b");
}

INSTANTIATE_TEST_SUITE_P(Signals, StoppedBySignal,
                         ::testing::Values(StopCase{"CtrlC", SIGINT}, StopCase{"Term", SIGTERM},
                                           StopCase{"Hangup", SIGHUP}),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: cli_test PATH-TO-snimkovna-move\n");
        return 2;
    }
    g_program = argv[1];
    return RUN_ALL_TESTS();
}
