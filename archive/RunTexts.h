// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a run says: its notices and notes in the user's language, and the
// closing notice composed from a run's report.

#include <cstddef>
#include <string>

namespace snimkovna {

struct MoveReport;

// How the closing notice names the entries that stayed: a few, chosen so
// that every reason shows, or every one of them in the order handled.
enum class StayerList { Capped, Complete };

// Whether the count of moved and stayed pictures closes every notice or
// only one where something stayed.
enum class CountLine { WhenSomethingStayed, Always };

// The closing notice's text for a finished (or interrupted) run.
std::string closingNoticeText(const MoveReport& report, StayerList list = StayerList::Capped,
                              CountLine count = CountLine::WhenSomethingStayed);

// A count of pictures: "1 picture", "3 pictures"; in Czech "1 snímek",
// "3 snímky", "12 snímků".
std::string picturesText(std::size_t count);

// "3× CR2": a count and what it counts, in the character set of the texts
// (a set without "×" gets "x").
std::string countedText(std::size_t count, const char* what);

// The notices and notes of a run, in the user's language.
const char* startNotice();
const char* closingNotice();
const char* interruptedNotice();
const char* dryRunStartNotice();
const char* dryRunClosingNotice();
// Why a run is refused while another one moves from the same card.
const char* cardInUseText();
const char* readyText();
// Said once when the archive disk failed to make a folder durable.
const char* archiveWriteErrorNote();
// Said once when the run stopped for want of memory or descriptors.
const char* outOfResourcesNote();
// Said once when some copy could be read back only through the system's
// cache (an archive disk through FUSE or over the network).
const char* cacheOnlyNote();
// Said first when pictures or videos stay on the card.
const char* doNotFormatNote();

}  // namespace snimkovna
