// SPDX-License-Identifier: GPL-3.0-or-later
// A picture copied from the card to another volume, step by step, in the
// order copyAcross takes them:
//   openSource            the very file listed, under its read lease
//   createTemporary       the copy under an identity no reader takes
//   reserveSpace          a full disk found before a byte is copied
//   copyContent           read ahead or off the card, hashed, written
//   carryOverModeAndTimes
//   syncCopy              the copy's bytes durable
//   verifyFromTheMedium   read back from the disk and compared (ReadBack.cpp)
//   readCardAgain         asked for: the card's picture read once more and
//                         compared with what the copy was made of (ReadBack.cpp)
//   publish               under the picture's name, never replacing
//   makeDurable           the day folder and the new folders above it synced
//   removeSource          the card's picture deleted, if still the one copied
// With deletions deferred the last two wait for one fsync per batch
// (EntryMover::syncPublished, settlePublished), and the deletion is made on
// the card finisher's thread beside the next copies (CardFinisher.h). With
// copies overlapped the copy's fsync and read-back run on the flusher's
// thread (CopyInFlight.h) while the next picture is copied; the steps after
// them wait for their verdict (finishCopyInFlight).

#include "archive/copy/EntryMover.h"

#include "archive/base/CancelRequest.h"
#include "archive/card/CardChecks.h"
#include "archive/card/CardPicture.h"
#include "archive/copy/ContentHash.h"
#include "archive/posix/FileIo.h"
#include "archive/posix/FileSizeLimit.h"
#include "archive/copy/FolderChain.h"
#include "archive/copy/MoveForesight.h"
#include "archive/copy/MoverBuffers.h"
#include "archive/card/PrefetchedBytes.h"
#include "archive/card/ReadLease.h"
#include "archive/copy/TemporaryCopy.h"
#include "archive/posix/UniqueFd.h"
#include "archive/base/WaitingOn.h"
#include "archive/copy/CopyInFlight.h"

#include <algorithm>
#include <cstdint>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>

