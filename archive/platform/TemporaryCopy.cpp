// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/platform/EntryMover.h"

#include "archive/platform/CancelRequest.h"
#include "archive/platform/FileSizeLimit.h"
#include "archive/platform/FolderChain.h"
#include "archive/platform/PrefetchedBytes.h"
#include "archive/platform/ReadLease.h"
#include "archive/platform/SourceFile.h"
#include "archive/platform/UniqueFd.h"
#include "archive/platform/WaitingOn.h"

#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <string>
#include <sys/mman.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <vector>

namespace snimkovna {

namespace {

// Small enough to stay in the processor's cache between being read and being
// hashed: with 1 MiB the hash went back to memory for every byte (128 KiB
// moved 100 × 8 MiB about 10 % faster in measurements).
constexpr std::size_t kBufferSize = 128 << 10;

StayReason reasonForFailedSync(int error)
{
    return error == ENOSPC || error == EDQUOT ? StayReason::NoSpace : StayReason::IoError;
}

// A write side that fails with "no such file" lost its folder: that is an
// archive-side fault, not a vanished picture.
StayReason archiveSideReason(int error)
{
    return error == ENOENT ? StayReason::IoError : stayReasonForErrno(error);
}

// Safe in the archive, but the card's picture could not be deleted.
StayReason reasonForUndeleted(int error)
{
    if (error == EROFS)
        return StayReason::CardWriteProtected;
    return error == ENOENT ? StayReason::ArchivedCardCopyGone : StayReason::CopiedButNotDeleted;
}


// "No such file" from a rename names no side: when the picture is still
// there, it was the day folder that went away.
bool sourceStillThere(int sourceFd, const std::string& name)
{
    struct stat st {};
    return ::fstatat(sourceFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool sameTime(const struct timespec& a, const struct timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The status-change time counts too: an edit that puts the old last-write
// time back still moves it.
bool unchanged(const struct stat& listed, const struct stat& now)
{
    return sameFile(listed, now) && listed.st_size == now.st_size && sameTime(listed.st_mtim, now.st_mtim)
        && sameTime(listed.st_ctim, now.st_ctim);
}

// Whether the card's name no longer holds the listed picture: deleted, or
// moved away, by another program (another run on the same card).
bool goneFromCard(int sourceFd, const std::string& name, const struct stat& listed)
{
    struct stat st {};
    if (::fstatat(sourceFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    return !sameFile(listed, st);
}

// The reason for a picture that went from the card while this run was at it.
// A day folder that holds the very file, or one of its name, size and
// last-write time (what a copy by another run carries over), means it was
// moved by someone else, not lost.
StayReason reasonForGoneSource(int dayFd, const std::string& name, const struct stat& listed)
{
    struct stat target {};
    if (::fstatat(dayFd, name.c_str(), &target, AT_SYMLINK_NOFOLLOW) != 0)
        return StayReason::Vanished;
    if (sameFile(listed, target)
        || (S_ISREG(target.st_mode) && target.st_size == listed.st_size
            && target.st_mtim.tv_sec == listed.st_mtim.tv_sec && target.st_mtim.tv_nsec == listed.st_mtim.tv_nsec))
        return StayReason::MovedByAnotherProgram;
    return StayReason::Vanished;
}

// Whether the card's folder itself is gone: removed (no link left to it), or
// its file system unmounted, when its path then leads to another folder or
// nowhere, or answers no more.
bool folderUnreachable(int folderFd, const std::string& path)
{
    struct stat held {};
    if (::fstat(folderFd, &held) != 0 || held.st_nlink == 0)
        return true;
    struct stat named {};
    return !path.empty() && (::stat(path.c_str(), &named) != 0 || !sameFile(held, named));
}

// A failure to look at the card's picture: "no such file" there means it
// went away.
StayReason sourceReason(int error, int dayFd, const std::string& name, const struct stat& listed)
{
    return error == ENOENT ? reasonForGoneSource(dayFd, name, listed) : stayReasonForErrno(error);
}

constexpr std::string_view kTempPrefix = ".snimkovna-";
constexpr std::string_view kTempSuffix = ".part";

bool isDecimal(std::string_view digits, std::size_t mostDigits)
{
    if (digits.empty() || digits.size() > mostDigits || digits[0] == '0')
        return false;
    for (char c : digits)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// The process that made a hidden temporary name of ours, exactly
// ".snimkovna-PID-N.part"; 0 for any other name.
pid_t temporaryNameOwner(std::string_view name)
{
    if (name.size() <= kTempPrefix.size() + kTempSuffix.size() || name.substr(0, kTempPrefix.size()) != kTempPrefix
        || name.substr(name.size() - kTempSuffix.size()) != kTempSuffix)
        return 0;
    const std::string_view middle =
        name.substr(kTempPrefix.size(), name.size() - kTempPrefix.size() - kTempSuffix.size());
    const std::size_t dash = middle.find('-');
    if (dash == std::string_view::npos || !isDecimal(middle.substr(0, dash), 10)
        || !isDecimal(middle.substr(dash + 1), 20))
        return 0;
    const long long pid = std::stoll(std::string(middle.substr(0, dash)));
    return pid <= INT_MAX ? static_cast<pid_t>(pid) : 0;
}

// A run that was cut short leaves its hidden temporary copy behind. Only
// names of our own pattern whose process is gone are taken away: a live
// process, ours or another run's, may still be writing its copy.
void removeStaleTemporaries(int dayFd)
{
    const int fd = ::openat(dayFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return;
    }
    while (const struct dirent* entry = ::readdir(dir)) {
        const pid_t owner = temporaryNameOwner(entry->d_name);
        if (owner <= 0 || owner == ::getpid() || ::kill(owner, 0) == 0 || errno != ESRCH)
            continue;
        struct stat st {};
        if (::fstatat(dayFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            ::unlinkat(dayFd, entry->d_name, 0);
    }
    ::closedir(dir);
}

bool noSuchOperation(int error)
{
    return error == EINVAL || error == ENOSYS || error == ENOTSUP;
}

bool noHardLinks(int error)
{
    return error == EPERM || error == ENOTSUP || error == EMLINK || error == ENOSYS;
}

ssize_t readFull(int fd, char* buffer, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, buffer + done, size - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

bool writeFull(int fd, const char* buffer, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, buffer + done, size - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

int openForReading(int dirFd, const char* name)
{
    const int fd = openSourceFile(dirFd, name);
    if (fd >= 0) {
        const int flags = ::fcntl(fd, F_GETFL);
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    return fd;
}

// O_DIRECT wants whole blocks in memory and on disk; 4 KiB covers the
// logical block size of every disk the archive is likely to be on. Without
// the kernel's read-ahead, only large requests keep the disk busy: 128 KiB
// ones made the read-back, and so the move, much slower.
constexpr std::size_t kDirectAlignment = 4096;
constexpr std::size_t kDirectReadSize = 8 << 20;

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

// The running hash of a copy's bytes, freed with its scope.
class ContentHash {
public:
    ContentHash() : state_(XXH3_createState())
    {
        if (state_ == nullptr)
            throw std::bad_alloc();
        XXH3_64bits_reset(state_);
    }
    ~ContentHash() { XXH3_freeState(state_); }
    ContentHash(const ContentHash&) = delete;
    ContentHash& operator=(const ContentHash&) = delete;

    void update(const char* bytes, std::size_t size) { XXH3_64bits_update(state_, bytes, size); }
    XXH64_hash_t digest() const { return XXH3_64bits_digest(state_); }

private:
    XXH3_state_t* state_;
};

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

enum class Comparison { Same, Different, Unreadable };

// Compares two open regular files byte for byte. A read error is no
// verdict: calling the files different would be as wrong as calling them
// the same.
Comparison compareContent(int a, int b, char* bufferA, char* bufferB)
{
    for (;;) {
        const ssize_t na = readFull(a, bufferA, kBufferSize);
        const ssize_t nb = readFull(b, bufferB, kBufferSize);
        if (na < 0 || nb < 0)
            return Comparison::Unreadable;
        if (na != nb)
            return Comparison::Different;
        if (na == 0)
            return Comparison::Same;
        if (std::memcmp(bufferA, bufferB, static_cast<std::size_t>(na)) != 0)
            return Comparison::Different;
    }
}

}  // namespace

// Without its buffers the mover moves nothing: every move says so (see move()).
EntryMover::EntryMover(CopyProgress progress)
    : progress_(std::move(progress))
    , buffer_(static_cast<char*>(std::aligned_alloc(4096, kBufferSize)))
    , verifyBuffer_(static_cast<char*>(std::aligned_alloc(4096, kBufferSize)))
{
}

EntryMover::~EntryMover()
{
    std::free(buffer_);
    std::free(verifyBuffer_);
    std::free(directBuffer_);
}

StayReason EntryMover::classifyConflict(int sourceFd, const std::string& name, const struct stat& listed,
                                        int dayFd)
{
    // Whether the card's copy may be deleted hangs on this verdict, so a
    // failure to look is reported as such, never as "different".
    struct stat target {};
    if (::fstatat(dayFd, name.c_str(), &target, AT_SYMLINK_NOFOLLOW) != 0)
        return archiveSideReason(errno);
    if (sameFile(listed, target)) {
        // One picture under two names in two folders is what a link-then-
        // unlink move leaves when it is cut short: archived, and the card's
        // name may go. Only the very same folder means it is in its place.
        struct stat sourceFolder {}, dayFolder {};
        const bool sameFolder = ::fstat(sourceFd, &sourceFolder) == 0 && ::fstat(dayFd, &dayFolder) == 0
                             && sameFile(sourceFolder, dayFolder);
        if (sameFolder)
            return StayReason::AlreadyInPlace;
        return goneFromCard(sourceFd, name, listed) ? StayReason::MovedByAnotherProgram
                                                    : StayReason::SameFileAlreadyArchived;
    }
    if (!S_ISREG(listed.st_mode) || !S_ISREG(target.st_mode) || listed.st_size != target.st_size)
        return StayReason::DifferentFileUnderName;
    UniqueFd source(openForReading(sourceFd, name.c_str()));
    if (!source)
        return sourceReason(errno, dayFd, name, listed);
    UniqueFd existing(openForReading(dayFd, name.c_str()));
    if (!existing)
        return archiveSideReason(errno);
    // "May be deleted" is advice about bytes that held still while they
    // were compared: under a lease, where one can be had.
    const ReadLease lease(source.get());
    if (lease.writerHasItOpen())
        return StayReason::StillBeingWritten;
    const Comparison comparison = compareContent(source.get(), existing.get(), buffer_, verifyBuffer_);
    if (!lease.intact())
        return StayReason::StillBeingWritten;
    switch (comparison) {
    case Comparison::Same:
        // "The card's copy may be deleted" is no advice once it is gone.
        return goneFromCard(sourceFd, name, listed) ? StayReason::MovedByAnotherProgram
                                                    : StayReason::SameFileAlreadyArchived;
    case Comparison::Different:
        return StayReason::DifferentFileUnderName;
    case Comparison::Unreadable:
        break;
    }
    return StayReason::IoError;
}

StayReason EntryMover::judgeTakenName(int sourceFd, const std::string& name, const struct stat& listed, int dayFd)
{
    return classifyConflict(sourceFd, name, listed, dayFd);
}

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

MoveResult EntryMover::move(int sourceFd, const std::string& name, const struct stat& listed, int dayFd,
                            dev_t dayDevice, PrefetchedBytes* prefetched)
{
    // A lack of memory is a lack of the system's resources, which stops the
    // run, never a fault of this picture; whatever the move had made goes
    // with its scope.
    if (buffer_ == nullptr || verifyBuffer_ == nullptr)
        return MoveResult::stayed(StayReason::OutOfResources);
    MoveResult result;
    try {
        result = moveEntry(sourceFd, name, listed, dayFd, dayDevice, prefetched);
    } catch (const std::bad_alloc&) {
        return MoveResult::stayed(StayReason::OutOfResources);
    }
    // Looked at only then: a picture cannot vanish from a card that went.
    if (!result.moved && result.reason == StayReason::Vanished && folderUnreachable(sourceFd, sourcePath_))
        result.reason = StayReason::CardUnreachable;
    return result;
}

MoveResult EntryMover::moveEntry(int sourceFd, const std::string& name, const struct stat& listed, int dayFd,
                                 dev_t dayDevice, PrefetchedBytes* prefetched)
{
    // Within one volume the no-replace rename refuses a taken name itself;
    // a look beforehand would only cost a lookup per picture.
    if (listed.st_dev == dayDevice)
        return rename(sourceFd, name, listed, dayFd);

    // A taken name costs no copy and no attempt.
    struct stat target {};
    if (::fstatat(dayFd, name.c_str(), &target, AT_SYMLINK_NOFOLLOW) == 0)
        return MoveResult::stayed(classifyConflict(sourceFd, name, listed, dayFd));
    if (errno != ENOENT)
        return MoveResult::stayed(archiveSideReason(errno));
    if (S_ISDIR(listed.st_mode))
        return MoveResult::stayed(StayReason::FolderAcrossVolumes);
    if (!S_ISREG(listed.st_mode))
        return MoveResult::stayed(StayReason::NotARegularFile);
    return copyAcross(sourceFd, name, listed, dayFd, prefetched);
}

MoveResult EntryMover::rename(int sourceFd, const std::string& name, const struct stat& listed, int dayFd)
{
    const char* n = name.c_str();
    if (::renameat2(sourceFd, n, dayFd, n, RENAME_NOREPLACE) == 0)
        return MoveResult::done();
    const int error = errno;
    switch (error) {
    case EEXIST:
        return MoveResult::stayed(classifyConflict(sourceFd, name, listed, dayFd));
    case EXDEV:  // one device, two mounts (a bind mount): copy as across volumes
        if (S_ISDIR(listed.st_mode))
            return MoveResult::stayed(StayReason::FolderAcrossVolumes);
        if (!S_ISREG(listed.st_mode))
            return MoveResult::stayed(StayReason::NotARegularFile);
        return copyAcross(sourceFd, name, listed, dayFd, nullptr);
    case EINVAL:
    case ENOSYS:
    case ENOTSUP:
        break;  // the file system knows no "no replace": try a hard link
    case ENOENT:
        return sourceStillThere(sourceFd, name) ? MoveResult::stayed(StayReason::IoError)
                                                : MoveResult::stayed(sourceReason(ENOENT, dayFd, name, listed));
    default:
        return MoveResult::stayed(stayReasonForNewName(error));
    }

    // A new link fails where the name is taken, so it cannot replace either.
    if (S_ISDIR(listed.st_mode))
        return MoveResult::stayed(StayReason::NoSafeRename);
    if (::linkat(sourceFd, n, dayFd, n, 0) != 0) {
        const int linkError = errno;
        if (linkError == EEXIST)
            return MoveResult::stayed(classifyConflict(sourceFd, name, listed, dayFd));
        if (noHardLinks(linkError))
            return MoveResult::stayed(StayReason::NoSafeRename);
        if (linkError == ENOENT)
            return sourceStillThere(sourceFd, name) ? MoveResult::stayed(StayReason::IoError)
                                                    : MoveResult::stayed(sourceReason(ENOENT, dayFd, name, listed));
        return MoveResult::stayed(stayReasonForNewName(linkError));
    }
    if (::unlinkat(sourceFd, n, 0) != 0) {
        const int unlinkError = errno;
        ::unlinkat(dayFd, n, 0);  // back to one name: the picture stays where it was
        return MoveResult::stayed(stayReasonForErrno(unlinkError));
    }
    return MoveResult::done();
}

// The picture on the card, opened, and held under a read lease where one can
// be had, from before its first byte is read until it is deleted (or, with
// deletions deferred, until its day folder's fsync has returned and it was
// deleted or left).
struct CardPicture {
    int folderFd = -1;
    std::string name;
    struct stat listed {};
    int dayFd = -1;                         // where its copy goes: tells a picture moved by another run
    PrefetchedBytes* prefetched = nullptr;  // its first bytes, already off the card; may be null
    UniqueFd fd;
    std::optional<ReadLease> lease;
    // Once published: what the copy took, and how it was read back.
    std::uint64_t copied = 0;
    bool throughCache = false;

    // Still the file that was listed, unchanged, seen through its name.
    std::optional<StayReason> stillAsListed() const
    {
        struct stat now {};
        if (::fstatat(folderFd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0)
            return sourceReason(errno, dayFd, name, listed);
        if (!unchanged(listed, now))
            return StayReason::SourceChanged;
        return {};
    }
};

// The copy in the day folder before it is published: unnamed, or under a
// hidden name of ours that goes away again with this object unless the copy
// was published.
class EntryMover::TemporaryCopy {
public:
    // lease: the picture's, let go before an abandoned copy is, so that a
    // writer waiting on it does not wait while a large copy is freed.
    TemporaryCopy(int folder, ReadLease* pictureLease) : dayFd(folder), lease_(pictureLease) {}
    ~TemporaryCopy()
    {
        if (published)
            return;
        if (lease_ != nullptr)
            lease_->release();
        if (!hiddenName.empty())
            ::unlinkat(dayFd, hiddenName.c_str(), 0);
    }
    TemporaryCopy(const TemporaryCopy&) = delete;
    TemporaryCopy& operator=(const TemporaryCopy&) = delete;

    const int dayFd;
    UniqueFd fd;
    std::string hiddenName;  // empty for an unnamed copy
    std::uint64_t written = 0;
    bool published = false;

private:
    ReadLease* lease_;
};

namespace {

// Only the very file that was listed is copied, and not while another
// program has it open for writing. Where it was read ahead, the copy goes
// on through the read-ahead's own open of it, under the lease the read-ahead
// took before its first read: the same checks decide, and a lease broken
// since means a writer came, so the bytes read ahead are not used.
MoveStep openSource(int folderFd, const std::string& name, const struct stat& listed, int dayFd,
                PrefetchedBytes*& prefetched, UniqueFd& fd, std::optional<ReadLease>& lease)
{
    // Through the read-ahead's open only while the name still leads to it:
    // a picture gone from the card is told as gone, as an open would tell.
    if (prefetched != nullptr) {
        struct stat named {};
        if (::fstatat(folderFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0)
            return sourceReason(errno, dayFd, name, listed);
        if (sameFile(named, listed))
            fd.reset(prefetched->duplicateDescriptor());
    }
    const bool throughReadAhead = static_cast<bool>(fd);
    // Bytes read ahead count only under the lease they were read under.
    if (!throughReadAhead)
        prefetched = nullptr;
    if (fd)
        ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    else
        fd.reset(openForReading(folderFd, name.c_str()));
    if (!fd)
        return errno == ELOOP ? StayReason::SourceChanged : sourceReason(errno, dayFd, name, listed);
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0)
        return stayReasonForErrno(errno);
    if (!unchanged(listed, opened))
        return goneFromCard(folderFd, name, listed) ? reasonForGoneSource(dayFd, name, listed)
                                                    : StayReason::SourceChanged;
    if (throughReadAhead)
        lease.emplace(fd.get(), ReadLease::TakeOver{});
    else
        lease.emplace(fd.get());
    if (lease->writerHasItOpen())
        return StayReason::StillBeingWritten;
    return {};
}


// Claim the space first, so that a full disk costs no copy. Not every file
// system can; those find out while writing.
MoveStep reserveSpace(int fd, std::uint64_t size)
{
    if (size > 0 && ::fallocate(fd, 0, 0, static_cast<off_t>(size)) != 0
        && (errno == ENOSPC || errno == EDQUOT || errno == EFBIG))
        return stayReasonForErrno(errno);
    return {};
}

// A FAT archive keeps no permission bits at all; there is nothing to carry.
MoveStep carryOverModeAndTimes(int fd, const struct stat& listed)
{
    if (::fchmod(fd, listed.st_mode & 07777 & ~static_cast<mode_t>(S_ISUID | S_ISGID)) != 0 && errno != ENOSYS
        && errno != EOPNOTSUPP)
        return archiveSideReason(errno);
    const struct timespec times[2] = {listed.st_atim, listed.st_mtim};
    if (::futimens(fd, times) != 0)
        return archiveSideReason(errno);
    return {};
}

// A failed fsync is final: the kernel may already have dropped the dirty
// pages, so a retry could "succeed" over lost data.
MoveStep syncCopy(int fd)
{
    if (::fsync(fd) != 0)
        return reasonForFailedSync(errno);
    return {};
}

}  // namespace

MoveResult EntryMover::copyAcross(int sourceFd, const std::string& name, const struct stat& listed, int dayFd,
                                  PrefetchedBytes* prefetched)
{
    // Told before a byte is read: the copy could only fail at the limit.
    const auto size = static_cast<std::uint64_t>(listed.st_size);
    if (exceedsFileSizeLimit(size))
        return MoveResult::stayed(StayReason::FileSizeLimitOfProcess);
    // Shared, so that with deletions deferred the picture outlives this call
    // with its descriptor and lease.
    const auto held = std::make_shared<Picture>();
    Picture& picture = *held;
    picture.folderFd = sourceFd;
    picture.name = name;
    picture.listed = listed;
    picture.dayFd = dayFd;
    picture.prefetched = prefetched;
    nowWaitingOn(Medium::Card);
    if (const MoveStep why = openSource(sourceFd, name, listed, dayFd, picture.prefetched, picture.fd, picture.lease))
        return MoveResult::stayed(*why);
    struct stat dayStat {};
    if (::fstat(dayFd, &dayStat) != 0)
        return MoveResult::stayed(archiveSideReason(errno));
    // The memory of the read-back before the copy: its lack costs no copy.
    if (readBackWay(dayFd, dayStat.st_dev) == ReadBackWay::FromTheMedium && directBuffer_ == nullptr) {
        directBuffer_ = static_cast<char*>(std::aligned_alloc(kDirectAlignment, kDirectReadSize));
        if (directBuffer_ == nullptr)
            return MoveResult::stayed(StayReason::OutOfResources);
    }

    nowWaitingOn(Medium::Archive);
    TemporaryCopy copy(dayFd, &*picture.lease);
    std::uint64_t hash = 0;
    bool throughCache = false;
    if (const MoveStep why = createTemporary(dayFd, dayStat, copy))
        return MoveResult::stayed(*why);
    // EFBIG under a limit lowered while the run was at it is the limit's.
    const auto sizeReason = [size](StayReason why) {
        return why == StayReason::FileTooLargeForArchive && exceedsFileSizeLimit(size)
                   ? StayReason::FileSizeLimitOfProcess
                   : why;
    };
    if (const MoveStep why = reserveSpace(copy.fd.get(), size))
        return MoveResult::stayed(sizeReason(*why));
    if (const MoveStep why = copyContent(picture, copy, hash))
        return MoveResult::stayed(sizeReason(*why));
    nowWaitingOn(Medium::Archive);
    if (const MoveStep why = carryOverModeAndTimes(copy.fd.get(), listed))
        return MoveResult::stayed(*why);
    if (const MoveStep why = syncCopy(copy.fd.get()))
        return MoveResult::stayed(*why);
    if (const MoveStep why = verifyFromTheMedium(copy, dayStat, hash, throughCache))
        return MoveResult::stayed(*why);
    // The copy is the picture only if the picture held still all along: a
    // change in place leaves a copy that is neither version, so nothing is
    // published and the picture stays.
    if (!picture.lease->intact())
        return MoveResult::stayed(StayReason::StillBeingWritten);
    if (const MoveStep why = picture.stillAsListed())
        return MoveResult::stayed(*why);
    if (const MoveStep why = publish(copy, picture))
        return MoveResult::stayed(*why);
    if (deferDeletions_) {
        picture.prefetched = nullptr;  // its owner may let it go now
        picture.copied = copy.written;
        picture.throughCache = throughCache;
        MoveResult waiting = MoveResult::stayed(StayReason::IoError, copy.written, throughCache);
        waiting.awaitingFolderSync = held;
        return waiting;
    }
    bool dayFolderSyncFailed = false;
    if (const MoveStep why = makeDurable(copy, picture, dayFolderSyncFailed)) {
        MoveResult result = MoveResult::stayed(*why);
        result.dayFolderSyncFailed = dayFolderSyncFailed;  // final for the run
        return result;
    }
    return removeSource(picture, copy.written, throughCache);
}

// The copy is built under an identity no reader takes for the picture:
// unnamed where the file system allows, else a hidden name of our own.
MoveStep EntryMover::createTemporary(int dayFd, const struct stat& dayStat, TemporaryCopy& copy)
{
    if (!tmpfileRefusedOn_ || *tmpfileRefusedOn_ != dayStat.st_dev) {
        copy.fd.reset(::openat(dayFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
        if (copy.fd)
            return {};
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return archiveSideReason(errno);
        tmpfileRefusedOn_ = dayStat.st_dev;
    }
    if (!canPublishUnderTemporaryName(dayFd, dayStat))
        return StayReason::NoSafeRename;
    for (int attempt = 0; attempt < 100; ++attempt) {
        copy.hiddenName = nextTempName();
        copy.fd.reset(
            ::openat(dayFd, copy.hiddenName.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (copy.fd)
            return {};
        if (errno != EEXIST) {
            copy.hiddenName.clear();
            return archiveSideReason(errno);
        }
    }
    copy.hiddenName.clear();
    return StayReason::IoError;
}

// Reads the picture to its end, hashing what it writes into the copy: first
// what was read ahead of it, then the rest off the card. A picture that ends
// anywhere but at its listed size changed meanwhile.
MoveStep EntryMover::copyContent(Picture& picture, TemporaryCopy& copy, std::uint64_t& hash)
{
    ContentHash sourceHash;
    // One piece of the picture: hashed while it is still in the processor's
    // cache, then written.
    const auto copyPiece = [&](const char* bytes, std::size_t size) -> MoveStep {
        if (!picture.lease->intact())
            return StayReason::StillBeingWritten;
        sourceHash.update(bytes, size);
        nowWaitingOn(Medium::Archive);
        if (!writeFull(copy.fd.get(), bytes, size))
            return archiveSideReason(errno);
        copy.written += size;
        if (progress_)
            progress_(copy.written);
        if (cancelRequested())  // the copy goes away with its scope
            return StayReason::Interrupted;
        return {};
    };
    if (PrefetchedBytes* ahead = picture.prefetched) {
        for (;;) {
            nowWaitingOn(Medium::Card);  // the read ahead is at the card
            const std::uint64_t there = ahead->waitBeyond(copy.written);
            if (there <= copy.written)
                break;
            while (copy.written < there) {
                const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(kBufferSize, there - copy.written));
                if (const MoveStep why = copyPiece(ahead->bytes() + copy.written, size))
                    return why;
            }
        }
        ahead->done();
        if (copy.written > 0
            && ::lseek(picture.fd.get(), static_cast<off_t>(copy.written), SEEK_SET) != static_cast<off_t>(copy.written))
            return StayReason::IoError;
    }
    for (;;) {
        nowWaitingOn(Medium::Card);
        const ssize_t got = readFull(picture.fd.get(), buffer_, kBufferSize);
        if (got < 0)
            return StayReason::IoError;
        if (got == 0)
            break;
        if (const MoveStep why = copyPiece(buffer_, static_cast<std::size_t>(got)))
            return why;
    }
    hash = sourceHash.digest();
    if (copy.written != static_cast<std::uint64_t>(picture.listed.st_size))
        return StayReason::SourceChanged;
    return {};
}

// Read back from the medium and compare: around the cache with O_DIRECT
// where the file system can; else through the cache once none of the copy's
// pages is left there, so that the read has to come from the disk. Where
// neither reaches the disk, the copy is still read through the file system,
// and the user is told.
MoveStep EntryMover::verifyFromTheMedium(TemporaryCopy& copy, const struct stat& dayStat,
                                                 std::uint64_t hash, bool& throughCache)
{
    const int fd = copy.fd.get();
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    const int flags = ::fcntl(fd, F_GETFL) | O_NOATIME;
    ReadBackWay way = readBackWay(copy.dayFd, dayStat.st_dev);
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
            return StayReason::OutOfResources;
        if (cached == CachedPages::Some)
            way = ReadBackWay::ThroughTheCache;
        return {};
    };
    if (way == ReadBackWay::FromTheMedium) {
        direct = directBuffer_ != nullptr && ::fcntl(fd, F_SETFL, flags | O_DIRECT) == 0;
        if (!direct)
            if (const MoveStep why = throughTheCache())
                return why;
    }
    if (!direct)
        ::fcntl(fd, F_SETFL, flags);
    XXH64_hash_t actual = 0;
    std::uint64_t readBack = 0;
    ReadBack read = direct ? hashFromStart(fd, directBuffer_, kDirectReadSize, true, actual, readBack)
                           : hashFromStart(fd, verifyBuffer_, kBufferSize, false, actual, readBack);
    if (read == ReadBack::DirectRefused) {
        ::fcntl(fd, F_SETFL, flags);
        if (const MoveStep why = throughTheCache())
            return why;
        read = hashFromStart(fd, verifyBuffer_, kBufferSize, false, actual, readBack);
    }
    if (read != ReadBack::Done)
        return StayReason::IoError;
    if (readBack != copy.written || actual != hash)
        return StayReason::VerifyFailed;
    throughCache = way == ReadBackWay::ThroughTheCache;
    return {};
}

// Publishes under the picture's name; every way here fails on a taken name.
MoveStep EntryMover::publish(TemporaryCopy& copy, const Picture& picture)
{
    const char* n = picture.name.c_str();
    const auto conflict = [&] { return classifyConflict(picture.folderFd, picture.name, picture.listed, copy.dayFd); };
    if (copy.hiddenName.empty()) {
        char procPath[64];
        std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", copy.fd.get());
        int linked = ::linkat(AT_FDCWD, procPath, copy.dayFd, n, AT_SYMLINK_FOLLOW);
        if (linked != 0 && errno == ENOENT)  // no /proc: needs the right to link by descriptor
            linked = ::linkat(copy.fd.get(), "", copy.dayFd, n, AT_EMPTY_PATH);
        if (linked != 0)
            return errno == EEXIST ? conflict() : stayReasonForNewName(errno);
    } else if (::renameat2(copy.dayFd, copy.hiddenName.c_str(), copy.dayFd, n, RENAME_NOREPLACE) != 0) {
        const int error = errno;
        if (error == EEXIST)
            return conflict();
        if (!noSuchOperation(error))
            return archiveSideReason(error);
        if (::linkat(copy.dayFd, copy.hiddenName.c_str(), copy.dayFd, n, 0) != 0) {
            const int linkError = errno;
            if (linkError == EEXIST)
                return conflict();
            if (noHardLinks(linkError))
                return StayReason::NoSafeRename;
            return stayReasonForNewName(linkError);
        }
        ::unlinkat(copy.dayFd, copy.hiddenName.c_str(), 0);
    }
    copy.published = true;
    return {};
}

// Only a durable name lets the source go: the day folder's, and the entries
// of the dated folders this run made. Should that fail, the published copy
// is taken back so the picture is exactly where it was.
MoveStep EntryMover::makeDurable(TemporaryCopy& copy, const Picture& picture, bool& dayFolderSyncFailed)
{
    int error = ::fsync(copy.dayFd) != 0 ? errno : 0;
    dayFolderSyncFailed = error != 0;
    if (error == 0 && newFolders_ != nullptr)
        error = newFolders_->sync();
    if (error == 0)
        return {};
    ::unlinkat(copy.dayFd, picture.name.c_str(), 0);
    return reasonForFailedSync(error);
}

int EntryMover::syncPublished(int dayFd, bool& dayFolderSyncFailed)
{
    int error = ::fsync(dayFd) != 0 ? errno : 0;
    dayFolderSyncFailed = error != 0;
    if (error == 0 && newFolders_ != nullptr)
        error = newFolders_->sync();
    return error;
}

MoveResult EntryMover::settlePublished(const CardPicture& picture, int syncError)
{
    if (syncError == 0)
        return removeSource(picture, picture.copied, picture.throughCache);
    // Taken back, as one covered by a sync of its own would be: the
    // picture is exactly where it was.
    ::unlinkat(picture.dayFd, picture.name.c_str(), 0);
    return MoveResult::stayed(reasonForFailedSync(syncError));
}

// The archive holds a verified, durable copy. The card's file goes only if
// it is still the one copied; changed since, the archive holds a verified
// copy of the earlier version and the card keeps the changed one.
MoveResult EntryMover::removeSource(const Picture& picture, std::uint64_t copied, bool throughCache)
{
    const char* n = picture.name.c_str();
    nowWaitingOn(Medium::Card);
    struct stat now {};
    if (::fstatat(picture.folderFd, n, &now, AT_SYMLINK_NOFOLLOW) != 0)  // unchecked, so kept; the copy is safe
        return MoveResult::stayed(errno == ENOENT ? StayReason::ArchivedCardCopyGone : StayReason::CopiedButNotDeleted,
                                  copied, throughCache);
    if (!unchanged(picture.listed, now) || !picture.lease->intact())
        return MoveResult::stayed(StayReason::ChangedAfterArchiving, copied, throughCache);
    if (::unlinkat(picture.folderFd, n, 0) != 0)
        return MoveResult::stayed(reasonForUndeleted(errno), copied, throughCache);
    return MoveResult::done(copied, throughCache);
}

std::string EntryMover::nextTempName()
{
    return std::string(kTempPrefix) + std::to_string(::getpid()) + "-" + std::to_string(++tempCounter_)
         + std::string(kTempSuffix);
}

// Before the first copy into a day folder through a hidden name: clear away
// what a cut-short run left there, and find out whether the file system can
// publish without replacing, so that no picture is copied in vain.
bool EntryMover::canPublishUnderTemporaryName(int dayFd, const struct stat& dayStat)
{
    const std::pair<dev_t, ino_t> folder{dayStat.st_dev, dayStat.st_ino};
    if (namedTempFolder_ == folder)
        return namedTempPublishes_;
    namedTempFolder_ = folder;
    namedTempPublishes_ = true;  // unless the trial says otherwise
    removeStaleTemporaries(dayFd);

    // The trial moves an empty file of our own between two of our names the
    // way a copy would be published. Faults other than a missing operation
    // decide nothing: the copy will meet them itself.
    const std::string from = nextTempName();
    UniqueFd trial(::openat(dayFd, from.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!trial)
        return true;
    trial.reset();
    const std::string to = nextTempName();
    if (::renameat2(dayFd, from.c_str(), dayFd, to.c_str(), RENAME_NOREPLACE) == 0) {
        ::unlinkat(dayFd, to.c_str(), 0);
        return true;
    }
    if (noSuchOperation(errno)) {
        if (::linkat(dayFd, from.c_str(), dayFd, to.c_str(), 0) == 0)
            ::unlinkat(dayFd, to.c_str(), 0);
        else if (noHardLinks(errno))
            namedTempPublishes_ = false;
    }
    ::unlinkat(dayFd, from.c_str(), 0);
    return namedTempPublishes_;
}

}  // namespace snimkovna
