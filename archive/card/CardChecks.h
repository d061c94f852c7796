// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the card's picture and folder are now, against what the listing saw:
// the checks a move makes before it copies, publishes and deletes, and the
// reasons they give when the picture went away.

#include "archive/base/StayReason.h"

#include <sys/stat.h>

#include <string>

namespace snimkovna {

// "No such file" from a rename names no side: when the picture is still
// there, it was the day folder that went away.
bool sourceStillThere(int sourceFd, const std::string& name);

// The same file: device and inode.
bool sameFile(const struct stat& a, const struct stat& b);

// The same file, of the listed type, size and times (the status-change time
// too: an edit that puts the old last-write time back still moves it).
bool unchanged(const struct stat& listed, const struct stat& now);

// Of the listed type, size and times, whatever its inode number: on a card
// without stable inode numbers, a file that may still be the listed one.
// Never enough to delete it: its content decides.
bool looksUnchanged(const struct stat& listed, const struct stat& now);

// Whether the file system of fd keeps a file's inode number for as long as
// the file exists. FUSE programs without their own numbers (fusefat,
// exfat-fuse) hand out a new one when the kernel has forgotten an inode,
// and so does an SMB share mounted without server inode numbers; on those
// another number under the name may still be the same file.
bool inodeNumbersStable(int fd);

// Whether the card's name no longer holds the listed picture: deleted, or
// moved away, by another program (another run on the same card).
bool goneFromCard(int sourceFd, const std::string& name, const struct stat& listed);

// The reason for a picture that went from the card while this run was at
// it: moved by someone else where dayFd holds it or one just like it.
StayReason reasonForGoneSource(int dayFd, const std::string& name, const struct stat& listed);

// Whether the card's folder itself is gone: removed, unmounted, or no longer
// answering at the path it was opened by.
bool folderUnreachable(int folderFd, const std::string& path);

// A failure to look at the card's picture: "no such file" there means it
// went away.
StayReason sourceReason(int error, int dayFd, const std::string& name, const struct stat& listed);
// ... with that error beside it.
inline StayCause sourceCause(int error, int dayFd, const std::string& name, const struct stat& listed)
{
    return {sourceReason(error, dayFd, name, listed), error};
}

}  // namespace snimkovna
