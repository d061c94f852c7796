// SPDX-License-Identifier: GPL-3.0-or-later
#include "locale/UserMonthNames.h"

#include "archive/SystemMonthNames.h"
#include "locale/QtMonthNames.h"

namespace snimkovna {

void fillMonthNamesFromUserLocale()
{
    const SystemMonthNames system;
    const QtMonthNames qt(SystemMonthNames::localeName());
    // Order is precedence: the C library first, Qt second. Both pointers refer to locals of this
    // call.
    fillLongMonthNames({&system, &qt});
}

}  // namespace snimkovna
