// SPDX-License-Identifier: GPL-3.0-or-later
#include "FaultSupport.h"

#include "EnglishMonthNames.h"

#include "archive/DatedFolder.h"
#include "archive/MonthNames.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

namespace faults {

namespace {

// Builds and judges the material of a fault case: pictures are generated from a seed, written to a
// source folder with fixed times, and, once a move has run, looked for again in the source and the
// archive. writePictures must come before checkPromise, because it reads back the stored times
// that the check compares with exactly. The check gathers violations as text and does not stop at
// the first one. The run helpers fill in the English month names before they start a move, and
// per-case counters live in one process-wide book that reports when it is destroyed.
std::string scratchParent()
{
    if (const char* dir = std::getenv("SNIMKOVNA_FAULT_SCRATCH"); dir != nullptr && *dir != '\0')
        return dir;
    if (const char* dir = std::getenv("TMPDIR"); dir != nullptr && *dir != '\0')
        return dir;
    return "/tmp";
}

bool readWhole(const std::string& path, std::string& out)
{
    // O_NOFOLLOW makes a symbolic link at the end of the path fail instead of reading its target,
    // and O_NONBLOCK keeps the open from hanging on a FIFO without a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    out.clear();
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            ::close(fd);
            return false;
        }
        if (n == 0)
            break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return true;
}

// A folder that cannot be opened gives an empty list, the same as an empty folder, so checkPromise
// finds no archived copy when the year folder was never made.
std::vector<std::string> namesIn(const std::string& dir)
{
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr)
        return names;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(d);
    return names;
}

bool isFolder(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string yearOf(std::time_t t)
{
    std::tm local {};
    ::localtime_r(&t, &local);
    return std::to_string(local.tm_year + 1900);
}

bool endsWith(const std::string& s, const std::string& tail)
{
    // The size test comes first: without it the unsigned subtraction would wrap for a short s, and
    // compare would throw on the position.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Checks one copy of a picture: a complete regular file with the same bytes
// and the same last-write time.
std::string judgeCopy(const std::string& path, const std::string& bytes, const struct timespec& mtime)
{
    struct stat st {};
    // lstat looks at the entry itself, so a link to a perfect copy is still reported as not a
    // regular file.
    if (::lstat(path.c_str(), &st) != 0)
        return "cannot be examined: " + std::string(std::strerror(errno));
    if (!S_ISREG(st.st_mode))
        return "is not a regular file";
    std::string content;
    if (!readWhole(path, content))
        return "cannot be read";
    // Sizes are compared before bytes so that a copy cut short is reported with both lengths.
    if (content.size() != bytes.size())
        return "has " + std::to_string(content.size()) + " bytes instead of " + std::to_string(bytes.size());
    if (content != bytes)
        return "has different bytes";
    if (st.st_mtim.tv_sec != mtime.tv_sec || st.st_mtim.tv_nsec != mtime.tv_nsec)
        return "has a different last-write time";
    // An empty text means the copy has no fault; callers test for that with empty().
    return {};
}

}  // namespace

Scratch::Scratch() : TempTree(scratchParent()) {}

std::unique_ptr<Tmpfs> makeArchive(const std::string& path, bool crossVolume)
{
    // A mount of its own makes a rename from the source fail, so the move has to copy. The size is
    // 64 MiB. A plain folder returns null, so the result may be dereferenced only when crossVolume
    // was true.
    if (crossVolume)
        return std::make_unique<Tmpfs>(path, 64ull << 20);
    ::mkdir(path.c_str(), 0755);
    return nullptr;
}

Picture makePicture(std::string name, std::size_t size, std::time_t when, unsigned long long seed,
                    long mtimeNsec)
{
    Picture p;
    p.name = std::move(name);
    p.bytes = randomBytes(size, seed);
    p.mtime = when;
    p.mtimeNsec = mtimeNsec;
    return p;
}

// The same size and seed give the same bytes on every run of a machine. 1003 bytes take 125 draws
// for the first 1000 and then one whole draw for each of the last three; size 0 draws nothing.
std::string randomBytes(std::size_t size, unsigned long long seed)
{
    std::mt19937_64 random(seed);
    std::string bytes(size, '\0');
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        const std::uint64_t v = random();
        std::memcpy(&bytes[i], &v, 8);
    }
    for (; i < size; ++i)
        bytes[i] = static_cast<char>(random());
    return bytes;
}

std::string yearFolderOf(std::time_t t)
{
    return "Rok " + yearOf(t);
}

std::string dayFolderOf(std::time_t t)
{
    std::tm local {};
    ::localtime_r(&t, &local);
    char text[32];
    // The day has two digits and the month is unpadded. tm_mon counts from 0 and tm_year from
    // 1900, so 5, 2 and 112 give "05.3.2012".
    std::snprintf(text, sizeof text, "%02d.%d.%d", local.tm_mday, local.tm_mon + 1, local.tm_year + 1900);
    return text;
}

