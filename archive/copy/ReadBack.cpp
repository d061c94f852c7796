// SPDX-License-Identifier: GPL-3.0-or-later
// The copy read back from the archive's medium and compared with what was
// written: how a volume can be read past the cache, whether any page of a
// copy is still cached, the hash of what comes back, and the verdict.

#include "archive/copy/EntryMover.h"

#include "archive/base/CancelRequest.h"
#include "archive/card/CardPicture.h"
#include "archive/copy/ContentHash.h"
#include "archive/posix/FileIo.h"
#include "archive/copy/MoverBuffers.h"
#include "archive/copy/TemporaryCopy.h"
#include "archive/base/WaitingOn.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace snimkovna {

namespace {

enum class CachedPages { None, Some, NoMemory };

// Whether any of the copy's pages is in the page cache: with none, a read
// through it has to come from the disk. Dropping them is advice the kernel
// may decline (a page someone has mapped stays). Looked at a window at a
// time, so that a large copy needs no address space of its size; a window
// that cannot be mapped for want of memory is no answer at all, one that
// cannot be mapped otherwise counts as cached.
CachedPages cachedPages(int fd, std::uint64_t size)
{
    constexpr std::uint64_t kWindow = 8 << 20;
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    unsigned char resident[kWindow / 4096];
    if (page < 4096 || kWindow % page != 0)
        return CachedPages::Some;
    for (std::uint64_t at = 0; at < size; at += kWindow) {
        const auto length = static_cast<std::size_t>(std::min(kWindow, size - at));
        void* map = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(at));
        if (map == MAP_FAILED)
            return errno == ENOMEM || errno == EAGAIN ? CachedPages::NoMemory : CachedPages::Some;
        const std::size_t pages = (length + page - 1) / page;
        const bool none = ::mincore(map, length, resident) == 0
                       && std::none_of(resident, resident + pages, [](unsigned char r) { return (r & 1) != 0; });
        ::munmap(map, length);
        if (!none)
            return CachedPages::Some;
    }
    return CachedPages::None;
}

enum class ReadBack { Done, Failed, DirectRefused };

// Hashes the copy from its start. A direct read is one aligned request, and
// a short one is the end of the file: another read from an unaligned offset
// would be refused.
ReadBack hashFromStart(int fd, char* buffer, std::size_t size, bool direct, XXH64_hash_t& hash,
                       std::uint64_t& bytes)
{
    if (::lseek(fd, 0, SEEK_SET) != 0)
        return ReadBack::Failed;
    ContentHash state;
    bytes = 0;
    for (;;) {
        ssize_t got = 0;
        if (direct) {
            do
                got = ::read(fd, buffer, size);
            while (got < 0 && errno == EINTR);
        } else {
            got = readFull(fd, buffer, size);
        }
        if (got < 0)
            return direct && errno == EINVAL && bytes == 0 ? ReadBack::DirectRefused : ReadBack::Failed;
        if (got == 0)
            break;
        state.update(buffer, static_cast<std::size_t>(got));
        bytes += static_cast<std::uint64_t>(got);
        if (direct && static_cast<std::size_t>(got) % kDirectAlignment != 0)
            break;
    }
    hash = state.digest();
    return ReadBack::Done;
}

}  // namespace

EntryMover::ReadBackWay EntryMover::readBackWay(int dayFd, dev_t device)
{
    if (readBackKnownOn_ && *readBackKnownOn_ == device)
        return readBackWay_;
    struct statfs fs {};
    ReadBackWay way = ReadBackWay::FromTheMedium;
    if (::fstatfs(dayFd, &fs) == 0) {
        switch (static_cast<unsigned long>(fs.f_type)) {
        case TMPFS_MAGIC:
        case RAMFS_MAGIC:
            way = ReadBackWay::CacheIsTheMedium;
            break;
        // A FUSE program or a server keeps its own view of the disk, which
        // no O_DIRECT from here gets past.
        case FUSE_SUPER_MAGIC:
        case NFS_SUPER_MAGIC:
        case SMB_SUPER_MAGIC:
        case CIFS_SUPER_MAGIC:
        case SMB2_SUPER_MAGIC:
        case V9FS_MAGIC:
        case CEPH_SUPER_MAGIC:
        case AFS_FS_MAGIC:
        case CODA_SUPER_MAGIC:
            way = ReadBackWay::ThroughTheCache;
            break;
        default:
            break;
        }
    }
    readBackKnownOn_ = device;
    readBackWay_ = way;
    return way;
}

