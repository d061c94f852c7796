// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The folders of the archive whose fsync failed during one run.
//
// A failed fsync is final for the run, for folders as for files: the kernel
// may already have dropped the folder's dirty entries (on the FAT family a
// failed metadata write clears the buffer's up-to-date state and the error is
// reported once per descriptor), so a second fsync can return 0 over entries
// that never reached the disk. No picture whose way into the archive passes
// through such a folder may leave the card for the rest of the run.

#include <sys/types.h>

#include <vector>

namespace snimkovna {

struct FolderId {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FolderId&) const = default;
};

class FolderSyncFailures {
public:
    // The folder failed its fsync.
    void add(FolderId folder) { folders_.push_back(folder); }
    // A folder whose identity could not be read failed its fsync: it
    // counts against every folder.
    void addUnknown() { unknown_ = true; }

    bool any() const { return unknown_ || !folders_.empty(); }
    // Whether any folder of a chain (the archive folder down to a day
    // folder) failed its fsync.
    bool touches(const std::vector<FolderId>& chain) const;

private:
    std::vector<FolderId> folders_;
    bool unknown_ = false;
};

}  // namespace snimkovna
