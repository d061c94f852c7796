// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/platform/DirectorySearch.h"

#include "archive/PackedDateTime.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <optional>
#include <vector>

namespace snimkovna {

// Takes a folder's whole listing at once and then hands it out entry by entry. FindFirst reads and
// stats the names that match the pattern into a snapshot owned through the search record, and
// FindNext, upcomingEntries and sortSearchByDate work on that snapshot without touching the folder
// again. The attribute mask is applied when entries are reported, not when they are listed, so the
// snapshot can hold entries that the caller never sees.
struct SearchSnapshot {
    struct Entry {
        std::string name;
        struct stat st;
        std::optional<std::int32_t> packed;
    };
    std::vector<Entry> entries;
    // Index of the first entry not yet examined, so it is already past the one now in the record.
    std::size_t next = 0;
    int endResult = kNoMoreFiles;  // what FindNext says after the last entry
    int attr = faAnyFile;
};

namespace {

char lowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// On a mismatch the last star takes one more character and matching resumes behind it. "*.jpg"
// against "a.jpg.jpg" first matches the inner ".jpg", runs out of pattern with name left over, and
// backtracks until the star covers "a.jpg".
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
    // Stars left over match nothing, so "IMG*" accepts "IMG".
    while (*pattern == '*')
        ++pattern;
    return *pattern == '\0';
}

int attributesOf(const std::string& name, const struct stat& st)
{
    int attr = 0;
    if (S_ISDIR(st.st_mode))
        attr |= faDirectory;
    if (!name.empty() && name[0] == '.')
        attr |= faHidden;
    // Read-only means no write bit for owner, group or others: 0444 counts, 0644 does not.
    if ((st.st_mode & 0222) == 0)
        attr |= faReadOnly;
    if (S_ISREG(st.st_mode))
        attr |= faArchive;
    return attr;
}

void fill(TSearchRec& rec, const SearchSnapshot::Entry& entry)
{
    rec.Name = entry.name;
    rec.Stat = entry.st;
    rec.Attr = attributesOf(entry.name, entry.st);
    rec.TimePacked = entry.packed.has_value();
    rec.Time = entry.packed.value_or(0);
}

// An entry is left out when it has one of the special attributes that the
// mask does not ask for.
bool admitted(int entryAttr, int mask)
{
    // Read-only and archive are not in this set, so they never keep an entry out. A hidden folder
    // carries 0x12; a mask of faDirectory (0x10) leaves 0x02 over, and the entry is left out.
    constexpr int kSpecial = faHidden | faSysFile | faVolumeID | faDirectory;
    return (entryAttr & kSpecial & ~mask) == 0;
}

int advance(TSearchRec& rec)
{
    SearchSnapshot& snapshot = *rec.FindHandle;
    while (snapshot.next < snapshot.entries.size()) {
        const auto& entry = snapshot.entries[snapshot.next++];
        if (admitted(attributesOf(entry.name, entry.st), snapshot.attr)) {
            fill(rec, entry);
            return 0;
        }
    }
    // The position stays at the end, so further calls repeat this same result.
    return snapshot.endResult;
}

}  // namespace

bool matchesPattern(const std::string& name, const std::string& pattern)
{
    return matchFrom(name.c_str(), pattern.c_str());
}

