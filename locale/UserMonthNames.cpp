// SPDX-License-Identifier: GPL-3.0-or-later
#include "locale/UserMonthNames.h"

#include "archive/platform/CLibraryMonthNames.h"
#include "locale/QtMonthNames.h"

namespace snimkovna {

void fillMonthNamesFromUserLocale()
{
    const CLibraryMonthNames platform;
    const QtMonthNames qt(timeLocaleName());
    fillLongMonthNames({&platform, &qt});
}

}  // namespace snimkovna
