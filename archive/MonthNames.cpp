// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/MonthNames.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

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

std::string userTimeLocaleName()
{
    for (const char* variable : {"LC_ALL", "LC_TIME", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0')
            return value;
    }
    return "C";
}

std::string toUtf8(const char* text, const char* codeset)
{
    if (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "ANSI_X3.4-1968") == 0)
        return text;
    iconv_t converter = iconv_open("UTF-8", codeset);
    if (converter == reinterpret_cast<iconv_t>(-1))
        return {};
    std::string in = text;
    std::string out(in.size() * 4 + 4, '\0');
    char* inPtr = in.data();
    std::size_t inLeft = in.size();
    char* outPtr = out.data();
    std::size_t outLeft = out.size();
    const std::size_t result = iconv(converter, &inPtr, &inLeft, &outPtr, &outLeft);
    iconv_close(converter);
    if (result == static_cast<std::size_t>(-1))
        return {};
    out.resize(out.size() - outLeft);
    return out;
}

}  // namespace

std::string PosixMonthNameSource::longMonthName(int month) const
{
    if (month < 1 || month > 12)
        return {};
    const std::string name = userTimeLocaleName();
    if (name == "C" || name == "POSIX")
        return {};
    locale_t locale = newlocale(LC_TIME_MASK | LC_CTYPE_MASK, name.c_str(), static_cast<locale_t>(0));
    if (locale == static_cast<locale_t>(0))
        return {};
    // ALTMON is the nominative form ("leden"), MON the genitive ("ledna") in
    // languages that tell the two apart.
    const char* monthName = nl_langinfo_l(static_cast<nl_item>(ALTMON_1 + month - 1), locale);
    std::string result = monthName != nullptr ? toUtf8(monthName, nl_langinfo_l(CODESET, locale)) : "";
    freelocale(locale);
    return result;
}

void fillLongMonthNames(const MonthNameSource& source)
{
    auto& names = table();
    for (int month = 1; month <= 12; ++month) {
        const std::string name = source.longMonthName(month);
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