int FindFirst(int folderFd, const std::string& pattern, int attr, TSearchRec& rec)
{
    FindClose(rec);
    // Opening "." gives a descriptor with its own read position, which closedir can close while
    // the caller's folderFd stays open.
    const int listFd = openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0)
        return errno;
    DIR* dir = fdopendir(listFd);
    if (dir == nullptr) {
        // Saved first, because close may overwrite errno. The descriptor is still ours to close
        // when fdopendir fails.
        const int error = errno;
        close(listFd);
        return error;
    }

    auto snapshot = std::make_shared<SearchSnapshot>();
    snapshot->attr = attr;
    for (;;) {
        // readdir returns null both at the end and on an error; only an errno cleared beforehand
        // tells them apart.
        errno = 0;
        const dirent* d = readdir(dir);
        if (d == nullptr) {
            if (errno != 0)
                snapshot->endResult = errno;
            break;
        }
        const std::string name = d->d_name;
        if (name == "." || name == ".." || !matchesPattern(name, pattern))
            continue;
        SearchSnapshot::Entry entry{name, {}, std::nullopt};
        if (fstatat(folderFd, d->d_name, &entry.st, AT_SYMLINK_NOFOLLOW) != 0) {
            // Gone since it was listed is no loss; anything else leaves a
            // picture unhandled, so the listing counts as broken off.
            if (errno != ENOENT)
                snapshot->endResult = errno;
            continue;
        }
        entry.packed = packFileTime(entry.st.st_mtim.tv_sec);
        snapshot->entries.push_back(std::move(entry));
    }
    closedir(dir);

    rec.FindHandle = std::move(snapshot);
    // If nothing is admitted and the listing broke off, this is the errno value, not kNoMoreFiles.
    const int result = advance(rec);
    if (result != 0)  // nothing to report: no search stays open
        FindClose(rec);
    return result;
}

int FindNext(TSearchRec& rec)
{
    if (!rec.FindHandle)
        return kNoMoreFiles;
    return advance(rec);
}

void FindClose(TSearchRec& rec)
{
    rec.FindHandle.reset();
}

std::vector<UpcomingEntry> upcomingEntries(const TSearchRec& rec, std::size_t count)
{
    std::vector<UpcomingEntry> upcoming;
    if (!rec.FindHandle)
        return upcoming;
    const SearchSnapshot& snapshot = *rec.FindHandle;
    for (std::size_t i = snapshot.next; i < snapshot.entries.size() && upcoming.size() < count; ++i) {
        const auto& entry = snapshot.entries[i];
        // The same filter as in advance, so the preview agrees with what FindNext will report.
        if (admitted(attributesOf(entry.name, entry.st), snapshot.attr))
            upcoming.push_back({entry.name, entry.st});
    }
    return upcoming;
}

// Counts entries the mask leaves out as well, and those already reported.
std::size_t searchEntryCount(const TSearchRec& rec)
{
    return rec.FindHandle ? rec.FindHandle->entries.size() : 0;
}

std::uint64_t searchByteCount(const TSearchRec& rec)
{
    std::uint64_t total = 0;
    if (rec.FindHandle)
        for (const auto& entry : rec.FindHandle->entries)
            total += S_ISREG(entry.st.st_mode) ? static_cast<std::uint64_t>(entry.st.st_size) : 0;
    return total;
}

void sortSearchByDate(TSearchRec& rec)
{
    if (!rec.FindHandle)
        return;
    auto& snapshot = *rec.FindHandle;
    // The shift drops the time half, leaving the day as key. The cast to unsigned keeps a value
    // with its top bit set from becoming negative and sorting first. Entries without a packed time
    // get 0 and come before the dated ones.
    const auto dayOf = [](const SearchSnapshot::Entry& e) {
        return e.packed ? static_cast<std::uint32_t>(*e.packed) >> 16 : 0u;
    };
    // Sorting small keys with their indexes means each entry is moved just once, into its final
    // place.
    std::vector<std::pair<std::uint32_t, std::size_t>> keys;
    keys.reserve(snapshot.entries.size());
    for (std::size_t i = 0; i < snapshot.entries.size(); ++i)
        keys.emplace_back(dayOf(snapshot.entries[i]), i);
    std::stable_sort(keys.begin(), keys.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<SearchSnapshot::Entry> sorted;
    sorted.reserve(snapshot.entries.size());
    for (const auto& key : keys)
        sorted.push_back(std::move(snapshot.entries[key.second]));
    snapshot.entries = std::move(sorted);
    // Starting over lets the entry FindFirst already reported come up again at its sorted place.
    snapshot.next = 0;
    advance(rec);
}

}  // namespace snimkovna
