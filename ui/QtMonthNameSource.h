// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Month names from Qt's own locale data, which carries the standalone
// (nominative) forms even where the C library has no locales generated.

#include "archive/MonthNames.h"

namespace snimkovna {

class QtMonthNameSource : public MonthNameSource {
public:
    std::string longMonthName(int month) const override;
};

}  // namespace snimkovna
