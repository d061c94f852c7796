// SPDX-License-Identifier: GPL-3.0-or-later
// A memory card in a card reader, for the benchmarks: a FUSE passthrough of
// a folder that serves file contents at a strict byte rate.
//
//   snimkovna-bench-card --rate=BYTES_PER_SECOND [--no-kernel-cache] [--write-rate=BYTES_PER_SECOND]
//                        [--request-cost=SECONDS] [--open-cost=SECONDS] [--flush]
//                        [--entry-timeout=SECONDS] [--attr-timeout=SECONDS]
//                        BACKING MOUNTPOINT [FUSE options]
//
// The reader is one channel: every read waits until the channel is free
// (max(now, next_free)) and then for its own bytes / rate, whichever thread
// asks. Idle time is not credited: a reader left waiting does not bank
// bandwidth to hand out in a burst later, so overlapping work with reading
// is the only way to gain against it. Listings, attributes and unlinks cost
// nothing unless --request-cost says otherwise; a card in a card reader
// spends little there compared with the pictures.
//
// Served as a kernel-mounted FAT card would behave: real inode numbers
// (use_ino), a removed file is gone at once even while open (hard_remove),
// and the page cache is kept across opens (kernel_cache), as the kernel's
// vfat and exfat keep it. Names and attributes are kept for an hour: a
// kernel card keeps them for good, while a FUSE lookup after a timed-out
// entry makes the kernel drop the file's cached pages. Only reading, listing and removing are offered;
// everything else answers "read-only file system".
//
// --no-kernel-cache: the page cache of a file is dropped at every open, as
// exfat-fuse, a phone through MTP/gvfs or sshfs do: what one open read is
// gone for the next.
//
// --request-cost=SECONDS, --open-cost=SECONDS: a card reached over a link
// that costs a round trip per request (a phone over MTP, a network share, a
// FUSE exFAT or a passthrough in Python): every request the kernel sends
// waits that long before it is served, an open that much more, alongside the
// other requests (a latency, not the channel). 0.00025 and 0.001 make a
// `cat` of one 256 KiB picture after another cost what it did through the
// Python passthrough measured for 5,000 such pictures (26.77 s against the
// bytes' 14.56 s at 90 MB/s: 2.4 ms a picture, for about six requests and
// one open).
//
// --flush: every close of a file sends a FLUSH that is answered, and pays
// the request cost, as a passthrough that implements flush does (a Python
// passthrough's flush calls fsync on its file). Without it the card has no
// flush: the kernel learns so at the first close and sends none after it.
//
// --entry-timeout=SECONDS, --attr-timeout=SECONDS: how long the kernel keeps
// names and attributes (an hour unless given; libfuse's own default is one
// second, and a lookup after the timeout costs a request again).
//
// --write-rate: an archive disk instead of a card (a USB 2 disk): writable,
// its writes queued on the same channel as its reads at their own rate.
// The kernel buffers writes (writeback cache) as it does for a disk, so a
// write returns at once and fsync waits for the channel. Offers what a move
// into an archive needs: folders, creating, writing, syncing, no-replace
// renames, links, times and modes.

#define FUSE_USE_VERSION 31
#include <fuse.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

int backingFd = -1;
double bytesPerSecond = 0;
double writeBytesPerSecond = 0;  // 0: a read-only card
bool keepKernelCache = true;
double requestCost = 0;  // seconds
double openCost = 0;
bool answerFlush = false;
double entryTimeout = 3600;
double attrTimeout = 3600;
std::mutex channelMutex;
Clock::time_point channelFreeAt{};

// Holds the caller for as long as the reader would take for bytes, queued
// behind every read already granted.
void waitForChannel(std::size_t bytes, double rate = bytesPerSecond)
{
    const auto cost = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(bytes) / rate));
    Clock::time_point done;
    {
        std::lock_guard<std::mutex> lock(channelMutex);
        const auto start = std::max(Clock::now(), channelFreeAt);
        channelFreeAt = start + cost;
        done = channelFreeAt;
    }
    std::this_thread::sleep_until(done);
}

// What the link costs every request before it is served.
void payRequest(double extra = 0)
{
    if (requestCost + extra > 0)
        std::this_thread::sleep_for(std::chrono::duration<double>(requestCost + extra));
}

// FUSE paths start with "/"; the backing folder is reached relative to its fd.
const char* relative(const char* path)
{
    return path[1] == '\0' ? "." : path + 1;
}

