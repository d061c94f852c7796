// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the kernel says about mounted file systems, for ejecting a card: the
// mount at a folder, whether the user may take it away, who still uses it,
// and running the FUSE unmount helper. Plain POSIX and Linux /proc, no Qt.

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace snimkovna::mounts {

struct MountEntry {
    std::string mountPoint;  // bytes, unescaped
    std::string fsType;      // "ext4", "vfat", "fuse.fusefat", "fuseblk"
    std::string source;      // "/dev/sdb1", "/tmp/card.img"
    std::string superOptions;
    dev_t device = 0;  // st_dev of the files on it
};

// Every mount of this process's namespace, in the kernel's order (a later
// one lies over an earlier one at the same place). Reads /proc only, so it
// never waits on a mounted file system.
std::vector<MountEntry> mountTable();

// The topmost mount whose mount point is the folder itself (links resolved);
// nothing when the folder is no mount point.
std::optional<MountEntry> mountAt(const std::string& folder);

// As mountAt from the mount table alone, for the window's thread: a folder
// found there as it is spelled is that mount; one inside a FUSE or network
// mount, whose daemon or server may hang, counts as no mount point. Anywhere
// else only its links can tell, and resolving them may wait on a disk (a
// link into a dead mount): needsLinks is set then, and mountAt must answer,
// off the window's thread.
std::optional<MountEntry> mountAtAsSpelled(const std::string& folder, bool& needsLinks);

// A file system the folder trees list under "Počítač": one mounted where
// the user keeps drives (/media, /run/media, /mnt), no pseudo file system.
bool isUserVolume(const MountEntry& mount);

// A FUSE file system that this user mounted (fusefat, exfat-fuse, ntfs-3g):
// the user can unmount it with fusermount.
bool isOwnFuseMount(const MountEntry& mount);
bool isFuse(const MountEntry& mount);

// A block device the user plugs in and out: removable media, a USB or
// memory card reader's device, or a disk image on a loop device.
bool isRemovableDevice(const MountEntry& mount);

struct VolumeUser {
    pid_t pid = 0;
    std::string name;  // the process's command name
};

// Processes with a file, a current or root folder, their program or a
// mapped file on the file system of the given device. Processes that may not
// be looked into are missed.
std::vector<VolumeUser> usersOf(dev_t device);

struct CommandResult {
    bool started = false;
    int exitStatus = -1;
    std::string errorOutput;
};

// Runs a program found on PATH with the given arguments (bytes, no shell),
// waits for it and keeps what it wrote to standard error.
CommandResult runCommand(const std::vector<std::string>& arguments);

}  // namespace snimkovna::mounts
