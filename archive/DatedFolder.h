// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Names of the year, month and day folders a picture is filed under.

#include <string>
#include <vector>

namespace snimkovna {

struct CalendarDate {
    int year = 0;
    int month = 0;  // 1..12
    int day = 0;    // 1..31
};

struct DatedTexts {
    std::string yearText;   // "2012"
    std::string monthText;  // "březen 2012"
    std::string dayText;    // "05.3.2012"
};

DatedTexts datedTexts(const CalendarDate& date);

// The year, month and day folder's names, outermost first: "Rok 2012",
// "březen 2012", "05.3.2012". The one place that names them: the folders a
// run makes and the path it remembers its open day folder by must agree.
std::vector<std::string> datedFolderNames(const DatedTexts& texts);

// "Rok 2012/březen 2012/05.3.2012": relative, no separator at either end.
std::string datedFolderPath(const CalendarDate& date);
std::string datedFolderPath(const DatedTexts& texts);

}  // namespace snimkovna
