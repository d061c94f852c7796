// SPDX-License-Identifier: GPL-3.0-or-later
// snimkovna-move as a script sees it: exit status and the two streams.

#include "ChildProgram.h"
#include "Mounts.h"
#include "TempTree.h"

#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <sys/ptrace.h>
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

// prefix: shell words before the program (a "cd …  && ", variables).
Result runProgram(const std::string& arguments, const std::string& prefix = {})
{
    Result result;
    FILE* pipe = ::popen((prefix + shellQuoted(g_program) + " " + arguments + " 2>/dev/null").c_str(), "r");
    std::array<char, 4096> buffer{};
    std::size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        result.out.append(buffer.data(), n);
    const int raw = ::pclose(pipe);
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return result;
}

TEST(CommandLine, ExitStatusTellsWhetherEverythingMoved)
{
    TempTree tree;
    makeFolder(tree / "card");
    makeFolder(tree / "archive");
    writeFile(tree / "card/a.jpg", "a", localTime(2012, 3, 5));

    Result all = runProgram(shellQuoted(tree / "card") + " " + shellQuoted(tree / "archive"));
    EXPECT_EQ(all.status, 0);
    EXPECT_EQ(all.out, "Přesouvání začalo. Čekejte prosím.\nPřesouvání Zkončilo\n");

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
    Result result = runProgram("card Počítač", "cd " + shellQuoted(tree.path()) + " && LC_ALL=C ");
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(readFile(tree / "Počítač/Rok 2012/March 2012/05.3.2012/a.jpg"), "a");
    EXPECT_FALSE(exists(tree / "card/a.jpg"));

    Result missing = runProgram("card nowhere", "cd " + shellQuoted(tree.path()) + " && ");
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.out.find("Složka archivačního disku není dostupná: " + (tree / "nowhere")), std::string::npos)
        << missing.out;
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
        runProgram(shellQuoted(tree / "card") + " " + shellQuoted(tree / "archive"), "LC_ALL=C ");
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

// Runs the program under ptrace and sends it the signal as it makes its
// nth such call (a write into the hidden copy of a picture: in the middle
// of a copy); then lets it go on untraced.
Signalled runSignalledAt(const std::vector<std::string>& arguments, int signal, At at, int nth)
{
    Signalled result;
    std::vector<std::string> argv{g_program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ChildProgram program(argv, [] {
        ::setenv("LC_ALL", "C", 1);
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
    int exitStatus;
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
    if (!run.reached && WIFEXITED(run.status) && WEXITSTATUS(run.status) == 126)
        GTEST_SKIP() << "ptrace is not allowed here";
    ASSERT_TRUE(run.reached) << run.out;
    ASSERT_TRUE(WIFEXITED(run.status)) << "ended by a signal: " << WTERMSIG(run.status);
    EXPECT_EQ(WEXITSTATUS(run.status), GetParam().exitStatus);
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

TEST(CommandLine, CtrlCBetweenPicturesEndsWithTheSummaryAndStatus130)
{
    // On one volume each picture is one rename: Ctrl+C during the second
    // lets it finish, and the third is not touched.
    TempTree tree;
    makeFolder(tree / "card");
    makeFolder(tree / "archive");
    for (int day = 1; day <= 3; ++day)
        writeFile(tree / ("card/p" + std::to_string(day) + ".jpg"), "p", localTime(2012, 3, day));
    const Signalled run = runSignalledAt({tree / "card", tree / "archive"}, SIGINT, At::Rename, 2);
    if (!run.reached && WIFEXITED(run.status) && WEXITSTATUS(run.status) == 126)
        GTEST_SKIP() << "ptrace is not allowed here";
    ASSERT_TRUE(run.reached) << run.out;
    ASSERT_TRUE(WIFEXITED(run.status)) << "ended by a signal: " << WTERMSIG(run.status);
    EXPECT_EQ(WEXITSTATUS(run.status), 130);
    EXPECT_NE(run.out.find("Přesouvání bylo přerušeno.\n\nPřesunuto: 2, zůstalo na místě: 1.\n"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("\np3.jpg: přesouvání bylo přerušeno dřív, než na snímek přišla řada\n"), std::string::npos)
        << run.out;
    EXPECT_TRUE(exists(tree / "archive/Rok 2012/March 2012/02.3.2012/p2.jpg"));
    EXPECT_EQ(readFile(tree / "card/p3.jpg"), "p");
    EXPECT_FALSE(exists(tree / "archive/Rok 2012/March 2012/03.3.2012"));
}

INSTANTIATE_TEST_SUITE_P(Signals, StoppedBySignal,
                         ::testing::Values(StopCase{"CtrlC", SIGINT, 130}, StopCase{"Term", SIGTERM, 143},
                                           StopCase{"Hangup", SIGHUP, 129}),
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
