// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/MountTable.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

// Answers questions about mounts by reading /proc and /sys afresh on each call, so no mount data
// is kept that could go stale. One parser of /proc/self/mountinfo feeds mountTable, mountAt and
// mountAtAsSpelled, and the entries they return are what the yes-or-no tests take. An entry's
// device number then leads to its disk under /sys and to the processes under /proc that hold it.
// Running a command stands apart from this: it shares nothing with the rest and needs environ to
// hand the child this process's environment.
extern char** environ;

namespace snimkovna::mounts {

namespace {

// Mount points in /proc/self/mountinfo write blank, tab, newline and
// backslash as three octal digits.
std::string unescaped(const std::string& field)
{
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // "My\040Card" shows the step: "040" read as octal is 32, a blank, and i moves past the
        // three digits while the loop steps over the backslash. A backslash without three
        // characters after it is kept as it is.
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '7') {
            out += static_cast<char>(std::strtol(field.substr(i + 1, 3).c_str(), nullptr, 8));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

std::vector<MountEntry> readMountTable()
{
    std::vector<MountEntry> table;
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, parent, numbers, root, mountPoint, options, field;
        if (!(fields >> id >> parent >> numbers >> root >> mountPoint >> options))
            continue;
        // Optional fields such as "shared:1" vary in number, from none upwards, so only the lone
        // "-" tells where the type and source begin. A line without it runs out here, and the next
        // read fails and drops the line.
        while (fields >> field && field != "-") {
        }
        MountEntry entry;
        if (!(fields >> entry.fsType >> entry.source))
            continue;
        fields >> entry.superOptions;
        entry.mountPoint = unescaped(mountPoint);
        entry.source = unescaped(entry.source);
        unsigned major = 0, minor = 0;
        // mountinfo writes the numbers in decimal, "8:17" for major 8, minor 17. If they do not
        // parse, the device stays 0 and the entry is still kept.
        if (std::sscanf(numbers.c_str(), "%u:%u", &major, &minor) == 2)
            entry.device = makedev(major, minor);
        table.push_back(std::move(entry));
    }
    return table;
}

// Falls back to the path as given when it cannot be resolved. isRemovableDevice relies on this to
// notice a missing /sys entry, and mountAt then compares the spelling itself. realpath allocates
// the result, hence std::free as the deleter.
std::string realPath(const std::string& path)
{
    std::unique_ptr<char, void (*)(void*)> resolved(::realpath(path.c_str(), nullptr), std::free);
    return resolved ? std::string(resolved.get()) : path;
}

std::string firstLine(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// stat follows links, so for /proc/PID/cwd or an fd entry this compares the device of the target,
// not of /proc. A link that cannot be followed, because the process ended or access is denied,
// counts as no match.
bool sameDevice(const std::string& path, dev_t device)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && st.st_dev == device;
}

// A line of /proc/PID/maps names the device of a mapped file as "08:01".
bool mapsDevice(const std::string& mapsPath, dev_t device)
{
    std::ifstream in(mapsPath);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string range, perms, offset, numbers;
        if (!(fields >> range >> perms >> offset >> numbers))
            continue;
        unsigned major = 0, minor = 0;
        // Here the numbers are hexadecimal, unlike in mountinfo: "08:11" is major 8, minor 17.
        // Mappings without a file show 00:00 and are passed over.
        if (std::sscanf(numbers.c_str(), "%x:%x", &major, &minor) == 2 && (major != 0 || minor != 0)
            && makedev(major, minor) == device)
            return true;
    }
    return false;
}

bool usesDevice(const std::string& process, dev_t device)
{
    for (const char* link : {"/cwd", "/root", "/exe"}) {
        if (sameDevice(process + link, device))
            return true;
    }
    const std::string fdFolder = process + "/fd";
    if (const std::unique_ptr<DIR, int (*)(DIR*)> fds(::opendir(fdFolder.c_str()), ::closedir); fds) {
        bool found = false;
        while (const dirent* fd = ::readdir(fds.get())) {
            if (fd->d_name[0] != '.' && sameDevice(fdFolder + "/" + fd->d_name, device)) {
                found = true;
                break;
            }
        }
        if (found)
            return true;
    }
    // A file can stay mapped after its descriptor is closed, so the maps are searched even when no
    // link matched.
    return mapsDevice(process + "/maps", device);
}

}  // namespace

std::vector<MountEntry> mountTable()
{
    return readMountTable();
}

std::optional<MountEntry> mountAt(const std::string& folder)
{
    const std::string path = realPath(folder);
    std::optional<MountEntry> found;
    // The table is a temporary that lives until the loop ends, and an entry is not read again once
    // moved from.
    for (MountEntry& entry : readMountTable()) {
        if (entry.mountPoint == path)
            found = std::move(entry);  // a later mount lies over an earlier one
    }
    return found;
}

std::optional<MountEntry> mountAtAsSpelled(const std::string& folder, bool& needsLinks)
{
    needsLinks = false;
    static const char* const mayHang[] = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "9p", "afs", "ceph", "glusterfs"};
    std::optional<MountEntry> found;
    // Noted for every enclosing mount, not just the innermost: resolving a path has to pass
    // through each of them.
    bool withinHangable = false;
    for (MountEntry& entry : readMountTable()) {
        if (entry.mountPoint == folder) {
            found = std::move(entry);  // a later mount lies over an earlier one
            continue;
        }
        const std::string& top = entry.mountPoint;
        // The character after the prefix must be a slash: with a mount at "/media/card",
        // "/media/card/DCIM" is within it and "/media/card2" is not. The root is left out, since
        // it encloses every absolute path.
        const bool within = top != "/" && folder.size() > top.size() && folder.compare(0, top.size(), top) == 0
                            && folder[top.size()] == '/';
        if (within
            && (isFuse(entry)
                || std::any_of(std::begin(mayHang), std::end(mayHang),
                               [&](const char* type) { return entry.fsType == type; })))
            withinHangable = true;
    }
    // An exact match settles the question even inside a mount that may hang. With no match, the
    // empty result is final only within such a mount; elsewhere the folder may be a link to a
    // mount point.
    needsLinks = !found && !withinHangable;
    return found;
}

