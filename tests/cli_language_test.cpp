// SPDX-License-Identifier: GPL-3.0-or-later
// snimkovna-move in the language of the messages, and the same folders on
// disk whatever that language is: the month names follow LC_TIME alone.
//   cli_language_test SNIMKOVNA_MOVE
#include "ChildProgram.h"
#include "TempTree.h"

#include <gtest/gtest.h>

#include <array>
#include <clocale>
#include <cstdio>
#include <locale.h>
#include <string>

namespace {

using namespace snimkovna::test;

// Path of the program under test. It is empty until main sets it from argv[1], before
// RUN_ALL_TESTS, and run reads it for each command.
std::string g_program;

// Runs the program once through a shell and gives back both of its streams as one string, so a
// refusal can be compared the same way as the text of --help. The exit status is not looked at.
// environment goes in unquoted, so that "LANG=en_US.UTF-8 LANGUAGE=cs" splits into two
// assignments; arguments must come already quoted for the shell.
std::string run(const std::string& environment, const std::string& arguments)
{
    // env removes the caller's variables first and then applies the assignments, so a case may set
    // LC_MESSAGES or LC_TIME itself. Left in place, an inherited LC_ALL would override each LANG
    // given here. The program's path stands between single quotes and so must not contain one.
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

// The cases cover gettext's order of choice: LANGUAGE outranks LANG, except under the C locale,
// where it is ignored. German expects the same texts as English.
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
        // Keeps the first line with its newline: in "Usage: x\nmore" the newline is at 8, so 9
        // characters remain. With no newline at all, npos + 1 wraps to 0, the string is empty and
        // the comparison fails.
        EXPECT_EQ(help.substr(0, help.find('\n') + 1), c.help);
        // One folder where two are wanted. The whole output is compared, so an extra line on
        // either stream fails the case.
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
    // Messages and month names are pulled apart in both directions. A specific LC_ variable
    // outranks LANG for its own category, so in the first case the month is English while the
    // notice is Czech.
    const FolderCase cases[] = {
        {"LANG=C.UTF-8 LC_MESSAGES=cs_CZ.UTF-8", "Rok 2012/March 2012/05.3.2012", "Přesouvání Zkončilo"},
        {"LANG=cs_CZ.UTF-8 LC_MESSAGES=C", "Rok 2012/březen 2012/05.3.2012", "The move is finished."},
        {"LANG=en_US.UTF-8 LC_TIME=cs_CZ.UTF-8", "Rok 2012/březen 2012/05.3.2012", "The move is finished."},
    };
    for (const FolderCase& c : cases) {
        SCOPED_TRACE(c.environment);
        // A tree for each case: the last two expect the same day folder, which in a shared archive
        // would already hold a.jpg.
        TempTree tree;
        makeFolder(tree / "card");
        makeFolder(tree / "archive");
        // The modification time decides the folder: 5 March 2012 gives 05.3.2012, the day with two
        // digits and the month without padding.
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

// The texts come in the character set of the user's locale (LC_CTYPE), as
// a terminal or a file under that locale reads them: gettext converts the
// Czech, the program its own English the same way, each transliterated
// where the set lacks a character. Names stay bytes, escaped as ever.
TEST(CommandLineLanguage, TextsComeInTheCharacterSetOfTheLocale)
{
    TempTree tree;
    makeFolder(tree / "card");
    // Parents come before their children, one level per call.
    for (const char* folder : {"archive", "archive/Rok 2012", "archive/Rok 2012/March 2012",
                               "archive/Rok 2012/March 2012/05.3.2012"})
        makeFolder(tree / folder);
    writeFile(tree / "card/a.jpg", "new", localTime(2012, 3, 5));
    // Same name as the card's picture but other bytes, so a.jpg has to stay, which gives the JSON
    // its reason_text. b.CR2 is there for the count of files the run does not take.
    writeFile(tree / "archive/Rok 2012/March 2012/05.3.2012/a.jpg", "old");
    writeFile(tree / "card/b.CR2", "raw");
    std::string folders = "'";
    folders += tree / "card";
    folders += "' '";
    folders += tree / "archive";
    folders += "'";
    struct CharsetCase {
        const char* locale;  // LANG; LC_TIME=C keeps the month folder English
        const char* unknownOption;
        const char* leftOnCard;
    };
    // The multiplication sign shows the conversion: c3 97 in UTF-8, d7 in both ISO sets, a plain x
    // in ASCII. Some literals are split after an escape because \x takes in every hex digit that
    // follows: "\xbe" "ce" in one piece would read as \xbece.
    const CharsetCase cases[] = {
        {"C", "snimkovna-move: unknown option \"--bogus\" (see --help).\n",
         "Pictures and videos that this run does not take remain in the camera folder:\nthe chosen folder: 1x CR2\n"},
        {"C.UTF-8", "snimkovna-move: unknown option \xe2\x80\x9c--bogus\xe2\x80\x9d (see --help).\n",
         "Pictures and videos that this run does not take remain in the camera folder:\nthe chosen folder: 1\xc3\x97 CR2\n"},
        {"en_US.ISO-8859-15", "snimkovna-move: unknown option \"--bogus\" (see --help).\n",
         "Pictures and videos that this run does not take remain in the camera folder:\nthe chosen folder: 1\xd7 CR2\n"},
        {"cs_CZ.ISO-8859-2", "snimkovna-move: nezn\xe1m\xe1 volba ,,--bogus\" (viz --help).\n",
         "Ve slo\xbe" "ce fotoapar\xe1tu z\xf9staly sn\xedmky a videa, kter\xe9 tento p\xf8" "esun nebere:\nvybran\xe1 slo\xbe"
         "ka: 1\xd7 CR2\n"},
        {"cs_CZ.UTF-8", "snimkovna-move: neznámá volba „--bogus“ (viz --help).\n",
         "Ve složce fotoaparátu zůstaly snímky a videa, které tento přesun nebere:\nvybraná složka: 1× CR2\n"},
    };
    std::string missing;
    for (const CharsetCase& c : cases) {
        // Only a probe: newlocale returns null for a locale that is not installed. All cases are
        // probed before any runs, so the skip message lists every missing locale at once.
        const locale_t installed = ::newlocale(LC_ALL_MASK, c.locale, nullptr);
        if (installed == nullptr)
            missing += std::string(missing.empty() ? "" : ", ") + c.locale;
        else
            ::freelocale(installed);
    }
    if (!missing.empty())
        GTEST_SKIP() << "locales not installed: " << missing << " (Debian package locales-all)";
    for (const CharsetCase& c : cases) {
        SCOPED_TRACE(c.locale);
        // LC_TIME=C matters most for the cs_CZ cases: with a Czech month name the run would look
        // beside the prepared "March 2012" folder and find no clash.
        const std::string environment = std::string("LANG=") + c.locale + " LC_TIME=C";
        EXPECT_EQ(run(environment, "--bogus"), c.unknownOption);
        // A dry run (-n) moves nothing, so the one tree serves every case.
        const std::string out = run(environment, "-n " + folders);
        EXPECT_NE(out.find(c.leftOnCard), std::string::npos) << out;
        // JSON is UTF-8 whatever the locale.
        const std::string json = run(environment, "-n --json " + folders);
        // rfind with position 0 can match only at the start, which makes it a prefix test: true
        // for "cs_CZ.ISO-8859-2", false for "C.UTF-8".
        const bool czech = std::string(c.locale).rfind("cs_", 0) == 0;
        EXPECT_NE(json.find(czech ? "\"reason_text\":\"v denní složce už je jiný soubor se stejným jménem\""
                                  : "\"reason_text\":\"the day folder already contains a different file with the same name\""),
                  std::string::npos)
            << json;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Counted after InitGoogleTest, which takes its own --gtest_ flags out of argv; what remains
    // must be the program's name and one path.
    if (argc != 2) {
        std::fprintf(stderr, "usage: cli_language_test SNIMKOVNA_MOVE\n");
        return 2;
    }
    g_program = argv[1];
    return RUN_ALL_TESTS();
}
