// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Names and paths as snimkovna-move prints them, for a terminal or a
// script: in the escape style of `ls -b`, but with blanks left as they are.
// A backslash is written "\\"; the control characters a C string can name
// are "\a" "\b" "\t" "\n" "\v" "\f" "\r"; every other control character
// (C0, DEL, C1) and every byte that is not part of a valid UTF-8 character
// is "\" and three octal digits per byte ("\033", "\377"). Everything else,
// any printable UTF-8 character, stays as it is. So a name prints as one
// line, sends the terminal no commands, and can be read back byte for byte.

#include <cstddef>
#include <string>
#include <string_view>

namespace snimkovna {

std::string printableText(std::string_view bytes);

// The length of the valid UTF-8 character at text[at] (no overlong form,
// no surrogate, nothing above U+10FFFF), its code point in codePoint; 0
// where none starts. at must be inside text.
std::size_t utf8CharacterLength(std::string_view text, std::size_t at, char32_t& codePoint);

// The start of printableText(bytes) up to maxCharacters characters, an
// escape counted by its length; cut only between two characters or
// escapes, and "…" added where something was cut off.
std::string printablePrefix(std::string_view bytes, std::size_t maxCharacters);

}  // namespace snimkovna
