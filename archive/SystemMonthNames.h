// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The month names of the system's own date formatting (`date +%OB`, the
// file manager) as a source of the month table: the C library's stand-alone
// names of the locale of the date category, read by posix/.

#include "archive/MonthNames.h"
#include "archive/posix/CLibraryMonthNames.h"

#include <string>

namespace snimkovna {

// Read once, when made. Names no month at all where the C library has no
// data for that locale (not installed, or no such locale).
class SystemMonthNames : public MonthNameSource {
public:
    std::string longMonthName(int month) const override;

    // The name of the locale they are read from: LC_ALL, else LC_TIME, else
    // LANG, the first that is set and not empty; "C" when none is.
    static std::string localeName();

private:
    CLibraryMonthNames names_;
};

}  // namespace snimkovna
