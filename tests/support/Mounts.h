// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Second file systems for the tests: a tmpfs (needs root), a FAT memory
// card image through FUSE (needs fusefat and /dev/fuse), and disk images of
// ext4, xfs, btrfs or NTFS (needs root, loop devices, the mkfs tools and
// ntfs-3g). Each reports why it could not be had, so a test can skip saying so.
// What a test mounts it takes away again: a mount that cannot be taken away
// (still in use, a helper that fails) fails the test, saying what and why,
// and is then detached lazily, so that nothing stays mounted.

#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace snimkovna::test {

// The full path of an installed program, looked for on PATH and in the
// system administration folders (sbin) that a normal user's PATH lacks;
// empty when it is nowhere.
std::string findTool(const std::string& name);

// Fails the running test with why: defined once for GoogleTest (in the
// test support library) and once for QtTest (tests/ui), so that a mount
// left behind is a failure in either kind of test program.
void failRunningTest(const std::string& why);

// True when no case may skip for want of what root can have: the suite run
// as root with SNIMKOVNA_REQUIRE_ROOT_CASES=1, as CI runs it. There a skip
// would only hide that a case never ran; the mounts below then also fail
// the running test when they cannot be had (whyNot() says why, as always).
bool rootCasesRequired();

// Fails the running test, saying what cannot be had and why, when
// rootCasesRequired(); does nothing otherwise.
void failWhenRequiredAsRoot(const std::string& what, const std::string& whyNot);

// True while something is mounted on the folder at path (also when it is a
// FUSE mount whose daemon is gone).
bool isMountPoint(const std::string& path);

// Unmounts the FUSE mount at path, trying again for a moment while another
// process that only looked at it still holds it; what fusermount last said
// is in said.
bool unmountFusePatiently(const std::string& path, std::string& said);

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
    // A refusal fails the test.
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
    // Mounted on a new folder in place ("/mnt", where the desktop keeps its
    // drives), else in the temporary folder.
    explicit FatCardMount(std::uint64_t sizeBytes = 32ull << 20, const std::string& place = {});
    ~FatCardMount();
    FatCardMount(const FatCardMount&) = delete;
    FatCardMount& operator=(const FatCardMount&) = delete;

    bool ok() const { return mounted_; }
    const std::string& whyNot() const { return whyNot_; }
    const std::string& path() const { return path_; }
    // The FUSE daemon serving the card: SIGSTOP makes the card stop
    // answering, as a reader that hangs; SIGCONT wakes it again.
    pid_t daemon() const { return daemon_; }

private:
    void mount(std::uint64_t sizeBytes, const std::string& place);
    void stopDaemon(int patienceHundredths);

    std::string fusermount_;
    std::string image_;
    std::string log_;  // what fusefat writes to its standard error
    std::string path_;
    std::string whyNot_;
    pid_t daemon_ = -1;  // fusefat, in the foreground, a child of the test
    bool mounted_ = false;
};

// A card that fails on demand: the folder backing() served through FUSE by
// the tests' own snimkovna-test-card (tests/support/test_card.cpp), with the
// faults its options name ("--corrupt-reads", "--new-inode-per-lookup",
// "--rewrite-after-read=NAME"). Needs /dev/fuse, fusermount and libfuse3's
// development files at build time. Files are put on the card by writing
// them into backing().
class TestCardMount {
public:
    // Mounted on mountPoint when given (made, and removed afterwards), else
    // on a new folder in the temporary folder.
    explicit TestCardMount(const std::vector<std::string>& faults = {}, const std::string& mountPoint = {});
    ~TestCardMount();
    TestCardMount(const TestCardMount&) = delete;
    TestCardMount& operator=(const TestCardMount&) = delete;

    bool ok() const { return mounted_; }
    const std::string& whyNot() const { return whyNot_; }
    const std::string& path() const { return path_; }        // the mount point: the card
    const std::string& backing() const { return backing_; }  // the folder it serves

private:
    void stopDaemon(int patienceHundredths);

    std::string fusermount_;
    std::string backing_;
    std::string path_;
    std::string whyNot_;
    pid_t daemon_ = -1;
    bool mounted_ = false;
};

// A file system in an image file on the disk (under $SNIMKOVNA_FAULT_SCRATCH,
// else /var/tmp), attached to a loop device and mounted; "ntfs" is mounted
// through ntfs-3g (FUSE) straight from the image, "exfat" through
// exfat-fuse from the loop device. With an existing image
// given, that image is mounted as it is (after its own repair tool).
class ImageMount {
public:
    // type: "ext4", "xfs", "btrfs", "ntfs" or "exfat"; options go to mount -o,
    // formatOptions to the mkfs tool after its usual ones (where one is
    // given twice, the later counts: "-I 128" makes ext4 with one-second times).
    ImageMount(std::string type, std::uint64_t sizeBytes, std::string options = {}, std::string formatOptions = {});
    ~ImageMount();
    ImageMount(const ImageMount&) = delete;
    ImageMount& operator=(const ImageMount&) = delete;

    bool ok() const { return mounted_; }
    const std::string& whyNot() const { return whyNot_; }
    const std::string& path() const { return path_; }    // the mount point
    const std::string& image() const { return image_; }  // the image file
    const std::string& type() const { return type_; }

    // Unmounts and detaches the loop device; the image file stays until
    // the object goes. A refusal fails the test.
    void unmount();

    // Mounts a copy of an image, as the disk would come up after a power
    // cut: the file system's own repair first (e2fsck -fy; xfs and btrfs
    // replay their logs on mounting, then xfs_repair -n checks), its
    // output in log. The copy is removed with the object.
    static std::unique_ptr<ImageMount> recover(const std::string& type, const std::string& imageCopy,
                                               std::string& log);

private:
    ImageMount() = default;
    void make(std::uint64_t sizeBytes, const std::string& options, const std::string& formatOptions);
    bool attachAndMount(const std::string& options);

    std::string type_;
    std::string image_;
    std::string path_;
    std::string device_;
    std::string whyNot_;
    bool mounted_ = false;
};

// The machine's one udisksd, for a test that starts one of its own (on a
// bus of its own): a second udisksd beside another would fight it over the
// devices, its records in /run/udisks2 and the udev records a test writes.
// take() waits for the machine-wide lock /tmp/snimkovna-udisks.lock, which
// every such test of every checkout takes, and then for a udisksd that a
// test not taking it started (one with DBUS_SYSTEM_BUS_ADDRESS in its
// environment) to end, four minutes in all; the turn is given back when the
// object goes. Such a test sets DBUS_SYSTEM_BUS_ADDRESS for its udisksd.
class UDisksTurn {
public:
    UDisksTurn() = default;
    ~UDisksTurn();
    UDisksTurn(const UDisksTurn&) = delete;
    UDisksTurn& operator=(const UDisksTurn&) = delete;

    // False, with whyNot(), when the turn cannot be had: the system's own
    // udisksd runs, or another test's did not end.
    bool take();
    const std::string& whyNot() const { return whyNot_; }

private:
    int lock_ = -1;
    std::string whyNot_;
};

// Runs a shell command, its output appended to output; true on exit 0.
bool runCommand(const std::string& command, std::string* output = nullptr);
std::string shellQuoted(const std::string& text);

}  // namespace snimkovna::test
