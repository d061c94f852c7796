// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The 32-bit packed local date-time of a directory entry (FAT layout: the
// date in the high half, the time in the low half, two-second steps),
// decoded. The directory search packs it (posix/PackedFileTime.h).

#include "archive/DatedFolder.h"

#include <cstdint>
#include <stdexcept>

namespace snimkovna {

class DateConversionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct EntryDateTime {
    CalendarDate date;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// Throws DateConversionError "Invalid argument to date encode" for an impossible
// date, then "Invalid argument to time encode" for an impossible time.
EntryDateTime decodePackedDateTime(std::int32_t packed);

}  // namespace snimkovna
