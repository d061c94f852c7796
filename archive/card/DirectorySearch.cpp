// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/card/DirectorySearch.h"

#include "archive/card/PageCacheWarming.h"

#include "archive/posix/FolderListing.h"
#include "archive/posix/PackedFileTime.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <optional>
#include <vector>

namespace snimkovna {

// Takes a folder's whole listing into memory and then hands it out one entry at a time.
// searchFolder reads the names first, lets the caller's choice pick among them, takes an lstat of
// those picked and stores them in a SearchSnapshot, which the DirectoryEntry holds by shared
// pointer. advance copies the entry at next into the record, so copies of a DirectoryEntry share
// one position. sortSearchByDate and dateByGroup change the snapshot in place and start it over,
// which is why they belong before the first nextEntry call.
struct SearchSnapshot {
    struct Entry {
        std::string name;
        struct stat st;
        // Sorting and the reported packedTime go by this value, not by st: dateByGroup may have
        // replaced it with the date of another entry.
        std::optional<std::int32_t> packed;
    };
    std::vector<Entry> entries;
    std::size_t next = 0;
    int endResult = kNoMoreFiles;  // what nextEntry says after the last entry
};

namespace {

char lowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Only the latest star needs retrying, since a longer match for an earlier one could gain nothing.
// With "*.JP?" and "a.b.jpg", the first dot matches but "b" is not "J", so the pattern returns to
// just after the star and the name resumes one byte past the last try; the second dot then matches
// through to the end.
bool matchFrom(const char* name, const char* pattern)
{
    // Iterative wildcard match with one backtrack point, linear in practice.
    const char* starPattern = nullptr;
    const char* starName = nullptr;
    while (*name != '\0') {
        if (*pattern == '*') {
            starPattern = ++pattern;
            starName = name;
        } else if (*pattern == '?' || lowerAscii(*pattern) == lowerAscii(*name)) {
            ++pattern;
            ++name;
        } else if (starPattern != nullptr) {
            pattern = starPattern;
            name = ++starName;
        } else {
            return false;
        }
    }
    // The name is used up, so what is left of the pattern may only be stars, which match nothing:
    // "IMG*" takes "IMG".
    while (*pattern == '*')
        ++pattern;
    return *pattern == '\0';
}

void fill(DirectoryEntry& rec, const SearchSnapshot::Entry& entry)
{
    rec.name = entry.name;
    rec.st = entry.st;
    rec.hasPackedTime = entry.packed.has_value();
    rec.packedTime = entry.packed.value_or(0);
}

// At the end rec keeps the entry last reported, and further calls give the same endResult again.
int advance(DirectoryEntry& rec)
{
    SearchSnapshot& snapshot = *rec.search;
    if (snapshot.next == snapshot.entries.size())
        return snapshot.endResult;
    fill(rec, snapshot.entries[snapshot.next++]);
    return 0;
}

}  // namespace

bool matchesPattern(const std::string& name, const std::string& pattern)
{
    return matchFrom(name.c_str(), pattern.c_str());
}

int beginSearch(int folderFd, const std::string& pattern, DirectoryEntry& rec, std::vector<UnmatchedName>* unmatched)
{
    // The lambda may hold pattern by reference because the choice is made before this call
    // returns.
    return beginSearch(
        folderFd,
        [&pattern](const std::vector<UnmatchedName>& names) {
            std::vector<bool> taken;
            taken.reserve(names.size());
            for (const UnmatchedName& entry : names)
                taken.push_back(matchesPattern(entry.name, pattern));
            return taken;
        },
        rec, unmatched, nullptr);
}

namespace {
int searchFolder(int folderFd, const NameChoice& choose, DirectoryEntry& rec, std::vector<UnmatchedName>* unmatched,
                 PageCacheWarming* warming);
}

int beginSearch(int folderFd, const NameChoice& choose, DirectoryEntry& rec, std::vector<UnmatchedName>* unmatched,
                PageCacheWarming* warming)
{
    // Without memory for the listing, that is the reason it gives, as a
    // failed system call would: the run then stops for want of resources.
    try {
        return searchFolder(folderFd, choose, rec, unmatched, warming);
    } catch (const std::bad_alloc&) {
        // The memory can also run out while the first entry is copied into rec, when the search is
        // already attached; this drops it, so that a failure leaves no search open.
        endSearch(rec);
        return ENOMEM;
    }
}

namespace {

// beginSearch, which may run out of memory.
int searchFolder(int folderFd, const NameChoice& choose, DirectoryEntry& rec, std::vector<UnmatchedName>* unmatched,
                 PageCacheWarming* warming)
{
    // An earlier search is let go first, so a folder that cannot be opened leaves rec without one.
    endSearch(rec);
    const FolderListing listing = openFolderListing(folderFd);
    if (!listing)
        return errno;

    auto snapshot = std::make_shared<SearchSnapshot>();
    std::vector<UnmatchedName> names;
    for (;;) {
        // readdir returns null both at the end and on an error, and only errno tells them apart,
        // so it is cleared before each call. After an error the names already read are still used,
        // and the errno is reported behind them.
        errno = 0;
        const dirent* d = readdir(listing.get());
        if (d == nullptr) {
            if (errno != 0)
                snapshot->endResult = errno;
            break;
        }
        std::string name = d->d_name;
        if (name == "." || name == "..")
            continue;
        names.push_back({std::move(name), d->d_type});
    }
    const std::vector<bool> taken = choose(names);
    // The pictures looked up are read while the next are: the card answers
    // the lookups of a folder one at a time, and reads nothing meanwhile.
    // Ends, its readers joined, before the snapshot is handed over.
    FolderWarming reading(warming, folderFd);
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i].name;
        // A choice that returns fewer flags than there are names leaves the rest unmatched.
        if (i >= taken.size() || !taken[i]) {
            if (unmatched != nullptr)
                unmatched->push_back(std::move(names[i]));
            continue;
        }
        SearchSnapshot::Entry entry{name, {}, std::nullopt};
        // A failed lookup does not end the loop: the names after it are still looked up, and the
        // last errno kept here is what the search ends with.
        if (fstatat(folderFd, name.c_str(), &entry.st, AT_SYMLINK_NOFOLLOW) != 0) {
            // Gone since it was listed is no loss; anything else leaves a
            // picture unhandled, so the listing counts as broken off.
            if (errno != ENOENT)
                snapshot->endResult = errno;
            continue;
        }
        entry.packed = packFileTime(entry.st.st_mtim.tv_sec);
        reading.offer(name, entry.st);
        snapshot->entries.push_back(std::move(entry));
    }

