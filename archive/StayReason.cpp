// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/StayReason.h"

#include "archive/Catalogue.h"

#include <cerrno>

namespace snimkovna {

// Tells one StayReason in two ways: stayReasonText gives the sentence a user reads, stayReasonCode
// the fixed word a script matches. Both are plain switches that keep no state of their own, so
// they can be called in any order. Neither switch has a default case, which lets a compiler that
// warns about unhandled enumerators point at a reason added to the enum but not here. A new reason
// therefore needs a case in both functions, or it gets the general answer that follows the switch.
std::string stayReasonText(StayReason reason)
{
    switch (reason) {
    case StayReason::SameFileAlreadyArchived:
        // Only identical bytes justify telling the user that the card's copy can be deleted; the
        // next reason, same name but other contents, must not say so.
        return _("the day folder already contains the same picture (identical byte for byte); the copy on the "
                 "card can be deleted");
    case StayReason::DifferentFileUnderName:
        return _("the day folder already contains a different file with the same name");
    case StayReason::AlreadyInPlace:
        return _("the picture is already in its day folder");
    case StayReason::FileWhereFolderBelongs:
        return _("there is a file where a dated folder should be");
    case StayReason::DatedFolderIsLink:
        return _("a dated folder is a symbolic link");
    case StayReason::FolderAcrossVolumes:
        return _("a folder cannot be moved to another volume");
    case StayReason::NotARegularFile:
        // Between volumes a move is a copy followed by a delete, and that is done for regular
        // files only.
        return _("not a regular file; it cannot be moved to another volume");
    case StayReason::NoSpace:
        // Also told when a disk quota is used up, since ENOSPC and EDQUOT both map to NoSpace; the
        // disk itself may still show free space.
        return _("no space left on the archive disk");
    case StayReason::IoError:
        // The catch-all for errno values: stayReasonForErrno gives it for a number without a case
        // of its own, and archiveSideReason for ENOENT, where a folder of the archive is missing
        // and not the picture.
        return _("read or write error");
    case StayReason::VerifyFailed:
        return _("the copy read back from the disk did not match the original");
    case StayReason::AccessDenied:
        return _("permission denied");
    case StayReason::Vanished:
        return _("the file disappeared");
    case StayReason::SourceChanged:
        return _("the file changed while it was being copied; nothing was written to the archive");
    case StayReason::CopiedButNotDeleted:
        // One of three answers reasonForUndeleted picks by errno once the archive copy is safe:
        // EROFS gives CardWriteProtected, ENOENT gives ArchivedCardCopyGone, and another value
        // such as EACCES gives this one.
        return _("safe in the archive, but it could not be deleted from the card");
    case StayReason::DateOutOfRange:
        return _("the last-modified date is outside the years 1980 to 2107");
    case StayReason::NoSafeRename:
        return _("the file system cannot move a file without the risk of overwriting another");
    case StayReason::CardWriteProtected:
        return _("safe in the archive, but the card is write-protected");
    case StayReason::Interrupted:
        return _("the move was interrupted; the picture was left unchanged");
    case StayReason::NotReached:
        return _("the move was stopped before this picture was reached");
    case StayReason::StillBeingWritten:
        return _("another program has the file open for writing; it may not be complete yet");
    case StayReason::ChangedAfterArchiving:
        return _("the archive holds a verified copy of the earlier version; the changed picture was left on "
                 "the card");
    case StayReason::FileTooLargeForArchive:
        return _("the archive disk's file system cannot store a file this large");
    case StayReason::ArchiveReadOnly:
        return _("the archive disk is mounted read-only");
    case StayReason::OutOfResources:
        return _("the system ran out of resources (memory or open files)");
    case StayReason::NameNotAllowedOnArchive:
        // EILSEQ leads here from both errno mappings, but EINVAL only through
        // stayReasonForNewName; elsewhere EINVAL is told as a read or write error.
        return _("the archive disk's file system does not allow this file name");
    case StayReason::FolderNameNotAllowedOnArchive:
        return _("the archive disk's file system does not allow the name of a dated folder");
    case StayReason::ArchivedCardCopyGone:
        return _("safe in the archive; meanwhile another program deleted it from the card");
    case StayReason::MovedByAnotherProgram:
        // Worded as probable because name, size and date are what matched; that is weaker evidence
        // than the byte comparison behind SameFileAlreadyArchived.
        return _("no longer on the card, and the day folder contains a file with the same name, size and date; "
                 "another program probably moved it");
    case StayReason::FileSizeLimitOfProcess:
        // Exceeding RLIMIT_FSIZE also yields EFBIG, which stayReasonForErrno maps to
        // FileTooLargeForArchive, so that mapping alone never leads to this reason.
        return _("the picture exceeds this program's file size limit (ulimit -f)");
    case StayReason::CardUnreachable:
        return _("the card (the camera folder) is no longer accessible");
    case StayReason::CameraFolderRenamed:
        return _("its camera folder was renamed or replaced during the run; the picture was left in it");
    case StayReason::CardUnstable:
        return _("the card returned different contents on two reads; nothing was written to the archive");
    }
    // Reached only by a value outside the enumerators, such as a cast integer. Without this
    // return, control would run off the end of a non-void function, which is undefined behaviour.
    return _("unknown error");
}

// The codes are plain literals, independent of the user's language. They are not derived from the
// enumerators: DifferentFileUnderName is "name-taken", so renaming an enumerator must leave its
// code alone.
std::string stayReasonCode(StayReason reason)
{
    switch (reason) {
    case StayReason::SameFileAlreadyArchived: return "same-file-archived";
    case StayReason::DifferentFileUnderName: return "name-taken";
    case StayReason::AlreadyInPlace: return "already-in-place";
    case StayReason::FileWhereFolderBelongs: return "file-where-folder-belongs";
    case StayReason::DatedFolderIsLink: return "dated-folder-is-link";
    case StayReason::FolderAcrossVolumes: return "folder-across-volumes";
    case StayReason::NotARegularFile: return "not-a-regular-file";
    case StayReason::NoSpace: return "no-space";
    case StayReason::IoError: return "io-error";
    case StayReason::VerifyFailed: return "verify-failed";
    case StayReason::AccessDenied: return "access-denied";
    case StayReason::Vanished: return "vanished";
    case StayReason::SourceChanged: return "source-changed";
    case StayReason::CopiedButNotDeleted: return "copied-not-deleted";
    case StayReason::DateOutOfRange: return "date-out-of-range";
    case StayReason::NoSafeRename: return "no-safe-rename";
    case StayReason::CardWriteProtected: return "card-write-protected";
    case StayReason::Interrupted: return "interrupted";
    case StayReason::NotReached: return "not-reached";
    case StayReason::StillBeingWritten: return "still-being-written";
    case StayReason::ChangedAfterArchiving: return "changed-after-archiving";
    case StayReason::FileTooLargeForArchive: return "too-large-for-archive";
    case StayReason::ArchiveReadOnly: return "archive-read-only";
    case StayReason::OutOfResources: return "out-of-resources";
    case StayReason::NameNotAllowedOnArchive: return "name-not-allowed";
    case StayReason::FolderNameNotAllowedOnArchive: return "folder-name-not-allowed";
    case StayReason::ArchivedCardCopyGone: return "archived-card-copy-gone";
    case StayReason::MovedByAnotherProgram: return "moved-by-another-program";
    case StayReason::FileSizeLimitOfProcess: return "file-size-limit";
    case StayReason::CardUnreachable: return "card-unreachable";
    case StayReason::CameraFolderRenamed: return "camera-folder-renamed";
    case StayReason::CardUnstable: return "card-unstable";
    }
    // No reason above uses this word, so a script can tell it from a real code.
    return "unknown";
}

}  // namespace snimkovna
