// SPDX-License-Identifier: GPL-3.0-or-later
// The reason an errno value stands for, on the side of the move it came from.
#include "archive/base/StayReason.h"

#include <cerrno>

namespace snimkovna {

StayReason stayReasonForErrno(int error)
{
    switch (error) {
    case ENOSPC:
    case EDQUOT:
        return StayReason::NoSpace;
    case EFBIG:
        return StayReason::FileTooLargeForArchive;
    case EACCES:
    case EPERM:
        return StayReason::AccessDenied;
    case EROFS:
        return StayReason::ArchiveReadOnly;
    case EMFILE:
    case ENFILE:
    case ENOMEM:
        return StayReason::OutOfResources;
    case EILSEQ:
        return StayReason::NameNotAllowedOnArchive;
    case ENOENT:
        return StayReason::Vanished;
    default:
        return StayReason::IoError;
    }
}

StayReason stayReasonForNewName(int error)
{
    switch (error) {
    case EINVAL:
    case EILSEQ:
        return StayReason::NameNotAllowedOnArchive;
    case ENOENT:  // the folder it was to go into went away
        return StayReason::IoError;
    default:
        return stayReasonForErrno(error);
    }
}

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

}  // namespace snimkovna
