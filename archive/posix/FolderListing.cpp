// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/posix/FolderListing.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace snimkovna {

FolderListing openFolderListing(int folderFd)
{
    const int listFd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0)
        return nullptr;
    FolderListing listing(::fdopendir(listFd));
    if (!listing) {  // the descriptor is the listing's only once it is made
        const int error = errno;
        ::close(listFd);
        errno = error;
    }
    return listing;
}

}  // namespace snimkovna
