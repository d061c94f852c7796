// SPDX-License-Identifier: GPL-3.0-or-later
// Month names as the programs fill them: from Qt's locale data, chosen by
// LC_ALL, then LC_TIME, then LANG. Qt reads the environment once per
// process, so CTest runs this once per environment, naming the March it
// expects.

#include "archive/DatedFolder.h"
#include "archive/MonthNames.h"
#include "ui/QtMonthNameSource.h"

#include <gtest/gtest.h>

using namespace snimkovna;

namespace {

std::string g_expectedMarch;

TEST(QtMonthNames, TheEnvironmentChoosesTheLocale)
{
    fillLongMonthNames(QtMonthNameSource());
    EXPECT_EQ(longMonthName(3), g_expectedMarch);
    if (g_expectedMarch == "březen") {
        // The standalone form, not the genitive "ledna" of a written date.
        const char* czech[] = {"leden", "únor", "březen", "duben", "květen", "červen",
                               "červenec", "srpen", "září", "říjen", "listopad", "prosinec"};
        for (int month = 1; month <= 12; ++month)
            EXPECT_EQ(longMonthName(month), czech[month - 1]);
        EXPECT_EQ(DatedFolder(CalendarDate{2012, 3, 5}), "Rok 2012/březen 2012/05.3.2012");
    }
}

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    g_expectedMarch = argc > 1 ? argv[1] : "";
    return RUN_ALL_TESTS();
}
