// SPDX-License-Identifier: GPL-3.0-or-later
// The month folders take the names the desktop shows for dates: what
// `date +%OB` prints for the locale of the date category, resolved from
// LC_ALL, LC_TIME and LANG as the C library does. Where the C library has no
// data for that locale, Qt's names for it; never Qt's "M03" placeholders;
// English where neither knows the locale.

#include "archive/DatedFolder.h"
#include "archive/MonthNames.h"
#include "locale/UserMonthNames.h"
#include "ChildProgram.h"
#include "TempTree.h"

#include <gtest/gtest.h>

#include <QLocale>

#include <array>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <sys/stat.h>
#include <string>
#include <vector>

using namespace snimkovna;
using snimkovna::test::commandOutput;

namespace {

struct Environment {
    const char* name;
    std::vector<std::pair<const char*, const char*>> variables;
    const char* march;  // UTF-8
    // The locale the C library must have (to compare with `date`) or must
    // lack (so that the second source is what is tested).
    const char* timeLocale;
    bool installed;
    // Where the names must equal `date +%OB`: run with these variables
    // (nullptr: the case's own), converted from this character set.
    const char* dateLocale = nullptr;
    const char* dateCodeset = "UTF-8";
};

const Environment kEnvironments[] = {
    {"LcTimeAlone", {{"LC_TIME", "cs_CZ.UTF-8"}}, "březen", "cs_CZ.UTF-8", true},
    {"LangWithMessagesInC", {{"LANG", "cs_CZ.UTF-8"}, {"LC_MESSAGES", "C"}}, "březen", "cs_CZ.UTF-8", true},
    {"LcAllOverLcTime", {{"LC_ALL", "de_DE.UTF-8"}, {"LC_TIME", "cs_CZ.UTF-8"}, {"LANG", "cs_CZ.UTF-8"}}, "März",
     "de_DE.UTF-8", true},
    {"LatinModifier", {{"LC_TIME", "sr_RS.UTF-8@latin"}}, "mart", "sr_RS.UTF-8@latin", true},
    {"CyrillicWithoutModifier", {{"LC_TIME", "sr_RS.UTF-8"}}, "март", "sr_RS.UTF-8", true},
    {"Latin2Codeset", {{"LC_TIME", "cs_CZ.ISO-8859-2"}}, "březen", "cs_CZ.ISO-8859-2", true, nullptr, "ISO-8859-2"},
    {"C", {{"LC_ALL", "C"}, {"LANG", "cs_CZ.UTF-8"}}, "March", "C", true},
    {"NothingSet", {}, "March", "C", true},
    // Not in the C library: Qt's names for the same language.
    {"NotInstalledQtKnowsIt", {{"LANG", "da_GL.UTF-8"}}, "marts", "da_GL.UTF-8", false, "da_DK.UTF-8"},
    {"NotInstalledLatinScriptFromModifier", {{"LC_TIME", "sr_BA.UTF-8@latin"}}, "mart", "sr_BA.UTF-8@latin", false,
     "sr_RS.UTF-8@latin"},
    // Not in the C library, and Qt has only "M03" and the like.
    {"NotInstalledQtHasPlaceholders", {{"LANG", "co_FR.UTF-8"}}, "March", "co_FR.UTF-8", false},
    {"KnownNowhere", {{"LC_TIME", "xx_NOWHERE.UTF-8"}, {"LANG", "cs_CZ.UTF-8"}}, "March", "xx_NOWHERE.UTF-8", false},
};

void PrintTo(const Environment& environment, std::ostream* out)
{
    *out << environment.name;
}

void setEnvironment(const Environment& environment)
{
    for (const char* variable : {"LC_ALL", "LC_TIME", "LC_MESSAGES", "LC_CTYPE", "LANG", "LANGUAGE"})
        ::unsetenv(variable);
    for (const auto& [variable, value] : environment.variables)
        ::setenv(variable, value, 1);
}

bool cLibraryHas(const char* localeName)
{
    locale_t locale = newlocale(LC_TIME_MASK, localeName, static_cast<locale_t>(0));
    if (locale == static_cast<locale_t>(0))
        return false;
    freelocale(locale);
    return true;
}


std::vector<std::string> outputLines(const std::string& out)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(out.substr(start, end - start));
    return lines;
}

// `date +%OB` for the 15th of every month of 2016, in UTF-8.
std::vector<std::string> dateMonthNames(const char* codeset)
{
    const std::string command = std::string("for m in 01 02 03 04 05 06 07 08 09 10 11 12; do "
                                            "date -d 2016-$m-15 +%OB; done | iconv -f ")
                              + codeset + " -t UTF-8";
    return outputLines(commandOutput(command));
}

