// SPDX-License-Identifier: GPL-3.0-or-later
// Contents: the mover's buffers; a move, within one volume (a rename that
// never replaces) or across volumes (CopyAcross.cpp); the batch of published
// pictures settled after its day folder's fsync. A taken name is judged in
// TakenName.cpp.

#include "archive/copy/EntryMover.h"

#include "archive/card/CardChecks.h"
#include "archive/card/CardPicture.h"
#include "archive/posix/FileIo.h"
#include "archive/copy/FolderChain.h"
#include "archive/copy/MoverBuffers.h"
#include "archive/base/StayReason.h"
#include "archive/copy/CopyInFlight.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace snimkovna {

// Without its buffers the mover moves nothing: every move says so (see move()).
EntryMover::EntryMover(CopyProgress progress)
    : progress_(std::move(progress))
    , buffer_(kDirectAlignment, kBufferSize)
    , verifyBuffer_(kDirectAlignment, kBufferSize)
    , readBackBuffer_(kDirectAlignment, kBufferSize)
{
}

EntryMover::~EntryMover() = default;

MoveResult EntryMover::move(int sourceFd, const std::string& name, const struct stat& listed, int dayFd,
                            dev_t dayDevice, PrefetchedBytes* prefetched)
{
    // A lack of memory is a lack of the system's resources, which stops the
    // run, never a fault of this picture; whatever the move had made goes
    // with its scope.
    if (!buffer_ || !verifyBuffer_ || !readBackBuffer_)
        return MoveResult::stayed({StayReason::OutOfResources, ENOMEM});
    MoveResult result;
    try {
        result = moveEntry(sourceFd, name, listed, dayFd, dayDevice, prefetched);
    } catch (const std::bad_alloc&) {
        return MoveResult::stayed({StayReason::OutOfResources, ENOMEM});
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
        return MoveResult::stayed(causeOfErrno(archiveSideReason));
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
        return sourceStillThere(sourceFd, name) ? MoveResult::stayed({StayReason::IoError, ENOENT})
                                                : MoveResult::stayed(sourceCause(ENOENT, dayFd, name, listed));
    default:
        return MoveResult::stayed({stayReasonForNewName(error), error});
    }

    // A new link fails where the name is taken, so it cannot replace either.
    if (S_ISDIR(listed.st_mode))
        return MoveResult::stayed(StayReason::NoSafeRename);
    if (::linkat(sourceFd, n, dayFd, n, 0) != 0) {
        const int linkError = errno;
        if (linkError == EEXIST)
            return MoveResult::stayed(classifyConflict(sourceFd, name, listed, dayFd));
        if (noHardLinks(linkError))
            return MoveResult::stayed({StayReason::NoSafeRename, linkError});
        if (linkError == ENOENT)
            return sourceStillThere(sourceFd, name) ? MoveResult::stayed({StayReason::IoError, ENOENT})
                                                    : MoveResult::stayed(sourceCause(ENOENT, dayFd, name, listed));
        return MoveResult::stayed({stayReasonForNewName(linkError), linkError});
    }
    if (::unlinkat(sourceFd, n, 0) != 0) {
        const int unlinkError = errno;
        ::unlinkat(dayFd, n, 0);  // back to one name: the picture stays where it was
        return MoveResult::stayed({stayReasonForErrno(unlinkError), unlinkError});
    }
    return MoveResult::done();
}

int EntryMover::syncPublished(const std::vector<int>& dayFds, std::vector<int>& dayErrors)
{
    const std::vector<int> daysToSync = dayFds;
    int parentsError = 0;
    if (newFolders_ != nullptr)
        parentsError = newFolders_->sync(daysToSync, &dayErrors);
    else
        dayErrors = fsyncTogether(daysToSync, inOneOrder_);
    dayErrors.resize(dayFds.size(), 0);
    return parentsError;
}

MoveResult EntryMover::settlePublished(const CardPicture& picture)
{
    return removeSource(picture, picture.copied, picture.throughCache, buffer_);
}

MoveResult EntryMover::settlePublished(const CardPicture& picture, AlignedBuffer& buffer)
{
    return removeSource(picture, picture.copied, picture.throughCache, buffer);
}

void EntryMover::takeBackPublished(const CardPicture& picture)
{
    // As one covered by a sync of its own would be after a failed sync.
    ::unlinkat(picture.dayFd, picture.name.c_str(), 0);
}

}  // namespace snimkovna