bool isUserVolume(const MountEntry& mount)
{
    static const char* const userPlaces[] = {"/media/", "/run/media/", "/mnt/"};
    static const char* const pseudoTypes[] = {"tmpfs", "devtmpfs", "proc", "sysfs", "overlay",
                                              "squashfs", "autofs", "cgroup", "cgroup2",
                                              "devpts", "securityfs", "debugfs", "tracefs",
                                              "fusectl", "binfmt_misc", "efivarfs"};
    // rfind with position 0 tests for a prefix only. "/mnt" itself counts, as a drive may be
    // mounted directly on it, while "/media" itself does not.
    const bool userPlace = std::any_of(std::begin(userPlaces), std::end(userPlaces),
                                       [&](const char* p) { return mount.mountPoint.rfind(p, 0) == 0; })
                           || mount.mountPoint == "/mnt";
    const bool pseudo = std::any_of(std::begin(pseudoTypes), std::end(pseudoTypes),
                                    [&](const char* t) { return mount.fsType == t; });
    return userPlace && !pseudo;
}

bool isFuse(const MountEntry& mount)
{
    // The dot matters: "fuse.exfat" matches, but "fusectl", the kernel's control file system, does
    // not.
    return mount.fsType == "fuse" || mount.fsType == "fuseblk" || mount.fsType.rfind("fuse.", 0) == 0;
}

bool isOwnFuseMount(const MountEntry& mount)
{
    if (!isFuse(mount))
        return false;
    const std::string own = "user_id=" + std::to_string(::getuid());
    std::istringstream options(mount.superOptions);
    std::string option;
    // Whole options are compared, so "user_id=100" is not found in "user_id=1000".
    while (std::getline(options, option, ',')) {
        if (option == own)
            return true;
    }
    return false;
}

bool isRemovableDevice(const MountEntry& mount)
{
    // fuseblk and the like carry a device number of their own; the block
    // device is then the source.
    dev_t device = mount.device;
    struct stat st {};
    // This stats the device node, not the mounted files. Only a block device replaces the number:
    // a source such as /dev/fuse is a character device and leaves it alone.
    if (mount.source.rfind("/dev/", 0) == 0 && ::stat(mount.source.c_str(), &st) == 0 && S_ISBLK(st.st_mode))
        device = st.st_rdev;
    const std::string sys = "/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
    // Entries in /sys/dev/block are links into the device tree, so an unchanged path means there
    // was nothing to resolve. For 8:17 the result ends in something like "/block/sdb/sdb1", and
    // cutting the last part gives the disk's folder.
    const std::string where = realPath(sys);
    if (where == sys)
        return false;  // no block device
    // A partition's flags are its disk's, one folder up.
    const std::string disk = firstLine(where + "/partition").empty() ? where : where.substr(0, where.rfind('/'));
    if (firstLine(disk + "/removable") == "1")
        return true;
    // The "loop" folder is present in sysfs while a loop device has a backing file.
    if (::access((disk + "/loop").c_str(), F_OK) == 0)
        return true;
    // USB hard disks usually report 0 in "removable", so the bus in the resolved path decides for
    // them.
    return where.find("/usb") != std::string::npos || where.find("/mmc") != std::string::npos;
}

std::vector<VolumeUser> usersOf(dev_t device)
{
    std::vector<VolumeUser> users;
    const std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
    if (!proc)
        return users;
    while (const dirent* entry = ::readdir(proc.get())) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        // Names such as "self" or "." yield 0, and a name with anything after its digits fails the
        // end check; only process folders remain.
        if (pid <= 0 || *end != '\0')
            continue;
        const std::string process = std::string("/proc/") + entry->d_name;
        // A process may end during the search; its files then fail to open, which gives no match
        // or an empty name.
        if (usesDevice(process, device))
            users.push_back({static_cast<pid_t>(pid), firstLine(process + "/comm")});
    }
    return users;
}

CommandResult runCommand(const std::vector<std::string>& arguments)
{
    CommandResult result;
    int pipeEnds[2];
    if (arguments.empty() || ::pipe2(pipeEnds, O_CLOEXEC) != 0)
        return result;
    // The pointers refer into arguments, which must stay unchanged until the spawn. The list ends
    // with a null pointer, as exec requires.
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDERR_FILENO);
    pid_t child = 0;
    const int spawned = ::posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    // posix_spawnp returns its error number instead of setting errno. On failure started stays
    // false and exitStatus -1.
    if (spawned != 0) {
        ::close(pipeEnds[0]);
        return result;
    }
    result.started = true;
    char buffer[1024];
    // Reading comes before waiting: a child that filled the pipe would block on its write and
    // never exit. The end arrives only once every write end is closed, which is why the parent has
    // already closed its own.
    for (;;) {
        const ssize_t n = ::read(pipeEnds[0], buffer, sizeof buffer);
        if (n > 0)
            result.errorOutput.append(buffer, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    ::close(pipeEnds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by a signal has no exit code and is reported as -1.
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    while (!result.errorOutput.empty() && (result.errorOutput.back() == '\n' || result.errorOutput.back() == ' '))
        result.errorOutput.pop_back();
    return result;
}

}  // namespace snimkovna::mounts