namespace snimkovna {

namespace {

// A read of the card's picture that failed. A stop asked for meanwhile is
// the reason: the card may have failed the call the stop cut short (FUSE
// answers an interrupted request so), and the picture stays unchanged.
StayCause cardReadCause(int error)
{
    if (cancelRequested())
        return {StayReason::Interrupted, error};
    return {stayReasonForErrno(error), error};
}

// Only the very file that was listed is copied, and not while another
// program has it open for writing. Where it was read ahead, the copy goes
// on through the read-ahead's own open of it, under the lease the read-ahead
// took before its first read: the same checks decide, and a lease broken
// since means a writer came, so the bytes read ahead are not used.
MoveStep openSource(int folderFd, const std::string& name, const struct stat& listed, int dayFd,
                    PrefetchedBytes*& prefetched, UniqueFd& fd, std::optional<ReadLease>& lease,
                    struct stat& opened, bool& lookedAlike)
{
    // Through the read-ahead's open only while the name still leads to it:
    // a picture gone from the card is told as gone, as an open would tell.
    if (prefetched != nullptr) {
        struct stat named {};
        if (::fstatat(folderFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0)
            return sourceCause(errno, dayFd, name, listed);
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
        return errno == ELOOP ? StayCause{StayReason::SourceChanged, ELOOP} : sourceCause(errno, dayFd, name, listed);
    if (::fstat(fd.get(), &opened) != 0)
        return causeOfErrno(stayReasonForErrno);
    // A card whose inode numbers change by themselves (fusefat once the
    // kernel forgot the inode) shows the picture under a new number: it is
    // copied, and its content decides before the card's file is deleted.
    lookedAlike = !unchanged(listed, opened) && looksUnchanged(listed, opened) && !inodeNumbersStable(fd.get());
    if (!unchanged(listed, opened) && !lookedAlike)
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
        return causeOfErrno(stayReasonForErrno);
    return {};
}

// A FAT archive keeps no permission bits at all; there is nothing to carry.
MoveStep carryOverModeAndTimes(int fd, const struct stat& listed)
{
    if (::fchmod(fd, listed.st_mode & 07777 & ~static_cast<mode_t>(S_ISUID | S_ISGID)) != 0 && errno != ENOSYS
        && errno != EOPNOTSUPP)
        return causeOfErrno(archiveSideReason);
    const struct timespec times[2] = {listed.st_atim, listed.st_mtim};
    if (::futimens(fd, times) != 0)
        return causeOfErrno(archiveSideReason);
    return {};
}

// A failed fsync is final: the kernel may already have dropped the dirty
// pages, so a retry could "succeed" over lost data.
MoveStep syncCopy(int fd)
{
    if (::fsync(fd) != 0)
        return causeOfErrno(reasonForFailedSync);
    return {};
}

// Writes a copy's bytes, around the page cache (O_DIRECT) where it may:
// whole blocks from memory aligned to them, at an offset on a block. Through
// the cache, each byte was copied into a page of it, written back by the
// fsync and dropped again before the read-back: for a fast card and disk,
// most of the run's processor time. What is not a whole block (the end of a
// picture), and everything once a file system refused the way around the
// cache or cut a write short, goes through the cache; the rest of that copy
// then does too, its offset no longer on a block. Either way the copy is
// fsynced and read back from the disk after.
class CopyWriter {
public:
    // aroundTheCache: whether to try; the file system decides.
    CopyWriter(int fd, bool aroundTheCache) : fd_(fd), flags_(::fcntl(fd, F_GETFL))
    {
        direct_ = aroundTheCache && flags_ >= 0 && ::fcntl(fd, F_SETFL, flags_ | O_DIRECT) == 0;
    }
    ~CopyWriter() { throughTheCache(); }
    CopyWriter(const CopyWriter&) = delete;
    CopyWriter& operator=(const CopyWriter&) = delete;

    // The size bytes at offset at of the copy, which is where the file's
    // offset stands; false with errno set where a write failed.
    bool write(const char* bytes, std::size_t size, std::uint64_t at)
    {
        const std::size_t whole = size & ~(kDirectAlignment - 1);
        if (direct_ && whole > 0 && reinterpret_cast<std::uintptr_t>(bytes) % kDirectAlignment == 0
            && at % kDirectAlignment == 0) {
            ssize_t written = 0;
            do
                written = ::write(fd_, bytes, whole);
            while (written < 0 && errno == EINTR);
            if (written < 0 && errno != EINVAL)
                return false;
            if (written > 0) {  // else refused: the same bytes through the cache
                bytes += written;
                size -= static_cast<std::size_t>(written);
            }
        }
        if (size == 0)
            return true;
        throughTheCache();
        return writeFull(fd_, bytes, size);
    }

    // Whether the next whole blocks go around the cache.
    bool aroundTheCache() const { return direct_; }

    // From here on through the cache.
    void throughTheCache()
    {
        if (direct_)
            ::fcntl(fd_, F_SETFL, flags_);
        direct_ = false;
    }

private:
    int fd_;
    int flags_;
    bool direct_ = false;
};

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
    if (const MoveStep why = openSource(sourceFd, name, listed, dayFd, picture.prefetched, picture.fd, picture.lease,
                                        picture.opened, picture.lookedAlike))
        return MoveResult::stayed(*why);
    struct stat dayStat {};
    if (::fstat(dayFd, &dayStat) != 0)
        return MoveResult::stayed(causeOfErrno(archiveSideReason));
    // FAT holds no file of 4 GiB or more: said before a byte is copied (as
    // the dry run foresees it), not after 4 GiB of a video. Asked only of
    // files that large; the process's own limit is said as such below.
    if (size > kLargestFatFile && !exceedsFileSizeLimit(size) && size > largestFileOn(dayStat.st_dev))
        return MoveResult::stayed({StayReason::FileTooLargeForArchive, EFBIG});
    // The memory of the read-back before the copy: its lack costs no copy.
    if (readBackWay(dayFd, dayStat.st_dev) == ReadBackWay::FromTheMedium && !directBuffer_) {
        directBuffer_ = AlignedBuffer(kDirectAlignment, kDirectReadSize);
        if (!directBuffer_)
            return MoveResult::stayed({StayReason::OutOfResources, ENOMEM});
    }

    nowWaitingOn(Medium::Archive);
    auto flight = std::make_unique<CopyInFlight>();
    flight->copy = std::make_unique<TemporaryCopy>(dayFd, &*picture.lease);
    flight->dayStat = dayStat;
    flight->way = readBackWay(dayFd, dayStat.st_dev);
    TemporaryCopy& copy = *flight->copy;
    std::uint64_t hash = 0;
    if (const MoveStep why = createTemporary(dayFd, dayStat, copy))
        return MoveResult::stayed(*why);
    // EFBIG under a limit lowered while the run was at it is the limit's.
    const auto sizeReason = [size](StayCause why) {
        if (why.reason == StayReason::FileTooLargeForArchive && exceedsFileSizeLimit(size))
            why.reason = StayReason::FileSizeLimitOfProcess;
        return why;
    };
    if (const MoveStep why = reserveSpace(copy.fd.get(), size))
        return MoveResult::stayed(sizeReason(*why));
    if (const MoveStep why = copyContent(picture, copy, flight->way, hash))
        return MoveResult::stayed(sizeReason(*why));
    nowWaitingOn(Medium::Archive);
    if (const MoveStep why = carryOverModeAndTimes(copy.fd.get(), listed))
        return MoveResult::stayed(*why);
    flight->picture = held;
    flight->hash = hash;
    if (!overlapCopies_ || !deferDeletions_)
        return completeCopy(*flight, flushAndReadBack(*flight));
    // Flushed once the caller has decided the copy before it (flushCopyInFlight).
    MoveResult written = MoveResult::stayed(StayReason::IoError, copy.written);
    written.copyInFlight = true;
    written_ = std::move(flight);
    return written;
}

void EntryMover::dropCopyWritten()
{
    written_.reset();
}

void EntryMover::flushCopyInFlight()
{
    if (!written_)
        return;
    if (!flusher_)
        flusher_ = std::make_unique<Flusher>(*this, inOneOrder_);
    flushing_ = std::move(written_);
    flusher_->start(*flushing_);
}

MoveStep EntryMover::flushAndReadBack(CopyInFlight& flight)
{
    nowWaitingOn(Medium::Archive);
    if (const MoveStep why = syncCopy(flight.copy->fd.get()))
        return why;
    return verifyFromTheMedium(*flight.copy, flight.way, flight.hash, flight.throughCache);
}

MoveResult EntryMover::completeCopy(CopyInFlight& flight, MoveStep flushed)
{
    Picture& picture = *flight.picture;
    TemporaryCopy& copy = *flight.copy;
    const std::uint64_t hash = flight.hash;
    const bool throughCache = flight.throughCache;
    if (const MoveStep why = flushed)
        return MoveResult::stayed(*why);
    if (readCardTwice_)
        if (const MoveStep why = readCardAgain(picture, hash))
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
    picture.copied = copy.written;
    picture.hash = hash;
    picture.throughCache = throughCache;
    if (deferDeletions_) {
        picture.prefetched = nullptr;  // its owner may let it go now
        MoveResult waiting = MoveResult::stayed(StayReason::IoError, copy.written, throughCache);
        waiting.awaitingFolderSync = flight.picture;
        return waiting;
    }
    bool dayFolderSyncFailed = false;
    if (const MoveStep why = makeDurable(copy, picture, dayFolderSyncFailed)) {
        MoveResult result = MoveResult::stayed(*why);
        result.dayFolderSyncFailed = dayFolderSyncFailed;  // final for the run
        return result;
    }
    nowWaitingOn(Medium::Card);
    return removeSource(picture, copy.written, throughCache, buffer_);
}

MoveResult EntryMover::finishCopyInFlight()
{
    const std::unique_ptr<CopyInFlight> flight = std::move(flushing_);
    nowWaitingOn(Medium::Archive);
    const MoveStep flushed = flusher_->verdict();
    MoveResult result;
    // Each picture is answered for, whatever the next one meets.
    try {
        result = completeCopy(*flight, flushed);
    } catch (const std::bad_alloc&) {
        return MoveResult::stayed({StayReason::OutOfResources, ENOMEM});
    }
    if (!result.moved && result.reason == StayReason::Vanished
        && folderUnreachable(flight->picture->folderFd, sourcePath_))
        result.reason = StayReason::CardUnreachable;
    return result;
}

EntryMover::Flusher::Flusher(EntryMover& mover, bool onCallersThread)
    : mover_(mover)
    , inOneOrder_(onCallersThread)
{
}

EntryMover::Flusher::~Flusher()
{
    {
        std::unique_lock lock(mutex_);
        if (!inOneOrder_)
            changed_.wait(lock, [this] { return !busy_; });
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void EntryMover::Flusher::start(CopyInFlight& copy)
{
    if (!inOneOrder_ && !thread_.joinable()) {
        try {
            thread_ = std::thread([this] { work(); });
        } catch (const std::system_error&) {
            inOneOrder_ = true;  // no thread to be had: each copy flushed when its verdict is asked for
        }
    }
    if (inOneOrder_) {
        job_ = &copy;
        busy_ = true;
        return;
    }
    {
        const std::lock_guard lock(mutex_);
        job_ = &copy;
        busy_ = true;
    }
    changed_.notify_all();
}

MoveStep EntryMover::Flusher::verdict()
{
    if (inOneOrder_) {
        CopyInFlight* job = std::exchange(job_, nullptr);
        busy_ = false;
        try {
            return mover_.flushAndReadBack(*job);
        } catch (const std::bad_alloc&) {
            return StayCause{StayReason::OutOfResources, ENOMEM};
        }
    }
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !busy_; });
    return std::exchange(answer_, std::nullopt);
}

void EntryMover::Flusher::work()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || job_ != nullptr; });
        if (job_ == nullptr)
            return;
        CopyInFlight* job = std::exchange(job_, nullptr);
        lock.unlock();
        MoveStep answer;
        try {
            answer = mover_.flushAndReadBack(*job);
        } catch (const std::bad_alloc&) {
            answer = StayCause{StayReason::OutOfResources, ENOMEM};
        }
        lock.lock();
        answer_ = answer;
        busy_ = false;
        changed_.notify_all();
    }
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
            return causeOfErrno(archiveSideReason);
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
            const StayCause why = causeOfErrno(archiveSideReason);
            copy.hiddenName.clear();
            return why;
        }
    }
    copy.hiddenName.clear();
    return StayCause{StayReason::IoError, EEXIST};
}

