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

// A month name must be one folder name whatever the locale says: a "/"
// (Sardinian "Argiolas/Trìulas") would make two folders of it, and NUL or a
// control character no archive file system stores (FAT and NTFS refuse
// them). Each becomes "-": plain ASCII that every file system and shell
// takes as it is, and already the joiner of many languages' month names.
// A name with nothing of its own left ("", ".", "..") is no name.
std::string asFolderName(std::string name)
{
    for (char& c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || byte < 0x20 || byte == 0x7F)
            c = '-';
    }
    if (name == "." || name == "..")
        name.clear();
    return name;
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
            name = asFolderName(source->longMonthName(month));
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
