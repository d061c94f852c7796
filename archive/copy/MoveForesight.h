// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a move run would do with each picture, found by looking only: no
// folder is made and nothing changes on either side (the dry run).

#include "archive/base/StayReason.h"
#include "archive/posix/UniqueFd.h"

#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace snimkovna {

class EntryMover;

// FAT's largest file: its directory entry keeps the size in 32 bits.
inline constexpr std::uint64_t kLargestFatFile = 0xFFFFFFFFull;

// The largest file the file system of device can hold, as its mount tells:
// kLargestFatFile for FAT (the kernel's vfat and msdos, fusefat, a FAT
// volume served by another FUSE program), else no limit known.
std::uint64_t largestFileOn(dev_t device);

class MoveForesight {
public:
    // mover: asked what stands under a taken name, as a move would be.
    explicit MoveForesight(EntryMover& mover) : mover_(mover) {}

    // Why the picture sourceFd/name (listed: its lstat from the listing)
    // would stay, or nothing when it would move into archiveFd/dayFolder
    // (the year, month and day folder names). Only what can be known
    // without a move is told: a taken name (compared as a move compares),
    // a file or link where a dated folder belongs, an archive mounted
    // read-only or not writable, a name the archive's file system cannot
    // store where its mount tells that, a copy larger than the process's
    // file-size limit, a file system that cannot publish without the risk
    // of replacing where its mount tells that. A picture judged to move reserves its name for the
    // rest of the run.
    std::optional<StayReason> judge(int sourceFd, const std::string& name, const struct stat& listed, int archiveFd,
                                    const std::vector<std::string>& dayFolder);

private:
    // The day folder as it stands: down to the deepest folder of its chain
    // that is there.
    struct Day {
        std::string key;  // the chain's names, joined
        UniqueFd deepest;
        bool whole = false;  // deepest is the day folder itself
        std::optional<StayReason> refused;  // a file or link in the way, a failure to look
        dev_t device = 0;
        std::optional<StayReason> unwritable;  // read-only or not writable
    };
    // How a file system of the archive takes names; looked up once per volume.
    struct NameRules {
        bool utf8Only = false;         // refuses a name that is not UTF-8
        bool lookupRefusesNonUtf8 = false;  // ... already when it is looked up
        bool windowsCharacters = false;  // refuses " * : < > ? \ | and control characters
        // can publish a copy under its name without the risk of replacing one
        bool publishesWithoutReplacing = true;
        std::uint64_t largestFile = UINT64_MAX;  // see largestFileOn
    };

    void lookUp(int archiveFd, const std::vector<std::string>& dayFolder);
    const NameRules& nameRules(dev_t device);

    EntryMover& mover_;
    Day day_;
    std::map<dev_t, NameRules> rules_;
    std::set<std::string> reserved_;  // day folder key + "/" + name of each picture judged to move
};

}  // namespace snimkovna