// Reads the picture to its end, hashing what it writes into the copy: first
// what was read ahead of it, then the rest off the card. A picture that ends
// anywhere but at its listed size changed meanwhile.
//
// Where the copy is read back around the cache (ReadBackWay::FromTheMedium),
// what was read ahead is written around it too (CopyWriter), straight from
// the read-ahead's memory. The fsync and the read-back from the disk follow
// as ever.
MoveStep EntryMover::copyContent(Picture& picture, TemporaryCopy& copy, ReadBackWay way, std::uint64_t& hash)
{
    ContentHash sourceHash;
    CopyWriter out(copy.fd.get(), picture.prefetched != nullptr && way == ReadBackWay::FromTheMedium);
    // One piece of the picture, hashed, then written: a piece the copy read
    // itself is still in the processor's cache when it is written.
    const auto copyPiece = [&](const char* bytes, std::size_t size) -> MoveStep {
        if (!picture.lease->intact())
            return StayReason::StillBeingWritten;
        sourceHash.update(bytes, size);
        nowWaitingOn(Medium::Archive);
        if (!out.write(bytes, size, copy.written))
            return causeOfErrno(archiveSideReason);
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
            // All that is there: around the cache in requests as large as
            // the read-back's (the disk idles between small ones), through
            // it in pieces that stay in the processor's cache from the hash
            // to the write.
            const std::uint64_t piece = out.aroundTheCache() ? kDirectReadSize : kBufferSize;
            while (copy.written < there) {
                const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(piece, there - copy.written));
                if (const MoveStep why = copyPiece(ahead->bytes() + copy.written, size))
                    return why;
            }
        }
        out.throughTheCache();  // for what the copy reads itself
        ahead->done();
        if (copy.written > 0
            && ::lseek(picture.fd.get(), static_cast<off_t>(copy.written), SEEK_SET) != static_cast<off_t>(copy.written))
            return cardReadCause(errno);
    }
    for (;;) {
        nowWaitingOn(Medium::Card);
        const ssize_t got = readFull(picture.fd.get(), buffer_.get(), kBufferSize);
        if (got < 0)
            return cardReadCause(errno);
        if (got == 0)
            break;
        if (const MoveStep why = copyPiece(buffer_.get(), static_cast<std::size_t>(got)))
            return why;
    }
    hash = sourceHash.digest();
    if (copy.written != static_cast<std::uint64_t>(picture.listed.st_size))
        return StayReason::SourceChanged;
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
            return errno == EEXIST ? StayCause{conflict()} : causeOfErrno(stayReasonForNewName);
    } else if (::renameat2(copy.dayFd, copy.hiddenName.c_str(), copy.dayFd, n, RENAME_NOREPLACE) != 0) {
        const int error = errno;
        if (error == EEXIST)
            return conflict();
        if (!noSuchOperation(error))
            return StayCause{archiveSideReason(error), error};
        if (::linkat(copy.dayFd, copy.hiddenName.c_str(), copy.dayFd, n, 0) != 0) {
            const int linkError = errno;
            if (linkError == EEXIST)
                return conflict();
            if (noHardLinks(linkError))
                return StayCause{StayReason::NoSafeRename, linkError};
            return StayCause{stayReasonForNewName(linkError), linkError};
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
    return StayCause{reasonForFailedSync(error), error};
}

// The archive holds a verified, durable copy. The card's file goes only if
// it is still the one copied; changed since, the archive holds a verified
// copy of the earlier version and the card keeps the changed one. Where the
// name shows another inode number on a card that changes them by itself,
// or the file copied was found under another number than the listed one,
// size and times prove nothing: the file under the name is read, under its
// own lease, and goes only if it holds the very bytes the archive has.
MoveResult EntryMover::removeSource(const Picture& picture, std::uint64_t copied, bool throughCache,
                                    AlignedBuffer& buffer)
{
    const char* n = picture.name.c_str();
    struct stat now {};
    if (::fstatat(picture.folderFd, n, &now, AT_SYMLINK_NOFOLLOW) != 0)  // unchecked, so kept; the copy is safe
        return MoveResult::stayed(
            {errno == ENOENT ? StayReason::ArchivedCardCopyGone : StayReason::CopiedButNotDeleted, errno}, copied,
            throughCache);
    if (!picture.lease->intact())
        return MoveResult::stayed(StayReason::ChangedAfterArchiving, copied, throughCache);
    const bool theFileCopied = unchanged(picture.listed, now) && sameFile(now, picture.opened) && !picture.lookedAlike;
    std::optional<ReadLease> confirmedUnder;  // held until the name is deleted
    UniqueFd confirmed;
    if (!theFileCopied) {
        if (!looksUnchanged(picture.listed, now) || inodeNumbersStable(picture.folderFd))
            return MoveResult::stayed(StayReason::ChangedAfterArchiving, copied, throughCache);
        if (const MoveStep why = confirmByContent(picture, confirmed, confirmedUnder, buffer))
            return MoveResult::stayed(*why, copied, throughCache);
    }
    if (::unlinkat(picture.folderFd, n, 0) != 0)
        return MoveResult::stayed(causeOfErrno(reasonForUndeleted), copied, throughCache);
    return MoveResult::done(copied, throughCache);
}

// The file under the picture's name, opened anew and read to its end under
// a lease of its own: it may go only if it holds the bytes the archive's
// verified copy holds. Anything else, or a writer meanwhile, keeps it.
MoveStep EntryMover::confirmByContent(const Picture& picture, UniqueFd& fd, std::optional<ReadLease>& lease,
                                      AlignedBuffer& buffer)
{
    fd.reset(openForReading(picture.folderFd, picture.name.c_str()));
    if (!fd)
        return StayCause{errno == ENOENT ? StayReason::ArchivedCardCopyGone : StayReason::ChangedAfterArchiving, errno};
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    struct stat named {};
    if (::fstat(fd.get(), &named) != 0 || !looksUnchanged(picture.listed, named))
        return StayReason::ChangedAfterArchiving;
    lease.emplace(fd.get());
    if (lease->writerHasItOpen())
        return StayReason::ChangedAfterArchiving;
    ContentHash content;
    std::uint64_t bytes = 0;
    for (;;) {
        const ssize_t got = readFull(fd.get(), buffer.get(), kBufferSize);
        if (got < 0)
            return StayCause{StayReason::CopiedButNotDeleted, errno};
        if (got == 0)
            break;
        content.update(buffer.get(), static_cast<std::size_t>(got));
        bytes += static_cast<std::uint64_t>(got);
    }
    if (!lease->intact() || bytes != picture.copied || content.digest() != picture.hash)
        return StayReason::ChangedAfterArchiving;
    return {};
}

}  // namespace snimkovna
