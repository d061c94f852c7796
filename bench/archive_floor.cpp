// SPDX-License-Identifier: GPL-3.0-or-later
// The floor of the archive's side of a move across volumes: the archive
// disk's own work for the same bytes, and nothing else. Every *.jpg of
// SOURCE (kept in memory, a tmpfs) is written to ARCHIVE under its name,
// its space claimed first, and fsynced; then each copy's cached pages are dropped and it is read back
// from the disk in large requests, around the cache (O_DIRECT) where the
// file system allows, since the kernel's read-ahead alone keeps a disk busy
// with small ones. No hashing, no folders, no checks: whatever a move
// spends beyond max(this, reading the card) is overlap it has not found.
//
//   snimkovna-bench-archive-floor SOURCE ARCHIVE

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::size_t kBuffer = 1 << 20;
constexpr std::size_t kReadBack = 8 << 20;

bool copyOne(int sourceFd, int archiveFd, const char* name, std::vector<char>& buffer)
{
    const int in = ::openat(sourceFd, name, O_RDONLY | O_CLOEXEC);
    const int out = ::openat(archiveFd, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    bool ok = in >= 0 && out >= 0;
    // The space claimed at once, as the move claims it: a file system that
    // allocates as it goes would otherwise do more work here than there.
    struct stat st {};
    if (ok && ::fstat(in, &st) == 0 && st.st_size > 0)
        ::fallocate(out, 0, 0, st.st_size);
    while (ok) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        ok = ::write(out, buffer.data(), static_cast<std::size_t>(n)) == n;
    }
    ok = ok && ::fsync(out) == 0;
    // Clean now: its pages may go, so that the cache holds only what is in flight.
    if (ok)
        ::posix_fadvise(out, 0, 0, POSIX_FADV_DONTNEED);
    if (in >= 0)
        ::close(in);
    if (out >= 0)
        ::close(out);
    return ok;
}

bool readBack(int archiveFd, const char* name, char* buffer)
{
    int fd = ::openat(archiveFd, name, O_RDONLY | O_CLOEXEC | O_DIRECT);
    if (fd < 0)
        fd = ::openat(archiveFd, name, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ssize_t n = 0;
    bool refused = false;
    while ((n = ::read(fd, buffer, kReadBack)) > 0) {
    }
    if (n < 0 && errno == EINVAL) {  // O_DIRECT accepted at open, refused at read (FUSE)
        refused = true;
        ::close(fd);
        fd = ::openat(archiveFd, name, O_RDONLY | O_CLOEXEC);
        while (fd >= 0 && (n = ::read(fd, buffer, kReadBack)) > 0) {
        }
    }
    if (fd >= 0)
        ::close(fd);
    return n == 0 && (fd >= 0 || !refused);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fputs("usage: snimkovna-bench-archive-floor SOURCE ARCHIVE\n", stderr);
        return 2;
    }
    const int sourceFd = ::open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int archiveFd = ::open(argv[2], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (sourceFd < 0 || archiveFd < 0) {
        std::perror("open");
        return 2;
    }
    std::vector<std::string> names;
    DIR* dir = ::fdopendir(::dup(sourceFd));
    while (const dirent* d = ::readdir(dir))
        if (::fnmatch("*.jpg", d->d_name, FNM_CASEFOLD) == 0)
            names.emplace_back(d->d_name);
    ::closedir(dir);

    std::vector<char> buffer(kBuffer);
    int failed = 0;
    for (const std::string& name : names)
        failed += copyOne(sourceFd, archiveFd, name.c_str(), buffer) ? 0 : 1;
    if (::fsync(archiveFd) != 0)
        ++failed;
    char* direct = static_cast<char*>(std::aligned_alloc(4096, kReadBack));
    for (const std::string& name : names)
        failed += readBack(archiveFd, name.c_str(), direct) ? 0 : 1;
    std::free(direct);
    return failed == 0 ? 0 : 1;
}
