// SPDX-License-Identifier: GPL-3.0-or-later
// Contents: where a card's lock file lies, and the lock taken on it.

#include "archive/card/CardLock.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace snimkovna {

namespace {

// The folders a lock file may lie in, the session's own first: every
// program of the desktop session sees it. /run/lock is the machine's,
// for a run without a session (a service, a root shell without one).
std::vector<std::string> lockFolders()
{
    std::vector<std::string> folders;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/')
        folders.emplace_back(runtime);
    folders.emplace_back("/run/lock");
    if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && tmp[0] == '/')
        folders.emplace_back(tmp);
    folders.emplace_back("/tmp");
    return folders;
}

// Opens the lock file at path, made if missing. An existing one is opened
// without O_CREAT: in a sticky folder of all users (/run/lock, /tmp) the
// kernel refuses O_CREAT on another user's file (protected_regular), and a
// lock needs no writing, so a file of another user serves as well.
int openLockFile(const std::string& path)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
        if (fd >= 0 || errno != ENOENT)
            return fd;
        // Readable by all (under the usual umask): another user's run in a
        // folder of all users opens it too.
        fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644);
        if (fd >= 0)
            return fd;
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

}  // namespace

CardLock CardLock::take(int sourceFd)
{
    CardLock lock;
    struct stat folder {};
    if (::fstat(sourceFd, &folder) != 0)
        return lock;
    // The device names the card's file system, whichever of its folders
    // was chosen; a FUSE card's is a number of its own for each mount.
    char name[64];
    std::snprintf(name, sizeof name, "snimkovna-card-%u-%u.lock", ::major(folder.st_dev), ::minor(folder.st_dev));
    for (const std::string& where : lockFolders()) {
        const std::string path = where + "/" + name;
        UniqueFd fd(openLockFile(path));
        if (!fd)
            continue;
        int locked;
        do
            locked = ::flock(fd.get(), LOCK_EX | LOCK_NB);
        while (locked != 0 && errno == EINTR);
        if (locked == 0) {
            lock.fd_ = std::move(fd);
            lock.path_ = path;
            lock.outcome_ = Outcome::Held;
            return lock;
        }
        if (errno == EWOULDBLOCK) {
            lock.outcome_ = Outcome::TakenByAnotherRun;
            return lock;
        }
        // A folder whose file system knows no flock: the next one.
    }
    return lock;
}

}  // namespace snimkovna
