// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A file's last-write time as the 32-bit packed local date-time a directory
// entry carries (FAT layout: the date in the high half, the time in the low
// half, two-second steps). The core decodes it (PackedDateTime.h).

#include <cstdint>
#include <ctime>
#include <optional>

namespace snimkovna {

// Packs a broken-down local time; nothing for a year outside 1980..2107.
std::optional<std::int32_t> packDateTime(const std::tm& local);

// The last-write time of an entry, in local time, packed.
std::optional<std::int32_t> packFileTime(std::time_t seconds);

}  // namespace snimkovna
