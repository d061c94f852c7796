// SPDX-License-Identifier: GPL-3.0-or-later
// GoogleTest's main with the messages in the language the environment
// names, as the programs themselves take it: the cases compare the texts
// the user reads (CTest gives them a Czech LC_MESSAGES). Only LC_MESSAGES:
// the month names of the dated folders stay as each case sets them up.
#include <gtest/gtest.h>

#include <clocale>

int main(int argc, char** argv)
{
    std::setlocale(LC_MESSAGES, "");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
