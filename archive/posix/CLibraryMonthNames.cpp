// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/posix/CLibraryMonthNames.h"

#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

namespace snimkovna {

namespace {

// A name the converter cannot take whole gives nothing rather than half.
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

std::string timeLocaleName()
{
    for (const char* variable : {"LC_ALL", "LC_TIME", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0')
            return value;
    }
    return "C";
}

CLibraryMonthNames::CLibraryMonthNames()
{
    // "" lets the C library resolve the environment itself, exactly as
    // setlocale(LC_TIME, "") would, modifiers such as "@latin" included.
    locale_t locale = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
    if (locale == static_cast<locale_t>(0))
        return;
    // The time data's own character set: LC_CTYPE is not loaded here.
    const char* codeset = nl_langinfo_l(_NL_TIME_CODESET, locale);
    for (int month = 1; month <= 12; ++month) {
        // ALTMON is the nominative form ("leden"), MON the genitive
        // ("ledna") in languages that tell the two apart.
        const char* name = nl_langinfo_l(static_cast<nl_item>(ALTMON_1 + month - 1), locale);
        if (name != nullptr && codeset != nullptr)
            names_[static_cast<std::size_t>(month - 1)] = toUtf8(name, codeset);
    }
    freelocale(locale);
}

std::string CLibraryMonthNames::longMonthName(int month) const
{
    if (month < 1 || month > 12)
        return {};
    return names_[static_cast<std::size_t>(month - 1)];
}

}  // namespace snimkovna