// Read back from the medium and compare: around the cache with O_DIRECT
// where the file system can; else through the cache once none of the copy's
// pages is left there, so that the read has to come from the disk. Where
// neither reaches the disk, the copy is still read through the file system,
// and the user is told.
// On the flusher's thread where copies overlap: it uses only its own
// buffers (directBuffer_, readBackBuffer_) and the way found before the copy.
MoveStep EntryMover::verifyFromTheMedium(TemporaryCopy& copy, ReadBackWay way, std::uint64_t hash,
                                         bool& throughCache)
{
    const int fd = copy.fd.get();
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    const int flags = ::fcntl(fd, F_GETFL) | O_NOATIME;
    // Around the cache wherever the file system allows it: the bytes then
    // come from the disk even where a page of the copy stayed cached, and
    // none of them is copied into the page cache and out again on the way,
    // which for a fast card and disk was most of the run's processor time.
    bool direct = false;
    // Through the cache, the copy counts as read from the disk only when
    // none of its pages is left there.
    const auto throughTheCache = [&]() -> MoveStep {
        const CachedPages cached = cachedPages(fd, copy.written);
        if (cached == CachedPages::NoMemory)
            return StayCause{StayReason::OutOfResources, ENOMEM};
        if (cached == CachedPages::Some)
            way = ReadBackWay::ThroughTheCache;
        return {};
    };
    if (way == ReadBackWay::FromTheMedium) {
        direct = directBuffer_ && ::fcntl(fd, F_SETFL, flags | O_DIRECT) == 0;
        if (!direct)
            if (const MoveStep why = throughTheCache())
                return why;
    }
    if (!direct)
        ::fcntl(fd, F_SETFL, flags);
    XXH64_hash_t actual = 0;
    std::uint64_t readBack = 0;
    ReadBack read = direct ? hashFromStart(fd, directBuffer_.get(), kDirectReadSize, true, actual, readBack)
                           : hashFromStart(fd, readBackBuffer_.get(), kBufferSize, false, actual, readBack);
    if (read == ReadBack::DirectRefused) {
        ::fcntl(fd, F_SETFL, flags);
        if (const MoveStep why = throughTheCache())
            return why;
        read = hashFromStart(fd, readBackBuffer_.get(), kBufferSize, false, actual, readBack);
    }
    if (read != ReadBack::Done) {
        const int error = errno;  // still that of the read
        // A stop asked for meanwhile is the reason: the disk may have
        // failed the read the stop cut short, and the picture stays as it was.
        if (cancelRequested())
            return StayCause{StayReason::Interrupted, error};
        return StayCause{archiveSideReason(error), error};
    }
    if (readBack != copy.written || actual != hash)
        return StayReason::VerifyFailed;
    throughCache = way == ReadBackWay::ThroughTheCache;
    return {};
}

// The card's picture read once more from its start, through the open file
// the copy was read from (still under its lease), and compared with what
// the copy was made of. Past the page cache where the card allows: around
// it with O_DIRECT, else with the picture's cached pages dropped first, so
// that a FUSE card's program is asked again. A card that gives other bytes
// (or another length) the second time gave at least one wrong read; which
// one is not known, so nothing is published and the picture stays.
MoveStep EntryMover::readCardAgain(const Picture& picture, std::uint64_t hash)
{
    const int fd = picture.fd.get();
    nowWaitingOn(Medium::Card);
    if (!directBuffer_)
        directBuffer_ = AlignedBuffer(kDirectAlignment, kDirectReadSize);
    const int flags = ::fcntl(fd, F_GETFL);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    const bool direct = directBuffer_ && ::fcntl(fd, F_SETFL, flags | O_DIRECT) == 0;
    XXH64_hash_t again = 0;
    std::uint64_t bytes = 0;
    ReadBack read = direct ? hashFromStart(fd, directBuffer_.get(), kDirectReadSize, true, again, bytes)
                           : hashFromStart(fd, verifyBuffer_.get(), kBufferSize, false, again, bytes);
    if (direct)
        ::fcntl(fd, F_SETFL, flags);
    if (read == ReadBack::DirectRefused) {
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        read = hashFromStart(fd, verifyBuffer_.get(), kBufferSize, false, again, bytes);
    }
    if (read != ReadBack::Done) {
        const int error = errno;  // still that of the read
        if (cancelRequested())
            return StayCause{StayReason::Interrupted, error};
        return StayCause{stayReasonForErrno(error), error};
    }
    // A writer since the first read explains a difference: its reason first.
    if (!picture.lease->intact())
        return StayReason::StillBeingWritten;
    if (bytes != static_cast<std::uint64_t>(picture.listed.st_size) || again != hash)
        return StayReason::CardUnstable;
    return {};
}

}  // namespace snimkovna