    rec.search = std::move(snapshot);
    // With no entry to report, advance returns endResult, so a listing that broke off before
    // giving one yields its errno and not kNoMoreFiles.
    const int result = advance(rec);
    if (result != 0)  // nothing to report: no search stays open
        endSearch(rec);
    return result;
}

}  // namespace

int nextEntry(DirectoryEntry& rec)
{
    if (!rec.search)
        return kNoMoreFiles;
    return advance(rec);
}

void endSearch(DirectoryEntry& rec)
{
    rec.search.reset();
}

std::vector<UpcomingEntry> upcomingEntries(const DirectoryEntry& rec, std::size_t count)
{
    std::vector<UpcomingEntry> upcoming;
    if (!rec.search)
        return upcoming;
    const SearchSnapshot& snapshot = *rec.search;
    for (std::size_t i = snapshot.next; i < snapshot.entries.size() && upcoming.size() < count; ++i)
        upcoming.push_back({snapshot.entries[i].name, snapshot.entries[i].st});
    return upcoming;
}

std::size_t searchEntryCount(const DirectoryEntry& rec)
{
    return rec.search ? rec.search->entries.size() : 0;
}

std::uint64_t searchByteCount(const DirectoryEntry& rec)
{
    std::uint64_t total = 0;
    // Entries already reported count too; a folder or link adds 0, whatever size its lstat gives.
    if (rec.search)
        for (const auto& entry : rec.search->entries)
            total += S_ISREG(entry.st.st_mode) ? static_cast<std::uint64_t>(entry.st.st_size) : 0;
    return total;
}

void sortSearchByDate(DirectoryEntry& rec)
{
    if (!rec.search)
        return;
    auto& snapshot = *rec.search;
    // The date is the upper half of the packed value. The unsigned cast makes the shift bring in
    // zeros, so a value with its top bit set, such as 0x80000000, gives 32768 and not a negative
    // day that would sort first. Entries without a packed date get 0.
    const auto dayOf = [](const SearchSnapshot::Entry& e) {
        return e.packed ? static_cast<std::uint32_t>(*e.packed) >> 16 : 0u;
    };
    // Small pairs of day and index are sorted in place of whole entries. Days 5, 3, 5, 3 give the
    // index order 1, 3, 0, 2: the comparison looks at the day alone, and the stable sort keeps the
    // listing order within it.
    std::vector<std::pair<std::uint32_t, std::size_t>> keys;
    keys.reserve(snapshot.entries.size());
    for (std::size_t i = 0; i < snapshot.entries.size(); ++i)
        keys.emplace_back(dayOf(snapshot.entries[i]), i);
    std::stable_sort(keys.begin(), keys.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<SearchSnapshot::Entry> sorted;
    sorted.reserve(snapshot.entries.size());
    // Each index occurs once in keys, so no entry is moved from twice.
    for (const auto& key : keys)
        sorted.push_back(std::move(snapshot.entries[key.second]));
    snapshot.entries = std::move(sorted);
    // Positions from before the sort mean nothing now, so the search starts again, and entries
    // reported earlier would be reported once more.
    snapshot.next = 0;
    advance(rec);
}

void dateByGroup(DirectoryEntry& rec, const std::function<EntryGroup(const std::string& name)>& groupOf)
{
    if (!rec.search)
        return;
    auto& entries = rec.search->entries;
    struct Leader {
        int rank;
        std::optional<std::int32_t> packed;
    };
    // Two passes are needed because a group's leader may be listed after the entries that take its
    // date. The keys are kept by entry index, so groupOf is called once for each entry.
    std::map<std::string, Leader> leaders;
    std::vector<std::string> keys;
    keys.reserve(entries.size());
    for (const auto& entry : entries) {
        const EntryGroup group = groupOf(entry.name);
        keys.push_back(group.key);
        // An entry replaces the leader only with a strictly lower rank: of ranks 1, 0, 0 in
        // listing order, the second entry leads.
        auto [at, added] = leaders.try_emplace(group.key, Leader{group.rank, entry.packed});
        if (!added && group.rank < at->second.rank)
            at->second = Leader{group.rank, entry.packed};
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // The first pass entered each of these keys, so at() finds it. A leader without a date
        // leaves the entries of its group their own.
        const Leader& leader = leaders.at(keys[i]);
        if (leader.packed)
            entries[i].packed = leader.packed;
    }
    // rec still holds the first entry with its old date, so it is filled again from the start.
    rec.search->next = 0;
    advance(rec);
}

}  // namespace snimkovna
