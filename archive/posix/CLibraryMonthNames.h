// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The month names the platform's own date formatting uses (`date +%OB`, the
// file manager): the C library's stand-alone names of the locale of the date
// category.

#include <array>
#include <string>

namespace snimkovna {

// The locale name the C library takes for dates: LC_ALL, else LC_TIME, else
// LANG, the first that is set and not empty; "C" when none is.
std::string timeLocaleName();

// Read once, when made. Gives nothing at all where the C library has no data
// for that locale (not installed, or no such locale).
class CLibraryMonthNames {
public:
    CLibraryMonthNames();
    // The stand-alone (nominative) long name of month 1..12 in UTF-8; the
    // empty string where there is none.
    std::string longMonthName(int month) const;

private:
    std::array<std::string, 12> names_;
};

}  // namespace snimkovna
