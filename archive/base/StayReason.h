// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Why an entry stayed in the source folder; each one is named to the user.

#include <cerrno>

namespace snimkovna {

enum class StayReason {
    SameFileAlreadyArchived,  // the day folder holds the same bytes under this name
    DifferentFileUnderName,   // the day folder holds something else under this name
    AlreadyInPlace,           // the entry already is in its own day folder
    FileWhereFolderBelongs,   // a non-folder stands where a dated folder goes
    DatedFolderIsLink,        // a dated folder is a symbolic link, not followed
    FolderAcrossVolumes,      // folders are not copied between volumes
    NotARegularFile,          // a link, pipe or device is not copied between volumes
    NoSpace,
    IoError,
    VerifyFailed,             // the copy read back from the disk differed
    AccessDenied,
    Vanished,
    SourceChanged,            // the source changed while it was being copied
    CopiedButNotDeleted,      // safe in the archive, but the source could not be removed
    DateOutOfRange,           // last-write date before 1980 or after 2107
    NoSafeRename,             // the file system cannot rename without risking a replace
    CardWriteProtected,       // safe in the archive, the source is mounted read-only
    Interrupted,              // the run was stopped while this entry was copied
    NotReached,               // the run was stopped before this entry
    StillBeingWritten,        // another program has the file open for writing
    ChangedAfterArchiving,    // archived verified, then changed on the card: both kept
    FileTooLargeForArchive,   // the archive's file system cannot hold a file this large
    ArchiveReadOnly,          // the archive's file system is mounted (or was turned) read-only
    OutOfResources,           // no memory or no descriptors left; the run stops
    NameNotAllowedOnArchive,  // the archive's file system cannot store the picture's name
    FolderNameNotAllowedOnArchive,  // ... nor the name of a dated folder
    ArchivedCardCopyGone,     // our verified copy is in the archive; someone else deleted the card's
    MovedByAnotherProgram,    // gone from the card, and its day folder holds a file just like it
    FileSizeLimitOfProcess,   // larger than this process may write (RLIMIT_FSIZE, ulimit -f)
    CardUnreachable,          // the card's folder itself is gone: removed, or its card unmounted
    CameraFolderRenamed,      // its camera folder was renamed, moved or removed during the run
    CardUnstable,             // the card gave different contents on two reads of the picture
};

// Why an entry stayed, with the errno of the system call that failed, which
// the user is shown beside the reason: 0 where no call failed (a check found
// a difference, a limit was reached).
struct StayCause {
    StayCause(StayReason why, int errorNumber = 0) : reason(why), error(errorNumber) {}
    StayReason reason;
    int error;
};

// A cause is of a reason whatever its errno: a step's answer compared with
// a reason, as before causes carried one.
inline bool operator==(const StayCause& cause, StayReason reason)
{
    return cause.reason == reason;
}

// The reason an errno value stands for, for a failure on the named side.
StayReason stayReasonForErrno(int error);

// The cause of the call that has just failed: the reason reasonFor (one of
// these functions) gives for its errno, with that errno.
inline StayCause causeOfErrno(StayReason (*reasonFor)(int))
{
    const int error = errno;
    return {reasonFor(error), error};
}

// The same for a call that gives an entry of the archive a new name (link,
// rename, mkdir): there an invalid argument is the name itself. ntfs-3g
// refuses a name that is not UTF-8 with EILSEQ, and with windows_names one
// with : ? \ * < > | " or a trailing dot or blank with EINVAL.
StayReason stayReasonForNewName(int error);

// A failed fsync: a full disk is told as such, anything else as an I/O error.
StayReason reasonForFailedSync(int error);

// A write side that fails with "no such file" lost its folder: that is an
// archive-side fault, not a vanished picture.
StayReason archiveSideReason(int error);

// Safe in the archive, but the card's picture could not be deleted.
StayReason reasonForUndeleted(int error);

}  // namespace snimkovna
