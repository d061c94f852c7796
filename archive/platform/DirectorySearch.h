// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Directory search in the shape the move run wants: a search record filled
// one entry at a time. The whole listing is taken when the search opens, so
// entries moved out of the folder meanwhile can never make it skip or repeat
// one (card file systems promise nothing for a listing that changes).

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace snimkovna {

// Entry attributes, as a search mask selects them.
enum : int {
    faReadOnly = 0x01,
    faHidden = 0x02,
    faSysFile = 0x04,
    faVolumeID = 0x08,
    faDirectory = 0x10,
    faArchive = 0x20,
    faAnyFile = 0x3F,
};

// Results of FindFirst/FindNext besides 0.
inline constexpr int kNoMoreFiles = -1;

struct SearchSnapshot;

struct TSearchRec {
    std::string Name;          // bytes as on disk, no folder part
    std::int32_t Time = 0;     // packed local last-write date-time; 0 if it cannot be packed
    bool TimePacked = false;   // false for a date outside 1980..2107
    int Attr = 0;
    struct stat Stat {};       // lstat of the entry, taken with the listing

    std::shared_ptr<SearchSnapshot> FindHandle;  // the open search, or none
};

// Case-insensitive (ASCII) match of a name against a pattern with "*" and "?".
bool matchesPattern(const std::string& name, const std::string& pattern);

// Lists folderFd (kept open by the caller) for names matching pattern.
// Returns 0 with the first entry in rec, kNoMoreFiles when nothing matches,
// or an errno value when the folder cannot be read at all.
int FindFirst(int folderFd, const std::string& pattern, int attr, TSearchRec& rec);

// 0 with the next entry; kNoMoreFiles at the end; an errno value where the
// listing broke off before its end (the entries before it are still reported).
int FindNext(TSearchRec& rec);

void FindClose(TSearchRec& rec);

// An entry that the open search has yet to report.
struct UpcomingEntry {
    std::string name;
    struct stat st {};
};

// The next entries, at most count of them, that FindNext will report, in
// that order; the search itself does not move on.
std::vector<UpcomingEntry> upcomingEntries(const TSearchRec& rec, std::size_t count);

// How many entries the open search holds in all, and their bytes.
std::size_t searchEntryCount(const TSearchRec& rec);
std::uint64_t searchByteCount(const TSearchRec& rec);

// Right after a successful FindFirst: orders the whole listing by packed
// date, keeping the listing order within a day, so that the pictures of one
// day folder are handled together; the record then holds the new first entry.
void sortSearchByDate(TSearchRec& rec);

}  // namespace snimkovna
