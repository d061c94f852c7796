// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "archive/card/CardChecks.h"
#include "archive/card/ReadLease.h"
#include "archive/base/StayReason.h"
#include "archive/posix/UniqueFd.h"

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>

namespace snimkovna {

class PrefetchedBytes;

// The picture on the card, opened, and held under a read lease where one can
// be had, from before its first byte is read until it is deleted (or, with
// deletions deferred, until its day folder's fsync has returned and it was
// deleted or left).
struct CardPicture {
    int folderFd = -1;
    std::string name;
    struct stat listed {};
    int dayFd = -1;                         // where its copy goes: tells a picture moved by another run
    PrefetchedBytes* prefetched = nullptr;  // its first bytes, already off the card; may be null
    UniqueFd fd;
    std::optional<ReadLease> lease;
    // The file fd holds: the listed one, or on a card without stable inode
    // numbers one that looked just like it under the name (lookedAlike).
    struct stat opened {};
    bool lookedAlike = false;
    // Once published: what the copy took, its bytes' hash, and how it was
    // read back.
    std::uint64_t copied = 0;
    std::uint64_t hash = 0;
    bool throughCache = false;

    // Still the file that was listed, unchanged, seen through its name. On
    // a card without stable inode numbers a file under another number that
    // looks just like it may be it: lookedAlike says so, and its content
    // decides before it is deleted.
    std::optional<StayCause> stillAsListed()
    {
        struct stat now {};
        if (::fstatat(folderFd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0)
            return sourceCause(errno, dayFd, name, listed);
        if (unchanged(listed, now) && sameFile(now, opened))
            return {};
        if (looksUnchanged(listed, now) && !inodeNumbersStable(folderFd)) {
            lookedAlike = true;
            return {};
        }
        return StayReason::SourceChanged;
    }
};

}  // namespace snimkovna
