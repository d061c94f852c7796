// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/card/CameraFolderOpening.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace snimkovna {

namespace {

// Whether st is the folder that was listed, as far as its volume can tell.
bool isTheListedFolder(const CameraFolder& folder, const struct stat& st)
{
    // The inode is compared only where inodeIsIdentity is set; a FUSE volume may give a folder
    // that was let go a new number, so there type and device must do.
    return S_ISDIR(st.st_mode) && st.st_dev == folder.device && (!folder.inodeIsIdentity || st.st_ino == folder.inode);
}

}  // namespace

int openSubfolder(int parentFd, const std::string& name)
{
    return ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

void openCameraFolder(CameraFolder& folder, int parentFd, const std::string& name)
{
    folder.name = name;
    folder.parentFd = parentFd;
    folder.fd.reset(openSubfolder(parentFd, name));
    if (!folder.fd) {
        folder.searchResult = errno;
        return;
    }
    const FolderIdentity identity = identityOf(folder.fd.get());
    folder.device = identity.device;
    folder.inode = identity.inode;
    struct statfs volume {};
    // If fstatfs fails, the inode still counts as identity, which is the stricter check.
    folder.inodeIsIdentity =
        ::fstatfs(folder.fd.get(), &volume) != 0 || static_cast<unsigned long>(volume.f_type) != FUSE_SUPER_MAGIC;
}

void closeUntilItsTurn(CameraFolder& folder)
{
    // Other folders keep their descriptors: that of a DCIM subfolder is the parentFd through which
    // openAgain reaches the ones closed here.
    if (folder.underDcim)
        folder.fd.reset();
}

FolderIdentity identityOf(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return {};
    return {st.st_dev, st.st_ino};
}

FolderAgain underItsName(const CameraFolder& folder)
{
    // Without a parent descriptor there is no name to look up, so the folder is accepted as it is.
    if (folder.parentFd < 0)
        return FolderAgain::Opened;
    struct stat st {};
    // Not following links means a link now bearing the name fails the folder test and is told as
    // Renamed, even if it leads to the listed folder.
    if (::fstatat(folder.parentFd, folder.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? FolderAgain::Gone : FolderAgain::Failed;
    return isTheListedFolder(folder, st) ? FolderAgain::Opened : FolderAgain::Renamed;
}

FolderAgain openAgain(CameraFolder& folder)
{
    if (folder.fd)
        return underItsName(folder);
    folder.fd.reset(openSubfolder(folder.parentFd, folder.name));
    if (!folder.fd) {
        if (errno == ENOENT)
            return FolderAgain::Gone;
        // ENOTDIR or ELOOP means that a file or a link has taken the name.
        return errno == ENOTDIR || errno == ELOOP ? FolderAgain::Renamed : FolderAgain::Failed;
    }
    struct stat now {};
    if (::fstat(folder.fd.get(), &now) != 0 || !isTheListedFolder(folder, now)) {
        // The stranger's descriptor must not stay in folder.fd, where later use would take it for
        // the listed folder.
        folder.fd.reset();
        return FolderAgain::Renamed;
    }
    return FolderAgain::Opened;
}

}  // namespace snimkovna
