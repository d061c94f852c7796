// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Second file systems for the tests: a tmpfs (needs root) and a FAT memory
// card image through FUSE (needs fusefat and /dev/fuse). Each reports why it
// could not be had, so a test can skip saying so.

#include <cstdint>
#include <string>

namespace snimkovna::test {

// The full path of an installed program, looked for on PATH and in the
// system administration folders (sbin) that a normal user's PATH lacks;
// empty when it is nowhere.
std::string findTool(const std::string& name);

class TmpfsMount {
public:
    explicit TmpfsMount(std::uint64_t sizeBytes = 64ull << 20);
    // Mounted on the folder at where, made if missing and left in place.
    TmpfsMount(const std::string& where, std::uint64_t sizeBytes);
    ~TmpfsMount();
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;

    bool ok() const { return mounted_; }
    const std::string& whyNot() const { return whyNot_; }
    const std::string& path() const { return path_; }
    // A lazy unmount: whatever still holds the file system open keeps it.
    void detach();
    // As a card with its lock switch set is mounted; false when refused.
    bool remountReadOnly();

private:
    void mount(std::uint64_t sizeBytes);

    std::string path_;
    std::string whyNot_;
    bool mounted_ = false;
    bool ownsFolder_ = true;
};

class FatCardMount {
public:
    explicit FatCardMount(std::uint64_t sizeBytes = 32ull << 20);
    ~FatCardMount();
    FatCardMount(const FatCardMount&) = delete;
    FatCardMount& operator=(const FatCardMount&) = delete;

    bool ok() const { return mounted_; }
    const std::string& whyNot() const { return whyNot_; }
    const std::string& path() const { return path_; }

private:
    std::string fusermount_;
    std::string image_;
    std::string path_;
    std::string whyNot_;
    bool mounted_ = false;
};

}  // namespace snimkovna::test
