// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/MonthNames.h"

namespace snimkovna {

const std::array<const char*, 12> kEnglishMonthNames = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December",
};

namespace {

std::array<std::string, 12>& table()
{
    static std::array<std::string, 12> names = [] {
        std::array<std::string, 12> english;
        for (std::size_t i = 0; i < english.size(); ++i)
            english[i] = kEnglishMonthNames[i];
        return english;
    }();
    return names;
}

}  // namespace

void fillLongMonthNames(const MonthNameSource& source)
{
    fillLongMonthNames({&source});
}

void fillLongMonthNames(std::initializer_list<const MonthNameSource*> sources)
{
    auto& names = table();
    for (int month = 1; month <= 12; ++month) {
        std::string name;
        for (const MonthNameSource* source : sources) {
            name = source->longMonthName(month);
            if (!name.empty())
                break;
        }
        names[static_cast<std::size_t>(month - 1)] =
            name.empty() ? std::string(kEnglishMonthNames[static_cast<std::size_t>(month - 1)]) : name;
    }
}

const std::string& longMonthName(int month)
{
    static const std::string none;
    if (month < 1 || month > 12)
        return none;
    return table()[static_cast<std::size_t>(month - 1)];
}

}  // namespace snimkovna
