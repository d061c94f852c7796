// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/PrintableText.h"

#include "archive/Catalogue.h"

namespace snimkovna {

// Decodes UTF-8 strictly, one character at a time, and writes names so that they print on one
// line. utf8CharacterLength returns 0 where no valid character begins, and codePoint then means
// nothing; at must lie inside the text. appendNext turns its answer into the character itself or
// into escapes and moves the position on. printableText repeats that to the end, while
// printablePrefix stops at a limit.
std::size_t utf8CharacterLength(std::string_view text, std::size_t at, char32_t& codePoint)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // range of the second byte
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        // Leads 0xC0 and 0xC1 are left out: they could only spell ASCII in two bytes.
        length = 2;
        codePoint = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        codePoint = lead & 0x0Fu;
        // A lower second byte would spell a character below U+0800, which has a shorter form.
        if (lead == 0xE0)
            low = 0xA0;
        // From 0xA0 on, the result would be a surrogate, U+D800 to U+DFFF, which is no character.
        if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        codePoint = lead & 0x07u;
        // Likewise, 0xF0 needs at least 0x90 to reach U+10000, and 0xF4 at most 0x8F to stay
        // within U+10FFFF.
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    // A character cut off by the end of the text is refused before the loop reads past it.
    if (at + length > text.size())
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char next = byte(i);
        if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF))
            return 0;
        // Each further byte adds six bits: 0xC3 0xAD gives 3, then 3 * 64 + 45 = 237, U+00ED.
        codePoint = (codePoint << 6) | (next & 0x3Fu);
    }
    return length;
}

namespace {

std::size_t characterLength(std::string_view text, std::size_t at, char32_t& codePoint)
{
    return utf8CharacterLength(text, at, codePoint);
}

void appendEscape(std::string& out, unsigned char byte)
{
    // The backslash is escaped too, or a name with a real "\n" in its spelling would look like one
    // with a newline.
    const char* named = nullptr;
    switch (byte) {
    case '\\': named = "\\\\"; break;
    case '\a': named = "\\a"; break;
    case '\b': named = "\\b"; break;
    case '\t': named = "\\t"; break;
    case '\n': named = "\\n"; break;
    case '\v': named = "\\v"; break;
    case '\f': named = "\\f"; break;
    case '\r': named = "\\r"; break;
    default: break;
    }
    if (named != nullptr) {
        out += named;
        return;
    }
    // Three octal digits each time, so a digit that follows in the name is not taken into the
    // escape. 0x1B becomes \033.
    out += '\\';
    out += static_cast<char>('0' + ((byte >> 6) & 7));
    out += static_cast<char>('0' + ((byte >> 3) & 7));
    out += static_cast<char>('0' + (byte & 7));
}

bool isControl(char32_t codePoint)
{
    return codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F);
}

// Appends the next character of text, printable or escaped, and steps past it.
void appendNext(std::string& out, std::string_view text, std::size_t& at)
{
    char32_t codePoint = 0;
    const std::size_t length = characterLength(text, at, codePoint);
    if (length == 0 || isControl(codePoint) || codePoint == '\\') {
        // Each byte of a control character is escaped: U+0085 is 0xC2 0x85 and becomes \302\205.
        // An invalid byte is escaped alone.
        for (std::size_t i = 0; i < (length == 0 ? 1 : length); ++i)
            appendEscape(out, static_cast<unsigned char>(text[at + i]));
        at += length == 0 ? 1 : length;
        return;
    }
    out.append(text.substr(at, length));
    at += length;
}

std::size_t characterCount(std::string_view utf8)
{
    std::size_t count = 0;
    // Counts the bytes that begin a character, so the input must be valid UTF-8, as appendNext
    // leaves it.
    for (char c : utf8)
        if ((static_cast<unsigned char>(c) & 0xC0u) != 0x80u)
            ++count;
    return count;
}

}  // namespace

std::string printableText(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();)
        appendNext(out, bytes, at);
    return out;
}

std::string printablePrefix(std::string_view bytes, std::size_t maxCharacters)
{
    std::string out;
    std::size_t shown = 0;
    for (std::size_t at = 0; at < bytes.size();) {
        // Built apart from out, so that an escape is shown whole or not at all.
        std::string next;
        appendNext(next, bytes, at);
        shown += characterCount(next);
        // The ellipsis is not counted in the limit. With a limit of 3, "ab" and a newline count 1,
        // 2, then 4, which gives "ab…".
        if (shown > maxCharacters) {
            out += inTextCharset("…");
            break;
        }
        out += next;
    }
    return out;
}

}  // namespace snimkovna
