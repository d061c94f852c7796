// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The month names are the process's own table: a test that spells out the
// folders it expects fills it with the English names first, whatever another
// test filled it with.

#include "archive/MonthNames.h"

namespace snimkovna::test {

inline void useEnglishMonthNames()
{
    struct NoNames : MonthNameSource {
        std::string longMonthName(int) const override { return {}; }
    };
    fillLongMonthNames(NoNames());
}

}  // namespace snimkovna::test