// The text follows the process's month-name table, so that table must be filled before the call
// for the folder to match the one a run uses.
std::string libraryMonthFolder(std::time_t t)
{
    std::tm local {};
    ::localtime_r(&t, &local);
    return snimkovna::datedTexts({local.tm_year + 1900, local.tm_mon + 1, local.tm_mday}).monthText;
}

void writePictures(const std::string& source, const std::string& archive, std::vector<Picture>& pictures,
                   const std::function<std::string(std::time_t)>& monthFolder)
{
    for (Picture& p : pictures) {
        const std::string path = source + "/" + p.name;
        std::ofstream(path, std::ios::binary).write(p.bytes.data(), static_cast<std::streamsize>(p.bytes.size()));
        // Access time first, last-write time second. They are set only after the temporary stream
        // above has closed, since a later write would move the last-write time again.
        const struct timespec times[2] = {{p.mtime, p.mtimeNsec}, {p.mtime, p.mtimeNsec}};
        if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
            throw std::runtime_error("utimensat failed on " + path);
        struct stat st {};
        ::lstat(path.c_str(), &st);
        // The file system may keep coarser times than it was given, for example whole seconds
        // without mtimeNsec. The check compares exactly, so it needs the value that was really
        // kept.
        p.stored = st.st_mtim;
        if (p.clash) {
            const std::string day = archive + "/" + yearFolderOf(p.mtime) + "/" + monthFolder(p.mtime) + "/"
                                  + dayFolderOf(p.mtime);
            // Succeeds when the folder is already there, so several clashing pictures may share a
            // day.
            std::filesystem::create_directories(day);
            std::ofstream(day + "/" + p.name, std::ios::binary)
                .write(p.clashBytes.data(), static_cast<std::streamsize>(p.clashBytes.size()));
        }
    }
}

std::map<std::string, snimkovna::StayReason> stayedOf(const snimkovna::MoveReport& report)
{
    std::map<std::string, snimkovna::StayReason> stayed;
    // emplace keeps the first reason when a name is reported twice.
    for (const auto& s : report.stayed)
        stayed.emplace(s.name, s.reason);
    return stayed;
}

// Works in three passes: each picture at its expected paths, then a walk of the archive for
// anything else, then the source folder for strays. An empty violations list means the promise
// held.
PromiseResult checkPromise(const std::string& source, const std::string& archive,
                           const std::vector<Picture>& pictures, const PromiseOptions& options)
{
    PromiseResult result;
    // Picture name -> index, for telling pictures from strays in the archive.
    std::map<std::string, std::size_t> byName;
    // Picture names must be unique: a repeated name keeps only its last index, and the archive
    // walk would judge by that picture's date.
    for (std::size_t i = 0; i < pictures.size(); ++i)
        byName[pictures[i].name] = i;

    for (const Picture& p : pictures) {
        const std::string who = "picture " + describe(p.name) + ": ";
        bool inSource = false;
        bool inArchive = false;
        const std::string sourcePath = source + "/" + p.name;
        struct stat st {};
        if (::lstat(sourcePath.c_str(), &st) == 0) {
            inSource = true;
            if (const std::string fault = judgeCopy(sourcePath, p.bytes, p.stored); !fault.empty())
                result.violations.push_back(who + "the source copy " + fault);
        }
        const std::string yearDir = archive + "/" + yearFolderOf(p.mtime);
        // Appended: GCC 12 warns (-Wrestrict, a false positive) about
        // " " + yearOf(...) once it is inlined at -O3.
        std::string monthTail = " ";
        monthTail += yearOf(p.mtime);
        for (const std::string& month : namesIn(yearDir)) {
            // The leading space makes the year a whole word: "March 2012" matches " 2012" whatever
            // the month is called.
            if (!endsWith(month, monthTail))
                continue;
            const std::string path = yearDir + "/" + month + "/" + dayFolderOf(p.mtime) + "/" + p.name;
            if (::lstat(path.c_str(), &st) != 0)
                continue;
            if (p.clash) {
                // No earlier time is recorded for a clash file, so its own present time is passed
                // in and only kind, size and bytes are judged.
                if (const std::string fault = judgeCopy(path, p.clashBytes, st.st_mtim); !fault.empty())
                    result.violations.push_back(who + "the file that was already archived under its name " + fault);
                if (!inSource)
                    result.violations.push_back(who + "left the source although its name was taken");
                // The file here is not the picture, so it must not count as an archived copy.
                continue;
            }
            if (inArchive)
                result.violations.push_back(who + "is in two month folders");
            inArchive = true;
            if (const std::string fault = judgeCopy(path, p.bytes, p.stored); !fault.empty())
                result.violations.push_back(who + "the archived copy " + fault);
        }
        const Place place = inSource && inArchive ? Place::Both
                          : inSource              ? Place::Source
                          : inArchive             ? Place::Archive
                                                  : Place::Nowhere;
        // Only absence counts as lost. A damaged copy still gives a place, and its damage is
        // already among the violations.
        if (place == Place::Nowhere) {
            ++result.lost;
            result.violations.push_back(who + "LOST: neither in the source folder nor in its day folder");
        }
        result.places.push_back(place);
    }

    // Nothing but pictures in their day folders (and, where the file system
    // has no unnamed temporaries, our hidden temporary names).
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(archive, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        // Lexically: the archive may be reached through /proc/self/fd, and
        // a dated folder may be a link that must not be resolved.
        const std::filesystem::path relative = it->path().lexically_relative(archive);
        bool known = false;
        for (const std::string& o : options.otherArchiveEntries)
            known = known || relative.string() == o;
        if (known) {
            // The case checks these entries itself, so the walk does not go down into them.
            if (it->is_directory(error))
                it.disable_recursion_pending();
            continue;
        }
        // "Rok 2012/March 2012/05.3.2012/p.jpg" has four parts: folders belong at depths 1 to 3,
        // pictures at 4.
        const auto depth = std::distance(relative.begin(), relative.end());
        // A link to a folder is not accepted as a folder and goes on to the stray check below.
        if (it->is_directory(error) && !it->is_symlink(error)) {
            if (depth > 3)
                result.violations.push_back("archive: unexpected folder " + describe(relative.string()));
            continue;
        }
        const std::string name = it->path().filename().string();
        if (options.allowHiddenTemp && name.rfind(".snimkovna-", 0) == 0 && endsWith(name, ".part"))
            continue;
        const auto found = byName.find(name);
        bool placed = false;
        if (depth == 4 && found != byName.end()) {
            const Picture& p = pictures[found->second];
            auto part = relative.begin();
            const std::string year = (part++)->string();
            // The month part is skipped, since its name depends on the locale.
            ++part;
            const std::string day = (part++)->string();
            placed = year == yearFolderOf(p.mtime) && day == dayFolderOf(p.mtime);
        }
        if (!placed)
            result.violations.push_back("archive: stray entry " + describe(relative.string()));
    }
    if (error)
        result.violations.push_back("archive: cannot be walked: " + error.message());

    for (const std::string& name : namesIn(source)) {
        if (byName.count(name) != 0)
            continue;
        bool other = false;
        for (const std::string& o : options.otherSourceEntries)
            other = other || o == name;
        if (!other)
            result.violations.push_back("source: stray entry " + describe(name));
    }
    (void)isFolder;
    return result;
}

