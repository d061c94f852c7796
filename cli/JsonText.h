// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Names and paths in snimkovna-move's JSON Lines. A JSON string holds
// Unicode text, a name on disk holds bytes: a field whose bytes are valid
// UTF-8 is that text; otherwise the field holds it with U+FFFD for every
// byte that is not part of a valid character (for display), and a sibling
// field, its name with "_base64" added, holds the exact bytes in base64
// (RFC 4648, with padding). Control characters are \u escapes, so a line
// is one line and sends a terminal no commands.

#include <string>
#include <string_view>

namespace snimkovna {

// The JSON string literal (with its quotes) of text, lossy where text is
// not UTF-8.
std::string jsonString(std::string_view text);

bool isUtf8(std::string_view bytes);

std::string base64(std::string_view bytes);

// `"key":"…"`, and `,"key_base64":"…"` after it where bytes are not UTF-8.
std::string jsonBytesField(std::string_view key, std::string_view bytes);

}  // namespace snimkovna
