// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Month names from Qt's own locale data, for a locale the C library has no
// data for (its locales not installed). Qt knows the stand-alone forms of
// most languages, but for some only placeholders ("M03"): those are no names.

#include "archive/MonthNames.h"

#include <array>
#include <string>

namespace snimkovna {

class QtMonthNames : public MonthNameSource {
public:
    // A POSIX locale name: language[_TERRITORY][.codeset][@modifier]. The
    // modifier may name a script ("sr_RS@latin"). A language Qt does not
    // know, or knows only in another script, gives nothing.
    explicit QtMonthNames(const std::string& localeName);
    std::string longMonthName(int month) const override;

private:
    std::array<std::string, 12> names_;
};

}  // namespace snimkovna