snimkovna::MoveReport runInProcess(FaultHost& host, ReadAheadOn readAhead)
{
    // The comma operator gives the static a value, so the names are filled in on the first call
    // only.
    static const bool filled = (snimkovna::test::useEnglishMonthNames(), true);
    (void)filled;
    snimkovna::RunOptions options;
    options.readAheadOnRunThread = readAhead == ReadAheadOn::RunThread;
    // A sweep tells the entry a fault hit by the entry at hand: the run's
    // own calls, its deletions too, are made while that entry is at hand.
    options.settleOnRunThread = true;
    return snimkovna::runMove(host, options);
}

snimkovna::MoveReport runAsShipped(FaultHost& host)
{
    static const bool filled = (snimkovna::test::useEnglishMonthNames(), true);
    (void)filled;
    return snimkovna::runMove(host, snimkovna::RunOptions{});
}

namespace {

struct FigureBook {
    std::map<std::string, Figures> cases;
    ~FigureBook()
    {
        const char* file = std::getenv("SNIMKOVNA_FAULT_FIGURES");
        // Append mode keeps the figures of earlier test processes. Without a usable file the lines
        // go to stdout alone.
        std::FILE* out = file != nullptr && *file != '\0' ? std::fopen(file, "a") : nullptr;
        for (const auto& [name, f] : cases) {
            char line[512];
            std::snprintf(line, sizeof line,
                          "figures %s: trials %llu, faults injected %llu, pictures checked %llu, "
                          "pictures lost %llu, left in both places %llu\n",
                          name.c_str(), f.trials, f.faults, f.picturesChecked, f.picturesLost, f.bothPlaces);
            std::fputs(line, stdout);
            if (out != nullptr)
                std::fputs(line, out);
        }
        if (out != nullptr)
            std::fclose(out);
    }
};

}  // namespace

Figures& figures(const std::string& caseName)
{
    static FigureBook book;
    // A new name starts with zeroed counters. Map references survive later insertions, so a caller
    // may keep the one returned.
    return book.cases[caseName];
}

std::string describe(const std::string& bytes)
{
    std::string out = "\"";
    // As unsigned char, bytes from 0x80 up compare as large values and print as two hex digits; a
    // signed char would be negative.
    for (const unsigned char c : bytes) {
        if (c == '\n')
            out += "\\n";
        else if (c < 0x20 || c >= 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else
            out += static_cast<char>(c);
    }
    // The opening quote counts: 79 plain characters stay whole, while 100 are cut to the quote and
    // 59 letters, followed by the original byte count.
    if (out.size() > 80)
        out = out.substr(0, 60) + "…(" + std::to_string(bytes.size()) + " bytes)";
    return out + "\"";
}

}  // namespace faults