class UserMonthNames : public ::testing::TestWithParam<Environment> {
protected:
    void TearDown() override
    {
        setEnvironment({});
        fillLongMonthNames({});
    }
};

TEST_P(UserMonthNames, AreThePlatformsNamesForTheDateLocale)
{
    const Environment& environment = GetParam();
    if (environment.installed && !cLibraryHas(environment.timeLocale))
        GTEST_SKIP() << environment.timeLocale << " is not installed (scripts/install-deps installs locales-all)";
    if (!environment.installed) {
        ASSERT_FALSE(cLibraryHas(environment.timeLocale)) << "the case needs a locale the C library lacks";
    }

    setEnvironment(environment);
    fillMonthNamesFromUserLocale();
    EXPECT_EQ(longMonthName(3), environment.march);
    EXPECT_EQ(datedFolderPath(CalendarDate{2016, 3, 5}), std::string("Rok 2016/") + environment.march + " 2016/05.3.2016");

    if (environment.dateLocale != nullptr || environment.installed) {
        if (environment.dateLocale != nullptr) {
            if (!cLibraryHas(environment.dateLocale))
                GTEST_SKIP() << environment.dateLocale << " is not installed";
            setEnvironment({"", {{"LC_ALL", environment.dateLocale}}, "", "", true});
        }
        const std::vector<std::string> expected = dateMonthNames(environment.dateCodeset);
        ASSERT_EQ(expected.size(), 12u);
        for (int month = 1; month <= 12; ++month)
            EXPECT_EQ(longMonthName(month), expected[static_cast<std::size_t>(month - 1)]) << "month " << month;
    }
}

INSTANTIATE_TEST_SUITE_P(Environments, UserMonthNames, ::testing::ValuesIn(kEnvironments),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(UserMonthNames, QtReallyHasOnlyPlaceholdersForTheCorsicanCase)
{
    // Otherwise the case above would not show that placeholders are refused.
    EXPECT_EQ(QLocale(QLocale::Corsican, QLocale::France).standaloneMonthName(3, QLocale::LongFormat), "M03");
}

TEST(UserMonthNames, EveryInstalledLocaleNamesEachMonthWithOneFolderName)
{
    // Sardinian names four months with a "/" in them ("Argiolas/Trìulas");
    // `locale -a` lists it only in its Latin-1 form.
    std::vector<std::string> locales = outputLines(commandOutput("locale -a"));
    locales.push_back("sc_IT.UTF-8");
    if (!cLibraryHas("sc_IT.UTF-8"))
        GTEST_SKIP() << "sc_IT.UTF-8 is not installed (scripts/install-deps installs locales-all)";
    snimkovna::test::TempTree archive;
    for (const std::string& locale : locales) {
        SCOPED_TRACE(locale);
        setEnvironment({"", {{"LC_ALL", locale.c_str()}}, "", "", true});
        fillMonthNamesFromUserLocale();
        for (int month = 1; month <= 12; ++month) {
            const std::string& name = longMonthName(month);
            EXPECT_TRUE(!name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos
                        && name.find('\0') == std::string::npos)
                << "month " << month << ": \"" << name << "\"";
            // The real test of one component: the folder can be made right
            // under the archive folder, with no folder of its own above it.
            const std::string monthFolder = archive / datedTexts({2016, month, 15}).monthText;
            EXPECT_TRUE(::mkdir(monthFolder.c_str(), 0700) == 0 || errno == EEXIST)
                << "month " << month << ": " << monthFolder << ": " << std::strerror(errno);
        }
    }
    setEnvironment({});
    fillLongMonthNames({});
}

TEST(UserMonthNames, TheCzechNamesAreTheNominativeForms)
{
    if (!cLibraryHas("cs_CZ.UTF-8"))
        GTEST_SKIP() << "cs_CZ.UTF-8 is not installed";
    setEnvironment({"", {{"LC_TIME", "cs_CZ.UTF-8"}}, "", "", true});
    fillMonthNamesFromUserLocale();
    // "leden", not the "ledna" of a written date.
    const char* czech[] = {"leden", "únor", "březen", "duben", "květen", "červen",
                           "červenec", "srpen", "září", "říjen", "listopad", "prosinec"};
    for (int month = 1; month <= 12; ++month)
        EXPECT_EQ(longMonthName(month), czech[month - 1]);
    setEnvironment({});
    fillLongMonthNames({});
}

}  // namespace
