// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The process-wide table of long (nominative) month names that month folders
// are named with. Filled from the user's locale at start and again whenever
// the desktop says the locale changed.

#include <array>
#include <initializer_list>
#include <string>

namespace snimkovna {

class MonthNameSource {
public:
    virtual ~MonthNameSource() = default;
    // The standalone (nominative) long name of month 1..12 in UTF-8, or the
    // empty string when the locale supplies none for that month.
    virtual std::string longMonthName(int month) const = 0;
};

// Fills the table; each month the source leaves empty takes its English name.
// Every name in the table is one folder name: "/", NUL and control
// characters become "-", and "." or ".." counts as no name.
void fillLongMonthNames(const MonthNameSource& source);
// Each month from the first source that names it, else English.
void fillLongMonthNames(std::initializer_list<const MonthNameSource*> sources);

// Entry 1..12 of the table. Before the first fill it holds the English names.
const std::string& longMonthName(int month);

extern const std::array<const char*, 12> kEnglishMonthNames;

}  // namespace snimkovna
