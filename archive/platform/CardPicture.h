// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "archive/platform/CardChecks.h"
#include "archive/platform/ReadLease.h"
#include "archive/platform/StayReason.h"
#include "archive/platform/UniqueFd.h"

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
    // Once published: what the copy took, and how it was read back.
    std::uint64_t copied = 0;
    bool throughCache = false;

    // Still the file that was listed, unchanged, seen through its name.
    std::optional<StayCause> stillAsListed() const
    {
        struct stat now {};
        if (::fstatat(folderFd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0)
            return sourceCause(errno, dayFd, name, listed);
        if (!unchanged(listed, now))
            return StayReason::SourceChanged;
        return {};
    }
};

}  // namespace snimkovna
