// SPDX-License-Identifier: GPL-3.0-or-later
#include "TempTree.h"
#include "TestNames.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <dirent.h>
#include <ftw.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace snimkovna::test {

namespace {

// Gives each test a scratch folder and the small file helpers it fills and checks that folder
// with. A TempTree makes its uniquely named folder when constructed and deletes the whole tree
// when destroyed, so paths taken from it are good only while it lives. Helpers that change or
// inspect files throw through fail(), which puts the current errno into the message, while
// exists() and listTree() report what they find without throwing that way.
[[noreturn]] void fail(const std::string& what, const std::string& path)
{
    throw std::runtime_error(what + " " + path + ": " + std::strerror(errno));
}

// Returning 0 keeps nftw going, so an entry that cannot be removed does not stop the removal of
// the others.
int removeEntry(const char* path, const struct stat*, int, struct FTW*)
{
    ::remove(path);
    return 0;
}

void walk(const std::string& root, const std::string& relative, std::vector<std::string>& out)
{
    const std::string folder = relative.empty() ? root : root + "/" + relative;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return;
    while (const dirent* d = ::readdir(dir)) {
        const std::string name = d->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string rel = relative.empty() ? name : relative + "/" + name;
        // Zeroed first, so an entry whose lstat fails is listed as a plain file. A symbolic link
        // to a folder is also listed that way and not entered, which keeps link loops out of the
        // recursion.
        struct stat st {};
        ::lstat((root + "/" + rel).c_str(), &st);
        if (S_ISDIR(st.st_mode)) {
            out.push_back(rel + "/");
            walk(root, rel, out);
        } else {
            out.push_back(rel);
        }
    }
    ::closedir(dir);
}

}  // namespace

TempTree::TempTree(const std::string& parent)
{
    std::string base = parent;
    if (base.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        base = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    }
    // mkdtemp writes the name it chose over the X's in place, so the pattern must be a writable
    // string and afterwards holds the real path.
    std::string pattern = testFolderPattern(base, "test");
    if (::mkdtemp(pattern.data()) == nullptr)
        fail("mkdtemp", pattern);
    root_ = pattern;
}

TempTree::~TempTree()
{
    // Read-only folders would stop the removal of what they hold.
    ::nftw(root_.c_str(), [](const char* p, const struct stat* st, int type, struct FTW*) {
        // Removing an entry needs write permission on its folder, not on the entry itself, so only
        // folders are changed. FTW_PHYS keeps both passes from following links out of the tree.
        if (type == FTW_D)
            ::chmod(p, st->st_mode | S_IRWXU);
        return 0;
    }, 32, FTW_PHYS);
    ::nftw(root_.c_str(), removeEntry, 32, FTW_DEPTH | FTW_PHYS);
}

std::time_t localTime(int year, int month, int day, int hour, int minute, int second)
{
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // A negative value lets mktime work out whether summer time applies on that date.
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

void makeFolder(const std::string& path)
{
    if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST)
        fail("mkdir", path);
}

void writeFile(const std::string& path, const std::string& bytes)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        fail("open", path);
    if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        ::close(fd);
        fail("write", path);
    }
    ::close(fd);
}

void writeFile(const std::string& path, const std::string& bytes, std::time_t mtime)
{
    writeFile(path, bytes);
    // Set last, since writing would move the time to now.
    setMtime(path, mtime);
}

void setMtime(const std::string& path, std::time_t mtime, bool followLinks)
{
    const struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    if (::utimensat(AT_FDCWD, path.c_str(), times, followLinks ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
        fail("utimensat", path);
}

std::string readFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        fail("open", path);
    std::string bytes;
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        bytes.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return bytes;
}

bool exists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::time_t mtimeOf(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        fail("lstat", path);
    // Whole seconds of the link itself, whereas setMtime() follows links by default.
    return st.st_mtim.tv_sec;
}

unsigned modeOf(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        fail("lstat", path);
    return st.st_mode & 07777;
}

std::vector<std::string> listTree(const std::string& root)
{
    std::vector<std::string> out;
    walk(root, "", out);
    // Plain byte order: "a.txt" comes before "a/", as '.' sorts just below '/'.
    std::sort(out.begin(), out.end());
    return out;
}

std::string pictureBytes(std::size_t size, unsigned seed)
{
    std::string bytes(size, '\0');
    // The + 1 starts seed 0 at 1, since xorshift never leaves 0. From 1 the first round gives
    // 270369, whose low byte is 0x21.
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& c : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x & 0xFF);
    }
    if (size >= 2) {  // a JPEG's start-of-image marker, for good measure
        bytes[0] = static_cast<char>(0xFF);
        bytes[1] = static_cast<char>(0xD8);
    }
    return bytes;
}

std::string numberedPicture(int number)
{
    // Appended, not "p" + std::to_string(number): GCC 12 warns about that
    // (-Wrestrict, a false positive) once it is inlined at -O3.
    std::string name = "p";
    name += std::to_string(number);
    name += ".jpg";
    return name;
}

}  // namespace snimkovna::test
