// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/platform/FolderSyncFailures.h"

#include <sys/stat.h>

#include <algorithm>

namespace snimkovna {

// Keeps folders by device and inode, so that one is recognised whichever descriptor or path led to
// it.
void FolderSyncFailures::add(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) == 0)
        add(FolderId{st.st_dev, st.st_ino});
    else
        addUnknown();
}

bool FolderSyncFailures::touches(const std::vector<FolderId>& chain) const
{
    // Once unknown_ is set, any chain counts as touched, even an empty one.
    if (unknown_)
        return true;
    return std::any_of(chain.begin(), chain.end(), [this](const FolderId& folder) {
        return std::find(folders_.begin(), folders_.end(), folder) != folders_.end();
    });
}

}  // namespace snimkovna
