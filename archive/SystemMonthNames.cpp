// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/SystemMonthNames.h"

namespace snimkovna {

// Forwards month lookups to names_, while the locale's name needs no object and comes from
// timeLocaleName().
std::string SystemMonthNames::longMonthName(int month) const
{
    return names_.longMonthName(month);
}

std::string SystemMonthNames::localeName()
{
    return timeLocaleName();
}

}  // namespace snimkovna
