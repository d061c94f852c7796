// SPDX-License-Identifier: GPL-3.0-or-later
// snimkovna-move in the language of the messages, and the same folders on
// disk whatever that language is: the month names follow LC_TIME alone.
//   cli_language_test SNIMKOVNA_MOVE
#include "ChildProgram.h"
#include "TempTree.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

namespace {

using namespace snimkovna::test;

std::string g_program;

std::string run(const std::string& environment, const std::string& arguments)
{
    const std::string command = "env -u LC_ALL -u LC_MESSAGES -u LC_TIME -u LANGUAGE " + environment + " '" + g_program
                              + "' " + arguments + " 2>&1";
    return commandOutput(command);
}

struct LanguageCase {
    const char* name;
    const char* environment;
    const char* help;     // the first line of --help
    const char* refusal;  // two folders wanted
};

const LanguageCase kCases[] = {
    {"Czech", "LANG=cs_CZ.UTF-8", "Použití: snimkovna-move [VOLBY] [--] SLOŽKA_FOTOAPARÁTU SLOŽKA_ARCHIVU\n",
     "snimkovna-move: čekám dvě složky, fotoaparátu a archivu (viz --help).\n"},
    {"English", "LANG=en_US.UTF-8", "Usage: snimkovna-move [OPTION]... [--] CAMERA_FOLDER ARCHIVE_FOLDER\n",
     "snimkovna-move: expected two folders: CAMERA_FOLDER ARCHIVE_FOLDER (see --help).\n"},
    {"GermanWithoutACatalogue", "LANG=de_DE.UTF-8",
     "Usage: snimkovna-move [OPTION]... [--] CAMERA_FOLDER ARCHIVE_FOLDER\n",
     "snimkovna-move: expected two folders: CAMERA_FOLDER ARCHIVE_FOLDER (see --help).\n"},
    {"C", "LANG=C", "Usage: snimkovna-move [OPTION]... [--] CAMERA_FOLDER ARCHIVE_FOLDER\n",
     "snimkovna-move: expected two folders: CAMERA_FOLDER ARCHIVE_FOLDER (see --help).\n"},
    {"LanguageCzechUnderEnglish", "LANG=en_US.UTF-8 LANGUAGE=cs",
     "Použití: snimkovna-move [VOLBY] [--] SLOŽKA_FOTOAPARÁTU SLOŽKA_ARCHIVU\n",
     "snimkovna-move: čekám dvě složky, fotoaparátu a archivu (viz --help).\n"},
    {"LanguageIgnoredUnderC", "LANG=C LANGUAGE=cs", "Usage: snimkovna-move [OPTION]... [--] CAMERA_FOLDER ARCHIVE_FOLDER\n",
     "snimkovna-move: expected two folders: CAMERA_FOLDER ARCHIVE_FOLDER (see --help).\n"},
};

TEST(CommandLineLanguage, HelpAndRefusalsInTheLanguageOfTheMessages)
{
    for (const LanguageCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string help = run(c.environment, "--help");
        EXPECT_EQ(help.substr(0, help.find('\n') + 1), c.help);
        EXPECT_EQ(run(c.environment, "only-one"), c.refusal);
    }
}

// An archive filled under two languages stays one archive.
TEST(CommandLineLanguage, TheFoldersFollowTheTimeLocaleNotTheMessages)
{
    struct FolderCase {
        const char* environment;
        const char* folder;
        const char* notice;
    };
    const FolderCase cases[] = {
        {"LANG=C LC_MESSAGES=cs_CZ.UTF-8", "Rok 2012/March 2012/05.3.2012", "Přesouvání Zkončilo"},
        {"LANG=cs_CZ.UTF-8 LC_MESSAGES=C", "Rok 2012/březen 2012/05.3.2012", "The move is finished."},
        {"LANG=en_US.UTF-8 LC_TIME=cs_CZ.UTF-8", "Rok 2012/březen 2012/05.3.2012", "The move is finished."},
    };
    for (const FolderCase& c : cases) {
        SCOPED_TRACE(c.environment);
        TempTree tree;
        makeFolder(tree / "card");
        makeFolder(tree / "archive");
        writeFile(tree / "card/a.jpg", "a", localTime(2012, 3, 5));
        // Appended piece by piece: GCC 12 warns (-Wrestrict, a false
        // positive) about "'" + a string in a Release build.
        std::string folders = "'";
        folders += tree / "card";
        folders += "' '";
        folders += tree / "archive";
        folders += "'";
        const std::string out = run(c.environment, folders);
        EXPECT_NE(out.find(c.notice), std::string::npos) << out;
        std::string picture = "archive/";
        picture += c.folder;
        picture += "/a.jpg";
        EXPECT_EQ(readFile(tree / picture), "a") << out;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: cli_language_test SNIMKOVNA_MOVE\n");
        return 2;
    }
    g_program = argv[1];
    return RUN_ALL_TESTS();
}
