// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one place both programs fill the month names from.

namespace snimkovna {

// Fills the long month names from the locale of the date category: the C
// library's names, as `date +%OB` and the file manager show them; where the
// C library has no data for that locale, Qt's names for it; English for
// every month neither names.
void fillMonthNamesFromUserLocale();

}  // namespace snimkovna
