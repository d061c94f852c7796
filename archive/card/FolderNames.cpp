// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/card/FolderNames.h"

#include "archive/posix/FolderListing.h"

#include <cerrno>
#include <string>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace snimkovna {

namespace {

// Reads a folder's names with the types the listing gives, and falls back on an lstat, turned into
// the same DT_ values, for a name whose type is unknown.
unsigned char typeOfMode(mode_t mode)
{
    if (S_ISDIR(mode))
        return DT_DIR;
    if (S_ISREG(mode))
        return DT_REG;
    if (S_ISLNK(mode))
        return DT_LNK;
    return DT_UNKNOWN;  // a pipe, socket or device: neither counted nor entered
}

}  // namespace

unsigned char resolvedType(int folderFd, const UnmatchedName& entry)
{
    if (entry.type != DT_UNKNOWN)
        return entry.type;
    struct stat st {};
    // The link itself is looked at, not its target, so a link to a folder is DT_LNK and not
    // DT_DIR.
    if (::fstatat(folderFd, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return DT_UNKNOWN;
    return typeOfMode(st.st_mode);
}

int readNames(int folderFd, std::vector<UnmatchedName>& names)
{
    const FolderListing listing = openFolderListing(folderFd);
    if (!listing)
        return errno != 0 ? errno : EIO;
    for (;;) {
        errno = 0;
        const dirent* d = ::readdir(listing.get());
        // errno was cleared before the call, so this is 0 at the true end. names is only appended
        // to: what it held before stays.
        if (d == nullptr)
            return errno;
        const std::string name = d->d_name;
        if (name != "." && name != "..")
            names.push_back({name, d->d_type});
    }
}

}  // namespace snimkovna
