// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/PackedDateTime.h"

namespace snimkovna {

namespace {

// Unpacks a directory entry's 32-bit date-time by shifts and masks and throws for a value that is
// no real date or time. The date is checked before the time is unpacked, so a value bad in both
// halves reports the date.
bool isLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(int year, int month)
{
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The four-bit month can also be 0 or 13 to 15; length 0 then makes every day fail the
    // caller's check.
    if (month < 1 || month > 12)
        return 0;
    return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

}  // namespace

EntryDateTime decodePackedDateTime(std::int32_t packed)
{
    // Unsigned, so the shift brings in zeros for years from 2044 on, which set the top bit.
    const auto bits = static_cast<std::uint32_t>(packed);
    const std::uint32_t datePart = bits >> 16;
    const std::uint32_t timePart = bits & 0xFFFFu;

    EntryDateTime result;
    result.date.year = static_cast<int>((datePart >> 9) & 0x7Fu) + 1980;
    result.date.month = static_cast<int>((datePart >> 5) & 0x0Fu);
    result.date.day = static_cast<int>(datePart & 0x1Fu);
    if (result.date.day < 1 || result.date.day > daysInMonth(result.date.year, result.date.month))
        throw DateConversionError("Invalid argument to date encode");

    result.hour = static_cast<int>((timePart >> 11) & 0x1Fu);
    result.minute = static_cast<int>((timePart >> 5) & 0x3Fu);
    result.second = static_cast<int>(timePart & 0x1Fu) * 2;
    // Five bits of two-second steps reach 62, so 60 and 62 must be refused here.
    if (result.hour > 23 || result.minute > 59 || result.second > 59)
        throw DateConversionError("Invalid argument to time encode");
    return result;
}

}  // namespace snimkovna
