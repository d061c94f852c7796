// SPDX-License-Identifier: GPL-3.0-or-later
// What stands under a picture's name in its day folder: the same picture
// (archived already, or in its place), or another file. The verdict decides
// whether the card's picture may be called archived, so only bytes compared
// under the card's lease count.

#include "archive/copy/EntryMover.h"

#include "archive/base/CancelRequest.h"
#include "archive/card/CardChecks.h"
#include "archive/posix/FileIo.h"
#include "archive/copy/MoverBuffers.h"
#include "archive/card/ReadLease.h"
#include "archive/posix/UniqueFd.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace snimkovna {

namespace {

enum class Comparison { Same, Different, Unreadable };

// Compares two open regular files byte for byte. A read error is no
// verdict: calling the files different would be as wrong as calling them
// the same (error then holds the read's errno).
Comparison compareContent(int a, int b, char* bufferA, char* bufferB, int& error)
{
    for (;;) {
        const ssize_t na = readFull(a, bufferA, kBufferSize);
        if (na < 0) {
            error = errno;
            return Comparison::Unreadable;
        }
        const ssize_t nb = readFull(b, bufferB, kBufferSize);
        if (nb < 0) {
            error = errno;
            return Comparison::Unreadable;
        }
        if (na != nb)
            return Comparison::Different;
        if (na == 0)
            return Comparison::Same;
        if (std::memcmp(bufferA, bufferB, static_cast<std::size_t>(na)) != 0)
            return Comparison::Different;
    }
}

}  // namespace

StayCause EntryMover::classifyConflict(int sourceFd, const std::string& name, const struct stat& listed,
                                       int dayFd)
{
    // Whether the card's copy may be deleted hangs on this verdict, so a
    // failure to look is reported as such, never as "different".
    struct stat target {};
    if (::fstatat(dayFd, name.c_str(), &target, AT_SYMLINK_NOFOLLOW) != 0)
        return causeOfErrno(archiveSideReason);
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
        return sourceCause(errno, dayFd, name, listed);
    UniqueFd existing(openForReading(dayFd, name.c_str()));
    if (!existing)
        return causeOfErrno(archiveSideReason);
    // "May be deleted" is advice about bytes that held still while they
    // were compared: under a lease, where one can be had.
    const ReadLease lease(source.get());
    if (lease.writerHasItOpen())
        return StayReason::StillBeingWritten;
    int readError = 0;
    const Comparison comparison =
        compareContent(source.get(), existing.get(), buffer_.get(), verifyBuffer_.get(), readError);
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
    // A stop asked for meanwhile may have cut the read short.
    if (cancelRequested())
        return {StayReason::Interrupted, readError};
    return {stayReasonForErrno(readError), readError};
}

StayReason EntryMover::judgeTakenName(int sourceFd, const std::string& name, const struct stat& listed, int dayFd)
{
    return classifyConflict(sourceFd, name, listed, dayFd).reason;
}

}  // namespace snimkovna
