// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/posix/PackedFileTime.h"

namespace snimkovna {

// Turns a time into one integer of date and time bit fields. packFileTime converts to local time
// first, then leaves the range check and packing to packDateTime.
std::optional<std::int32_t> packDateTime(const std::tm& local)
{
    const int year = local.tm_year + 1900;
    if (year < 1980 || year > 2107)
        return std::nullopt;
    // A leap second (tm_sec 60) is folded into the last even second.
    const int second = local.tm_sec > 59 ? 59 : local.tm_sec;
    // The year offset has seven bits, 0..127, hence the limit of 2107. 15 March 2024 gives 44, 3
    // and 15, packed as 0x586F.
    const std::uint32_t datePart = (static_cast<std::uint32_t>(year - 1980) << 9)
                                 | (static_cast<std::uint32_t>(local.tm_mon + 1) << 5)
                                 | static_cast<std::uint32_t>(local.tm_mday);
    const std::uint32_t timePart = (static_cast<std::uint32_t>(local.tm_hour) << 11)
                                 | (static_cast<std::uint32_t>(local.tm_min) << 5)
                                 | static_cast<std::uint32_t>(second / 2);
    // From 2044 the year offset reaches 64 and sets bit 31, so the result is negative.
    return static_cast<std::int32_t>((datePart << 16) | timePart);
}

std::optional<std::int32_t> packFileTime(std::time_t seconds)
{
    std::tm local{};
    if (localtime_r(&seconds, &local) == nullptr)
        return std::nullopt;
    return packDateTime(local);
}

}  // namespace snimkovna
