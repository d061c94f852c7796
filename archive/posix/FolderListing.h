// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A folder's listing (a DIR*), closed with its descriptor when it goes out
// of scope.

#include <dirent.h>

#include <memory>

namespace snimkovna {

struct ListingCloser {
    void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};

using FolderListing = std::unique_ptr<DIR, ListingCloser>;

// The listing of the folder open at folderFd, from its first name, read
// through a descriptor of its own: folderFd stays open and is not moved on.
// None, with errno set, when the folder cannot be listed.
FolderListing openFolderListing(int folderFd);

}  // namespace snimkovna
