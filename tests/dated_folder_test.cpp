// SPDX-License-Identifier: GPL-3.0-or-later
// Folder names for a date, and the month names they are spelt with.

#include "archive/DatedFolder.h"
#include "archive/MonthNames.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

using namespace snimkovna;

namespace {

// Checks the year, month and day texts and the folder path built for a calendar date, along with
// the table of month names they use. FixedMonthNames serves names from a map. A test loads it
// through fillLongMonthNames(), then compares longMonthName(), datedTexts() and datedFolderPath()
// with literal strings. The loaded names outlive the call that set them, so each test fills the
// table before reading it, and the fixture puts the English names back afterwards.
class FixedMonthNames : public MonthNameSource {
public:
    explicit FixedMonthNames(std::map<int, std::string> names) : names_(std::move(names)) {}
    std::string longMonthName(int month) const override
    {
        // A month missing from the map yields an empty string, which fillLongMonthNames() takes as
        // no name, so an empty map stands for a locale without month names.
        const auto it = names_.find(month);
        return it == names_.end() ? std::string() : it->second;
    }

private:
    std::map<int, std::string> names_;
};

const std::map<int, std::string> kCzech = {
    {1, "leden"}, {2, "únor"},  {3, "březen"},  {4, "duben"},  {5, "květen"},    {6, "červen"},
    {7, "červenec"}, {8, "srpen"}, {9, "září"}, {10, "říjen"}, {11, "listopad"}, {12, "prosinec"},
};

class DatedFolderTest : public ::testing::Test {
protected:
    // GoogleTest runs this even after a failed assertion, so names from one test cannot reach the
    // next.
    void TearDown() override { fillLongMonthNames(FixedMonthNames({})); }
};

struct DateCase {
    CalendarDate date;
    const char* yearText;
    const char* monthText;
    const char* dayText;
};

TEST_F(DatedFolderTest, WritesTheThreeTextsOfADate)
{
    fillLongMonthNames(FixedMonthNames({}));
    // The day is padded to two digits and the year to four, but the month number is not padded: 5
    // March 2012 gives "05.3.2012", and year 999 gives "0999".
    const DateCase cases[] = {
        {{2012, 3, 5}, "2012", "March 2012", "05.3.2012"},
        {{1980, 1, 1}, "1980", "January 1980", "01.1.1980"},
        {{2107, 12, 31}, "2107", "December 2107", "31.12.2107"},
        {{2011, 9, 9}, "2011", "September 2011", "09.9.2011"},
        {{2011, 10, 10}, "2011", "October 2011", "10.10.2011"},
        {{2000, 2, 29}, "2000", "February 2000", "29.2.2000"},
        {{2012, 2, 29}, "2012", "February 2012", "29.2.2012"},
        {{2015, 6, 30}, "2015", "June 2015", "30.6.2015"},
        {{999, 7, 4}, "0999", "July 0999", "04.7.0999"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dayText);
        const DatedTexts texts = datedTexts(c.date);
        EXPECT_EQ(texts.yearText, c.yearText);
        EXPECT_EQ(texts.monthText, c.monthText);
        EXPECT_EQ(texts.dayText, c.dayText);
    }
    EXPECT_EQ(datedFolderPath(CalendarDate{2012, 3, 5}), "Rok 2012/March 2012/05.3.2012");
    EXPECT_EQ(datedFolderPath(CalendarDate{1980, 1, 1}), "Rok 1980/January 1980/01.1.1980");
}

TEST_F(DatedFolderTest, MonthNamesComeFromTheLocaleByteForByte)
{
    fillLongMonthNames(FixedMonthNames(kCzech));
    EXPECT_EQ(datedFolderPath(CalendarDate{2012, 3, 5}), "Rok 2012/březen 2012/05.3.2012");
    EXPECT_EQ(datedTexts({2020, 1, 15}).monthText, "leden 2020");
    EXPECT_EQ(datedTexts({2020, 12, 1}).monthText, "prosinec 2020");

    // Each month the locale leaves out falls back to English on its own.
    fillLongMonthNames(FixedMonthNames({{1, "LEDEN"}, {3, "März"}}));
    EXPECT_EQ(longMonthName(1), "LEDEN");
    EXPECT_EQ(longMonthName(2), "February");
    EXPECT_EQ(longMonthName(3), "März");
    EXPECT_EQ(longMonthName(12), "December");
}

TEST_F(DatedFolderTest, RefillingSwitchesLaterTextsToTheNewNames)
{
    fillLongMonthNames(FixedMonthNames(kCzech));
    // Held as a string of its own, so the refill below cannot alter it.
    const std::string before = datedFolderPath(CalendarDate{2012, 3, 5});
    fillLongMonthNames(FixedMonthNames({}));
    const std::string after = datedFolderPath(CalendarDate{2012, 3, 5});
    EXPECT_EQ(before, "Rok 2012/březen 2012/05.3.2012");
    EXPECT_EQ(after, "Rok 2012/March 2012/05.3.2012");
}

TEST_F(DatedFolderTest, AMonthNameIsAlwaysOneFolderName)
{
    using namespace std::string_literals;
    struct NameCase {
        // A std::string rather than a C string, because one row holds a NUL in the middle and
        // would otherwise end there.
        std::string fromLocale;
        const char* inTable;
    };
    // A slash, NUL or other control byte turns into one hyphen each, so the name cannot split the
    // path. Empty, "." and ".." are refused and give the English name, while "..." and ".hidden"
    // are ordinary names and stay.
    const NameCase cases[] = {
        {"Argiolas/Trìulas", "Argiolas-Trìulas"},  // sc_IT's July
        {"/", "-"},
        {"a\0b"s, "a-b"},
        {"line\nbreak\x1b[1m\x7f", "line-break-[1m-"},
        {"", "July"},
        {".", "July"},
        {"..", "July"},
        {"...", "..."},
        {".hidden", ".hidden"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.inTable);
        fillLongMonthNames(FixedMonthNames({{7, c.fromLocale}}));
        EXPECT_EQ(longMonthName(7), c.inTable);
        EXPECT_EQ(datedFolderPath(CalendarDate{2012, 7, 5}), std::string("Rok 2012/") + c.inTable + " 2012/05.7.2012");
    }

    // A name that is no name leaves the month to the next source.
    const FixedMonthNames dots({{7, ".."}});
    const FixedMonthNames sardinian({{7, "Argiolas/Trìulas"}});
    // Sources are asked in order: the first offers only "..", so the second one's name is used,
    // with its slash replaced.
    fillLongMonthNames({&dots, &sardinian});
    EXPECT_EQ(longMonthName(7), "Argiolas-Trìulas");
}

TEST_F(DatedFolderTest, AnOverlongMonthNameIsCutAtACharacterBoundary)
{
    // 200 letters of two bytes make 400 bytes, well over the 255 allowed for the text.
    std::string name;
    for (int i = 0; i < 200; ++i)
        name += "č";  // two bytes each
    fillLongMonthNames(FixedMonthNames({{5, name}}));
    const std::string monthText = datedTexts({2012, 5, 1}).monthText;
    EXPECT_LE(monthText.size(), 255u);
    // Whole letters alone give an even size, such as 127 letters in 254 bytes. The ending " 2012"
    // is five bytes, so whole letters followed by it would be odd.
    EXPECT_EQ(monthText.size() % 2, 0u);  // no half character left at the end
    EXPECT_EQ(monthText.substr(0, 4), "čč");
}

}  // namespace
