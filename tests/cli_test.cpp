// SPDX-License-Identifier: GPL-3.0-or-later
// snimkovna-move as a script sees it: exit status and the two streams.

#include "TempTree.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <sys/wait.h>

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

Result runProgram(const std::string& arguments)
{
    Result result;
    FILE* pipe = ::popen((shellQuoted(g_program) + " " + arguments + " 2>/dev/null").c_str(), "r");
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
