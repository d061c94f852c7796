// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/JsonText.h"

#include "cli/PrintableText.h"

#include <cstdint>
#include <cstdio>

namespace snimkovna {

// Writes text and raw bytes as JSON strings that keep to one line. jsonString decodes one
// character at a time with utf8CharacterLength and puts U+FFFD where no valid character begins.
// jsonBytesField adds the exact bytes in base64 when isUtf8 finds such a place; both use the same
// decoder, so they agree on which names lose something.
std::string jsonString(std::string_view text)
{
    std::string out = "\"";
    out.reserve(text.size() + 2);
    for (std::size_t at = 0; at < text.size();) {
        char32_t codePoint = 0;
        const std::size_t length = utf8CharacterLength(text, at, codePoint);
        // Only one byte is skipped, so reading resumes at the next: "a", 0xFF, "b" gives a,
        // U+FFFD, b.
        if (length == 0) {
            out += "\xEF\xBF\xBD";  // U+FFFD for the byte
            ++at;
            continue;
        }
        if (codePoint == '"') {
            out += "\\\"";
        } else if (codePoint == '\\') {
            out += "\\\\";
        } else if (codePoint == '\n') {
            out += "\\n";
        } else if (codePoint == '\t') {
            out += "\\t";
        } else if (codePoint == '\r') {
            out += "\\r";
        } else if (codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F) || codePoint == 0x2028
                   || codePoint == 0x2029) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(codePoint));
            out += escape;
        } else {
            out.append(text.substr(at, length));
        }
        at += length;
    }
    out += '"';
    return out;
}

bool isUtf8(std::string_view bytes)
{
    // Empty input passes, so an empty name gets no base64 field.
    for (std::size_t at = 0; at < bytes.size();) {
        char32_t codePoint = 0;
        const std::size_t length = utf8CharacterLength(bytes, at, codePoint);
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}

std::string base64(std::string_view bytes)
{
    static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Three bytes make four digits, with a short last group rounded up: 4 bytes give (4 + 2) / 3 *
    // 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t left = bytes.size() - i;
        // The cast to unsigned char comes first, since a negative char would spread its sign over
        // the other bits. A lone "M" (77) gives the digits 19 and 16, so "TQ==".
        std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
        if (left > 1)
            group |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
        if (left > 2)
            group |= static_cast<unsigned char>(bytes[i + 2]);
        out += kDigits[(group >> 18) & 63];
        out += kDigits[(group >> 12) & 63];
        out += left > 1 ? kDigits[(group >> 6) & 63] : '=';
        out += left > 2 ? kDigits[group & 63] : '=';
    }
    return out;
}

std::string jsonBytesField(std::string_view key, std::string_view bytes)
{
    std::string field = jsonString(key);
    field += ':';
    field += jsonString(bytes);
    if (!isUtf8(bytes)) {
        field += ',';
        std::string sibling(key);
        sibling += "_base64";
        field += jsonString(sibling);
        field += ":\"";
        field += base64(bytes);
        field += '"';
    }
    return field;
}

}  // namespace snimkovna
