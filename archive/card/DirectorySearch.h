// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Directory search in the shape the move run wants: a directory entry filled
// one entry at a time. The whole listing is taken when the search opens, so
// entries moved out of the folder meanwhile can never make it skip or repeat
// one (card file systems promise nothing for a listing that changes).

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace snimkovna {

// Results of beginSearch/nextEntry besides 0.
inline constexpr int kNoMoreFiles = -1;

struct SearchSnapshot;
class PageCacheWarming;

// The entry a search reported last, and the open search that reports the next.
struct DirectoryEntry {
    std::string name;              // bytes as on disk, no folder part
    std::int32_t packedTime = 0;   // packed local last-write date-time; 0 if it cannot be packed
    bool hasPackedTime = false;    // false for a date outside 1980..2107
    struct stat st {};             // lstat of the entry, taken with the listing

    std::shared_ptr<SearchSnapshot> search;  // the open search, or none
};

// Case-insensitive (ASCII) match of a name against a pattern with "*" and "?".
bool matchesPattern(const std::string& name, const std::string& pattern);

// A name of the listing that the pattern did not match, with its type as
// the listing gave it (DT_REG, DT_DIR, ... or DT_UNKNOWN); no lstat taken.
struct UnmatchedName {
    std::string name;
    unsigned char type = 0;
};

// Lists folderFd (kept open by the caller) for names matching pattern,
// whatever their type: hidden entries and folders too. Returns 0 with the
// first entry in rec, kNoMoreFiles when nothing matches, or an errno value
// when the folder cannot be read at all. With unmatched given, the names
// the pattern left out are handed there from the same reading of the
// folder, so that a caller needing both lists it once.
int beginSearch(int folderFd, const std::string& pattern, DirectoryEntry& rec,
                std::vector<UnmatchedName>* unmatched = nullptr);

// Which names of a folder's whole listing a search takes: one flag for
// each name, in the listing's order.
using NameChoice = std::function<std::vector<bool>(const std::vector<UnmatchedName>& names)>;

// As above, with the names chosen from the whole listing at once (a name
// may be taken for what else the folder holds). With warming given, the
// regular files among them are read into the page cache while the rest are
// looked up (see PageCacheWarming.h); that reading ends before this returns.
int beginSearch(int folderFd, const NameChoice& choose, DirectoryEntry& rec,
                std::vector<UnmatchedName>* unmatched = nullptr, PageCacheWarming* warming = nullptr);

// 0 with the next entry; kNoMoreFiles at the end; an errno value where the
// listing broke off before its end (the entries before it are still reported).
int nextEntry(DirectoryEntry& rec);

void endSearch(DirectoryEntry& rec);

// An entry that the open search has yet to report.
struct UpcomingEntry {
    std::string name;
    struct stat st {};
};

// The next entries, at most count of them, that nextEntry will report, in
// that order; the search itself does not move on.
std::vector<UpcomingEntry> upcomingEntries(const DirectoryEntry& rec, std::size_t count);

// How many entries the open search holds in all, and their bytes.
std::size_t searchEntryCount(const DirectoryEntry& rec);
std::uint64_t searchByteCount(const DirectoryEntry& rec);

// Right after a successful beginSearch: orders the whole listing by packed
// date, keeping the listing order within a day, so that the pictures of one
// day folder are handled together; rec then holds the new first entry.
void sortSearchByDate(DirectoryEntry& rec);

// Where an entry belongs with others: a group's key (the same for each of
// them) and its rank within the group.
struct EntryGroup {
    std::string key;
    int rank = 0;
};

// Right after a successful beginSearch, before sortSearchByDate: every
// entry of a group takes the packed date-time of its group's entry of the
// lowest rank (the first listed among equals), where that one has one. Only
// the dating changes; each entry's lstat stays its own.
void dateByGroup(DirectoryEntry& rec, const std::function<EntryGroup(const std::string& name)>& groupOf);

}  // namespace snimkovna
