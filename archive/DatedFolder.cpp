// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/DatedFolder.h"

#include "archive/MonthNames.h"

#include <utility>

namespace snimkovna {

namespace {

// Decimal with ASCII digits only, zero-padded to a minimum width; never the
// locale's own digits or grouping.
void appendNumber(std::string& out, int value, int minWidth)
{
    char digits[16];
    int count = 0;
    unsigned v = value < 0 ? 0u : static_cast<unsigned>(value);
    do {
        digits[count++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0 && count < 16);
    for (int i = count; i < minWidth; ++i)
        out += '0';
    while (count > 0)
        out += digits[--count];
}

// A folder name may hold at most 255 bytes here; cut a longer text at a
// character boundary so the cut never leaves half a UTF-8 sequence.
void limitLength(std::string& text)
{
    constexpr std::size_t kMaxNameBytes = 255;
    if (text.size() <= kMaxNameBytes)
        return;
    std::size_t cut = kMaxNameBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0u) == 0x80u)
        --cut;
    text.resize(cut);
}

}  // namespace

DatedTexts datedTexts(const CalendarDate& date)
{
    DatedTexts texts;
    appendNumber(texts.yearText, date.year, 4);

    texts.dayText.reserve(10);
    appendNumber(texts.dayText, date.day, 2);
    texts.dayText += '.';
    appendNumber(texts.dayText, date.month, 1);
    texts.dayText += '.';
    texts.dayText += texts.yearText;

    texts.monthText = longMonthName(date.month);
    texts.monthText += ' ';
    texts.monthText += texts.yearText;

    limitLength(texts.yearText);
    limitLength(texts.monthText);
    limitLength(texts.dayText);
    return texts;
}

std::vector<std::string> datedFolderNames(const DatedTexts& texts)
{
    std::string yearFolder = "Rok ";
    yearFolder += texts.yearText;
    return {std::move(yearFolder), texts.monthText, texts.dayText};
}

std::string datedFolderPath(const DatedTexts& texts)
{
    std::string folder;
    for (const std::string& name : datedFolderNames(texts)) {
        if (!folder.empty())
            folder += '/';
        folder += name;
    }
    return folder;
}

std::string datedFolderPath(const CalendarDate& date)
{
    return datedFolderPath(datedTexts(date));
}

}  // namespace snimkovna
