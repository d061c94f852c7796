// SPDX-License-Identifier: GPL-3.0-or-later
// The packed local date-time of an entry: decoding and its errors, packing.

#include "archive/PackedDateTime.h"
#include "archive/posix/PackedFileTime.h"

#include <gtest/gtest.h>

using namespace snimkovna;

namespace {

// Checks the decoder and the packer of a 32-bit local date-time against each other and against
// hand-made values. The helper here shifts raw fields into place without any range check, so the
// tests can also build dates and times that do not exist. Valid values must decode field by field,
// invalid ones must throw with the message for the date or the time, and packing must refuse years
// outside 1980 to 2107.
std::int32_t pack(int year, int month, int day, int hour, int minute, int twoSeconds)
{
    const auto date = static_cast<std::uint32_t>(((year - 1980) << 9) | (month << 5) | day);
    const auto time = static_cast<std::uint32_t>((hour << 11) | (minute << 5) | twoSeconds);
    // From 2044 on the year offset reaches 64 and sets the top bit, so the 2107 case reaches the
    // decoder as a negative number.
    return static_cast<std::int32_t>((date << 16) | time);
}

TEST(PackedDateTime, DecodesValidValues)
{
    struct Case {
        std::int32_t packed;
        EntryDateTime expected;
    };
    // The last argument counts two-second steps: 15 decodes to second 30, and 29 to 58, the
    // highest.
    const Case cases[] = {
        {pack(2012, 3, 5, 10, 30, 15), {{2012, 3, 5}, 10, 30, 30}},
        {pack(1980, 1, 1, 0, 0, 0), {{1980, 1, 1}, 0, 0, 0}},
        {pack(2107, 12, 31, 23, 59, 29), {{2107, 12, 31}, 23, 59, 58}},
        {pack(2000, 2, 29, 12, 0, 0), {{2000, 2, 29}, 12, 0, 0}},
    };
    for (const auto& c : cases) {
        const EntryDateTime got = decodePackedDateTime(c.packed);
        EXPECT_EQ(got.date.year, c.expected.date.year);
        EXPECT_EQ(got.date.month, c.expected.date.month);
        EXPECT_EQ(got.date.day, c.expected.date.day);
        EXPECT_EQ(got.hour, c.expected.hour);
        EXPECT_EQ(got.minute, c.expected.minute);
        EXPECT_EQ(got.second, c.expected.second);
    }
}

TEST(PackedDateTime, InvalidValuesRaiseTheConvertErrors)
{
    const char* dateError = "Invalid argument to date encode";
    const char* timeError = "Invalid argument to time encode";
    struct Case {
        const char* what;
        std::int32_t packed;
        const char* message;
    };
    // Zero fails as a date because its month and day are both 0. 2100 divides by 100 but not by
    // 400, so unlike 2000 it has no 29 February.
    const Case cases[] = {
        {"zero", 0, dateError},
        {"month 0", pack(2012, 0, 5, 10, 0, 0), dateError},
        {"month 13", pack(2012, 13, 5, 10, 0, 0), dateError},
        {"day 0", pack(2012, 3, 0, 10, 0, 0), dateError},
        {"31 April", pack(2012, 4, 31, 10, 0, 0), dateError},
        {"29 February 1900-like 2100", pack(2100, 2, 29, 10, 0, 0), dateError},
        {"29 February 2011", pack(2011, 2, 29, 10, 0, 0), dateError},
        {"hour 24", pack(2012, 3, 5, 24, 0, 0), timeError},
        {"minute 60", pack(2012, 3, 5, 10, 60, 0), timeError},
        {"seconds field 30", pack(2012, 3, 5, 10, 0, 30), timeError},
        {"both wrong: date first", pack(2012, 13, 5, 24, 0, 0), dateError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            decodePackedDateTime(c.packed);
            ADD_FAILURE() << "no error";
        } catch (const DateConversionError& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

TEST(PackedDateTime, PacksOnlyTheYearsItCanHold)
{
    std::tm tm{};
    tm.tm_year = 2012 - 1900;
    tm.tm_mon = 2;
    tm.tm_mday = 5;
    tm.tm_hour = 23;
    tm.tm_min = 59;
    tm.tm_sec = 59;
    const auto packed = packDateTime(tm);
    ASSERT_TRUE(packed.has_value());
    const EntryDateTime back = decodePackedDateTime(*packed);
    EXPECT_EQ(back.date.day, 5);
    // Odd seconds are rounded down: 59 is stored as 29 steps and comes back as 58.
    EXPECT_EQ(back.second, 58);

    // Only the year changes, so the refusal can come from nothing else: 2108 would need offset
    // 128, one more than seven bits hold.
    for (int year : {1979, 2108, 1970, 2500}) {
        tm.tm_year = year - 1900;
        EXPECT_FALSE(packDateTime(tm).has_value()) << year;
    }
    for (int year : {1980, 2107}) {
        tm.tm_year = year - 1900;
        EXPECT_TRUE(packDateTime(tm).has_value()) << year;
    }
}

}  // namespace
