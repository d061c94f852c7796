// SPDX-License-Identifier: GPL-3.0-or-later
// Contents: the picture's identity and state against the listing; a picture
// or a card folder gone, and the reasons for them.

#include "archive/card/CardChecks.h"

#include "archive/posix/UniqueFd.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace snimkovna {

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

namespace {

bool sameTime(const struct timespec& a, const struct timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

// The status-change time counts too: an edit that puts the old last-write
// time back still moves it.
bool unchanged(const struct stat& listed, const struct stat& now)
{
    return sameFile(listed, now) && looksUnchanged(listed, now);
}

bool looksUnchanged(const struct stat& listed, const struct stat& now)
{
    return listed.st_dev == now.st_dev && (listed.st_mode & S_IFMT) == (now.st_mode & S_IFMT)
        && listed.st_size == now.st_size && sameTime(listed.st_mtim, now.st_mtim)
        && sameTime(listed.st_ctim, now.st_ctim);
}

// FUSE (fuse and fuseblk alike: the magic does not tell ntfs-3g, which
// keeps its numbers, from fusefat, which does not) and SMB. Taking a
// stable one for unstable costs only a read of a picture whose number
// changed, which there never happens.
bool inodeNumbersStable(int fd)
{
    constexpr unsigned long kCifs = 0xFF534D42;
    constexpr unsigned long kSmb2 = 0xFE534D42;
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0)
        return true;
    const auto type = static_cast<unsigned long>(fs.f_type);
    return type != FUSE_SUPER_MAGIC && type != kCifs && type != kSmb2 && type != SMB_SUPER_MAGIC;
}

// Whether the card's name no longer holds the listed picture: deleted, or
// moved away, by another program (another run on the same card). Where
// inode numbers change by themselves, a file under the name is no sign of
// that: it may be the picture under a new number, or a changed picture.
bool goneFromCard(int sourceFd, const std::string& name, const struct stat& listed)
{
    struct stat st {};
    if (::fstatat(sourceFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    return !sameFile(listed, st) && inodeNumbersStable(sourceFd);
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
    if (path.empty())
        return false;
    if (::stat(path.c_str(), &named) != 0)
        return true;
    if (sameFile(held, named))
        return false;
    // Where folders change their numbers too, a folder of the same file
    // system under the path is taken for the one held.
    return inodeNumbersStable(folderFd) || held.st_dev != named.st_dev || !S_ISDIR(named.st_mode);
}

// A failure to look at the card's picture: "no such file" there means it
// went away.
StayReason sourceReason(int error, int dayFd, const std::string& name, const struct stat& listed)
{
    return error == ENOENT ? reasonForGoneSource(dayFd, name, listed) : stayReasonForErrno(error);
}

}  // namespace snimkovna
