// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Moving one entry into its day folder without ever replacing anything and
// without ever leaving a half-written picture under its name.

#include "archive/StayReason.h"

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace snimkovna {

class NewFolderParents;

struct MoveResult {
    bool moved = false;
    StayReason reason = StayReason::IoError;  // when not moved
    std::uint64_t bytesCopied = 0;            // 0 for a rename
    // The copy could be read back only through the system's cache (FUSE,
    // network file systems, a file system that refuses O_DIRECT).
    bool checkedThroughCache = false;
    // The day folder's fsync failed: final for the run, no other picture may
    // rely on that folder.
    bool dayFolderSyncFailed = false;
};

class EntryMover {
public:
    // Called while a file is copied, with the bytes of it done so far.
    using CopyProgress = std::function<void(std::uint64_t)>;

    explicit EntryMover(CopyProgress progress = {});
    ~EntryMover();
    EntryMover(const EntryMover&) = delete;
    EntryMover& operator=(const EntryMover&) = delete;

    // Moves sourceFd/name (whose lstat from the listing is listed) into
    // dayFd under the same name. Within one volume a rename that never
    // replaces; across volumes a verified copy, then the source removed.
    MoveResult move(int sourceFd, const std::string& name, const struct stat& listed, int dayFd,
                    dev_t dayDevice);

    // Folders made by the run whose parents must be durable before a
    // picture inside them may leave the card; synced before each deletion.
    void relyOnNewFolders(NewFolderParents* parents) { newFolders_ = parents; }

private:
    MoveResult rename(int sourceFd, const std::string& name, const struct stat& listed, int dayFd);
    MoveResult copyAcross(int sourceFd, const std::string& name, const struct stat& listed, int dayFd);
    StayReason classifyConflict(int sourceFd, const std::string& name, const struct stat& listed,
                                int dayFd);
    // How a copy on the day folder's volume can be read back from the medium.
    enum class ReadBackWay { FromTheMedium, CacheIsTheMedium, ThroughTheCache };
    ReadBackWay readBackWay(int dayFd, dev_t device);
    bool canPublishUnderTemporaryName(int dayFd, const struct stat& dayStat);
    std::string nextTempName();

    CopyProgress progress_;
    char* buffer_ = nullptr;
    char* verifyBuffer_ = nullptr;
    char* directBuffer_ = nullptr;  // for reading back around the cache, made when first needed
    std::optional<dev_t> tmpfileRefusedOn_;  // a volume that refused an unnamed temporary
    std::optional<dev_t> readBackKnownOn_;   // the volume whose readBackWay_ is known
    ReadBackWay readBackWay_ = ReadBackWay::FromTheMedium;
    std::uint64_t tempCounter_ = 0;
    NewFolderParents* newFolders_ = nullptr;
    // The day folder last looked at for publishing from a hidden temporary
    // name, and whether its file system can do that without replacing.
    std::optional<std::pair<dev_t, ino_t>> namedTempFolder_;
    bool namedTempPublishes_ = false;
};

}  // namespace snimkovna
