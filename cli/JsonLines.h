// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The objects of snimkovna-move's --json output, one line each (JSON
// Lines): one for each picture as it is handled, then the run's summary; or,
// for a run refused before it began, one refusal. Their fields and the
// reason codes are the program's interface to scripts, described in the
// manual page snimkovna-move(1): a field changed here changes it there.
// Texts are UTF-8 whatever the locale's character set; names and paths are
// written as cli/JsonText.h says.

#include <string>

namespace snimkovna {

struct EntryOutcome;
struct MoveReport;

// {"type":"picture",...}: the picture's name, folder, source and target (null
// where it has no dated folder), and its result; for one that stayed, the
// reason's code and text and the errno behind it (null where none failed).
// Ends with a newline.
std::string pictureJson(const EntryOutcome& entry);

// {"type":"summary",...}: the run's counts, what stays on the card by folder
// and kind, how the run ended, and the folders that could not be read or
// counted, each with its errno. Ends with a newline.
std::string summaryJson(const MoveReport& report);

// {"type":"refused",...}: the one object of a run refused before it began,
// with the refusal's code and text (UTF-8). Ends with a newline.
std::string refusalJson(const char* code, const char* text);

}  // namespace snimkovna
