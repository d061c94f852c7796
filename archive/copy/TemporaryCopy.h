// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The copy in the day folder before it is published, and the hidden names
// of our own that a copy takes where the file system has no unnamed files.

#include "archive/copy/EntryMover.h"
#include "archive/card/ReadLease.h"
#include "archive/posix/UniqueFd.h"

#include <cstdint>
#include <string>

namespace snimkovna {

// The copy in the day folder before it is published: unnamed, or under a
// hidden name of ours that goes away again with this object unless the copy
// was published.
class EntryMover::TemporaryCopy {
public:
    // lease: the picture's, let go before an abandoned copy is, so that a
    // writer waiting on it does not wait while a large copy is freed.
    TemporaryCopy(int folder, ReadLease* pictureLease) : dayFd(folder), lease_(pictureLease) {}
    ~TemporaryCopy()
    {
        if (published)
            return;
        if (lease_ != nullptr)
            lease_->release();
        if (!hiddenName.empty())
            ::unlinkat(dayFd, hiddenName.c_str(), 0);
    }
    TemporaryCopy(const TemporaryCopy&) = delete;
    TemporaryCopy& operator=(const TemporaryCopy&) = delete;

    const int dayFd;
    UniqueFd fd;
    std::string hiddenName;  // empty for an unnamed copy
    std::uint64_t written = 0;
    bool published = false;

private:
    ReadLease* lease_;
};

}  // namespace snimkovna