void* cardInit(fuse_conn_info* conn, fuse_config* cfg)
{
    cfg->use_ino = 1;
    cfg->hard_remove = 1;
    cfg->kernel_cache = keepKernelCache ? 1 : 0;
    if (writeBytesPerSecond > 0 && (conn->capable & FUSE_CAP_WRITEBACK_CACHE) != 0)
        conn->want |= FUSE_CAP_WRITEBACK_CACHE;
    cfg->entry_timeout = entryTimeout;
    cfg->attr_timeout = attrTimeout;
    return nullptr;
}

int cardGetattr(const char* path, struct stat* st, fuse_file_info* fi)
{
    payRequest();
    const int r = fi != nullptr ? ::fstat(static_cast<int>(fi->fh), st)
                                : ::fstatat(backingFd, relative(path), st, AT_SYMLINK_NOFOLLOW);
    return r == 0 ? 0 : -errno;
}

int cardReadlink(const char* path, char* buffer, size_t size)
{
    payRequest();
    const ssize_t n = ::readlinkat(backingFd, relative(path), buffer, size - 1);
    if (n < 0)
        return -errno;
    buffer[n] = '\0';
    return 0;
}

int cardReaddir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*,
                fuse_readdir_flags)
{
    payRequest();
    const int fd = ::openat(backingFd, relative(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        const int error = errno;
        ::close(fd);
        return -error;
    }
    while (const dirent* d = ::readdir(dir)) {
        struct stat st {};
        st.st_ino = d->d_ino;
        st.st_mode = static_cast<mode_t>(DTTOIF(d->d_type));
        if (fill(buffer, d->d_name, &st, 0, static_cast<fuse_fill_dir_flags>(0)) != 0)
            break;
    }
    ::closedir(dir);
    return 0;
}

int cardOpen(const char* path, fuse_file_info* fi)
{
    payRequest(openCost);
    if ((fi->flags & O_ACCMODE) != O_RDONLY && writeBytesPerSecond <= 0)
        return -EROFS;
    // The writeback cache may ask for a file opened write-only to be read.
    int flags = fi->flags & ~(O_CREAT | O_TRUNC | O_EXCL);
    if ((flags & O_ACCMODE) == O_WRONLY)
        flags = (flags & ~O_ACCMODE) | O_RDWR;
    const int fd = ::openat(backingFd, relative(path), flags);
    if (fd < 0)
        return -errno;
    fi->fh = static_cast<std::uint64_t>(fd);
    return 0;
}

int cardRead(const char*, char* buffer, size_t size, off_t offset, fuse_file_info* fi)
{
    payRequest();
    const ssize_t n = ::pread(static_cast<int>(fi->fh), buffer, size, offset);
    if (n < 0)
        return -errno;
    waitForChannel(static_cast<std::size_t>(n));
    return static_cast<int>(n);
}

int cardCreate(const char* path, mode_t mode, fuse_file_info* fi)
{
    payRequest(openCost);
    int flags = fi->flags;
    if ((flags & O_ACCMODE) == O_WRONLY)
        flags = (flags & ~O_ACCMODE) | O_RDWR;
    const int fd = ::openat(backingFd, relative(path), flags | O_CREAT, mode);
    if (fd < 0)
        return -errno;
    fi->fh = static_cast<std::uint64_t>(fd);
    return 0;
}

int cardWrite(const char*, const char* buffer, size_t size, off_t offset, fuse_file_info* fi)
{
    payRequest();
    const ssize_t n = ::pwrite(static_cast<int>(fi->fh), buffer, size, offset);
    if (n < 0)
        return -errno;
    waitForChannel(static_cast<std::size_t>(n), writeBytesPerSecond);
    return static_cast<int>(n);
}

// The channel already held every write until it was done: nothing is
// pending on this side. The backing tmpfs has nothing to flush either.
int cardFsync(const char*, int, fuse_file_info*)
{
    payRequest();
    return 0;
}

int cardMkdir(const char* path, mode_t mode)
{
    payRequest();
    return ::mkdirat(backingFd, relative(path), mode) == 0 ? 0 : -errno;
}

int cardRmdir(const char* path)
{
    payRequest();
    return ::unlinkat(backingFd, relative(path), AT_REMOVEDIR) == 0 ? 0 : -errno;
}

int cardRename(const char* from, const char* to, unsigned int flags)
{
    payRequest();
    return ::renameat2(backingFd, relative(from), backingFd, relative(to), flags) == 0 ? 0 : -errno;
}

int cardLink(const char* from, const char* to)
{
    payRequest();
    return ::linkat(backingFd, relative(from), backingFd, relative(to), 0) == 0 ? 0 : -errno;
}

int cardChmod(const char* path, mode_t mode, fuse_file_info* fi)
{
    payRequest();
    const int r = fi != nullptr ? ::fchmod(static_cast<int>(fi->fh), mode) : ::fchmodat(backingFd, relative(path), mode, 0);
    return r == 0 ? 0 : -errno;
}

int cardUtimens(const char* path, const struct timespec times[2], fuse_file_info* fi)
{
    payRequest();
    const int r = fi != nullptr ? ::futimens(static_cast<int>(fi->fh), times)
                                : ::utimensat(backingFd, relative(path), times, AT_SYMLINK_NOFOLLOW);
    return r == 0 ? 0 : -errno;
}

int cardTruncate(const char* path, off_t size, fuse_file_info* fi)
{
    payRequest();
    if (fi != nullptr)
        return ::ftruncate(static_cast<int>(fi->fh), size) == 0 ? 0 : -errno;
    const int fd = ::openat(backingFd, relative(path), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    const int r = ::ftruncate(fd, size);
    const int error = errno;
    ::close(fd);
    return r == 0 ? 0 : -error;
}

int cardFallocate(const char*, int mode, off_t offset, off_t length, fuse_file_info* fi)
{
    payRequest();
    return ::fallocate(static_cast<int>(fi->fh), mode, offset, length) == 0 ? 0 : -errno;
}

// Nothing is pending on this side: the FLUSH of a close costs its request.
int cardFlush(const char*, fuse_file_info*)
{
    payRequest();
    return 0;
}

int cardRelease(const char*, fuse_file_info* fi)
{
    payRequest();
    ::close(static_cast<int>(fi->fh));
    return 0;
}

int cardUnlink(const char* path)
{
    payRequest();
    return ::unlinkat(backingFd, relative(path), 0) == 0 ? 0 : -errno;
}

int cardStatfs(const char*, struct statvfs* st)
{
    payRequest();
    return ::fstatvfs(backingFd, st) == 0 ? 0 : -errno;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<char*> fuseArgs{argv[0]};
    const char* backing = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--rate=", 7) == 0)
            bytesPerSecond = std::strtod(argv[i] + 7, nullptr);
        else if (std::strncmp(argv[i], "--write-rate=", 13) == 0)
            writeBytesPerSecond = std::strtod(argv[i] + 13, nullptr);
        else if (std::strncmp(argv[i], "--request-cost=", 15) == 0)
            requestCost = std::strtod(argv[i] + 15, nullptr);
        else if (std::strncmp(argv[i], "--open-cost=", 12) == 0)
            openCost = std::strtod(argv[i] + 12, nullptr);
        else if (std::strcmp(argv[i], "--no-kernel-cache") == 0)
            keepKernelCache = false;
        else if (std::strcmp(argv[i], "--flush") == 0)
            answerFlush = true;
        else if (std::strncmp(argv[i], "--entry-timeout=", 16) == 0)
            entryTimeout = std::strtod(argv[i] + 16, nullptr);
        else if (std::strncmp(argv[i], "--attr-timeout=", 15) == 0)
            attrTimeout = std::strtod(argv[i] + 15, nullptr);
        else if (backing == nullptr && argv[i][0] != '-')
            backing = argv[i];
        else
            fuseArgs.push_back(argv[i]);
    }
    if (backing == nullptr || bytesPerSecond <= 0) {
        std::fputs("usage: snimkovna-bench-card --rate=BYTES_PER_SECOND [--no-kernel-cache]"
                   " [--write-rate=BYTES_PER_SECOND] [--request-cost=SECONDS] [--open-cost=SECONDS] [--flush]"
                   " [--entry-timeout=SECONDS] [--attr-timeout=SECONDS] BACKING MOUNTPOINT [FUSE options]\n",
                   stderr);
        return 2;
    }
    backingFd = ::open(backing, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (backingFd < 0) {
        std::perror(backing);
        return 1;
    }

    fuse_operations ops {};
    ops.init = cardInit;
    ops.getattr = cardGetattr;
    ops.readlink = cardReadlink;
    ops.readdir = cardReaddir;
    ops.open = cardOpen;
    ops.read = cardRead;
    ops.release = cardRelease;
    if (answerFlush)
        ops.flush = cardFlush;
    ops.unlink = cardUnlink;
    ops.statfs = cardStatfs;
    if (writeBytesPerSecond > 0) {
        ops.create = cardCreate;
        ops.write = cardWrite;
        ops.fsync = cardFsync;
        ops.mkdir = cardMkdir;
        ops.rmdir = cardRmdir;
        ops.rename = cardRename;
        ops.link = cardLink;
        ops.chmod = cardChmod;
        ops.utimens = cardUtimens;
        ops.truncate = cardTruncate;
        ops.fallocate = cardFallocate;
    }
    fuseArgs.push_back(nullptr);
    return fuse_main(static_cast<int>(fuseArgs.size() - 1), fuseArgs.data(), &ops, nullptr);
}
