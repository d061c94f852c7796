// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/card/CardNames.h"

#include <algorithm>

namespace snimkovna {

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

}  // namespace

char upperAscii(char c)
{
    // Only a to z change; bytes of UTF-8 letters pass through as they are, whatever the locale.
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool sameIgnoringCase(const std::string& a, const std::string& b)
{
    // The sizes are compared first because std::equal reads as many characters of b as a has.
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return upperAscii(x) == upperAscii(y); });
}

bool hiddenOrSystem(const std::string& name)
{
    return (!name.empty() && name.front() == '.') || sameIgnoringCase(name, "System Volume Information")
        || sameIgnoringCase(name, "$RECYCLE.BIN");
}

bool namesDcim(const std::string& name)
{
    return sameIgnoringCase(name, "DCIM");
}

std::string stemKey(const std::string& name)
{
    const std::size_t dot = name.rfind('.');
    // Only the last dot cuts: "img_1.jpg.xmp" gives "IMG_1.JPG", while ".nomedia" keeps its whole
    // name.
    std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    std::transform(stem.begin(), stem.end(), stem.begin(), upperAscii);
    return stem;
}

std::string fileKind(const std::string& name)
{
    const std::size_t dot = name.rfind('.');
    // A name ending in its only dot, such as "clip.", passes here and still gives an empty kind.
    if (dot == std::string::npos || dot == 0)
        return {};
    std::string kind = name.substr(dot + 1);
    std::transform(kind.begin(), kind.end(), kind.begin(), upperAscii);
    return kind;
}

bool naturallyBefore(const std::string& a, const std::string& b)
{
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            std::size_t iEnd = i;
            std::size_t jEnd = j;
            while (iEnd < a.size() && isDigit(a[iEnd]))
                ++iEnd;
            while (jEnd < b.size() && isDigit(b[jEnd]))
                ++jEnd;
            // By value: leading zeros aside, the longer run is the larger.
            std::size_t iSignificant = i;
            std::size_t jSignificant = j;
            // The last digit is always kept, so "000" counts as "0" and no run becomes empty.
            while (iSignificant + 1 < iEnd && a[iSignificant] == '0')
                ++iSignificant;
            while (jSignificant + 1 < jEnd && b[jSignificant] == '0')
                ++jSignificant;
            const std::size_t iLength = iEnd - iSignificant;
            const std::size_t jLength = jEnd - jSignificant;
            if (iLength != jLength)
                return iLength < jLength;
            // With equal lengths, text order is number order; nothing is converted, so a run of
            // any length cannot overflow.
            const int digits = a.compare(iSignificant, iLength, b, jSignificant, jLength);
            if (digits != 0)
                return digits < 0;
            // Equal runs may differ in length ("007" and "7"), so each index jumps to its own end.
            i = iEnd;
            j = jEnd;
            continue;
        }
        const char ca = upperAscii(a[i]);
        const char cb = upperAscii(b[j]);
        // Compared unsigned, so bytes above 127 sort after ASCII even where char is signed.
        if (ca != cb)
            return static_cast<unsigned char>(ca) < static_cast<unsigned char>(cb);
        ++i;
        ++j;
    }
    // The name that ran out first comes first: "DCIM" before "DCIM2".
    if (i < a.size() || j < b.size())
        return j < b.size();
    return a < b;  // equal but for case or leading zeros: any fixed order
}

}  // namespace snimkovna
