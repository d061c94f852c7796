// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Creating the dated folders under the archive folder.

#include "archive/copy/FolderSyncFailures.h"
#include "archive/posix/UniqueFd.h"

#include <sys/types.h>

#include <string>
#include <vector>

namespace snimkovna {

class MadeFolders;

// Folders that gained the entry of a newly made folder and have not been
// fsynced since. A new folder's own entry lives in its parent, and some file
// systems (vfat, exFAT) make it durable only when the parent is synced:
// until then a picture inside it must not be deleted from the card.
class NewFolderParents {
public:
    // A parent whose fsync fails is handed to failures and never tried
    // again: a retry could return 0 over an entry that is not on the disk.
    explicit NewFolderParents(FolderSyncFailures& failures) : failures_(failures) {}
    NewFolderParents(const NewFolderParents&) = delete;
    NewFolderParents& operator=(const NewFolderParents&) = delete;

    // Remembers the folder open at parentFd (a duplicate is kept), once.
    void add(int parentFd);
    // fsyncs every remembered folder and forgets it; a failing one goes to
    // the failures. 0, or the errno of the first failure. The folders of
    // alongWith (day folders whose new entries wait for the same moment)
    // are synced in the same go, all at once (fsyncTogether), and their
    // results, 0 or an errno each, go to alongWithErrors; whether they
    // failed is for the caller to note.
    int sync(const std::vector<int>& alongWith = {}, std::vector<int>* alongWithErrors = nullptr);
    // Whether those fsyncs are made one after another on the caller's
    // thread (see fsyncTogether).
    void syncInOneOrder(bool inOneOrder) { inOneOrder_ = inOneOrder; }

private:
    struct Folder {
        UniqueFd fd;
        bool known;  // device and inode could be read
        dev_t device;
        ino_t inode;
    };
    void failed(const Folder& folder);

    FolderSyncFailures& failures_;
    std::vector<Folder> folders_;
    int lostTrack_ = 0;  // errno of a folder that could not be remembered
    bool inOneOrder_ = false;
};

// fsyncs every folder of fds at once, from several threads, so that a
// journalling file system makes them durable in one commit rather than one
// commit after another: for each, 0 or the errno of its fsync, in the order
// of fds. inOneOrder: one after another in that order, on the caller's
// thread (for a caller that counts every call in the order made).
std::vector<int> fsyncTogether(const std::vector<int>& fds, bool inOneOrder = false);

struct FolderChainResult {
    enum class Status { Ok, FileInTheWay, LinkInTheWay, Failed };
    Status status = Status::Failed;
    UniqueFd fd;     // the innermost folder, opened, when Ok
    int error = 0;   // errno for Failed
    // When Ok: the base folder and each folder of the chain, outermost first.
    std::vector<FolderId> folders;
};

// Opens base/names[0]/names[1]/..., creating every missing folder outermost
// first with the default access rights. Never follows a symbolic link and
// never creates anything outside base: a link or a file where a folder
// belongs stops the chain. The parent of every folder it makes is handed to
// newParents, and every folder it makes to madeFolders, when given.
FolderChainResult openFolderChain(int baseFd, const std::vector<std::string>& names,
                                  NewFolderParents* newParents = nullptr, MadeFolders* madeFolders = nullptr);

}  // namespace snimkovna
