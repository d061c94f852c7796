// SPDX-License-Identifier: GPL-3.0-or-later
// Contents: whole reads and writes; the card's pictures opened for reading;
// missing operations told by their errno.

#include "archive/posix/FileIo.h"

#include "archive/posix/SourceFile.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace snimkovna {

// Transfers whole buffers through descriptors, opens source files for such reads, and sorts errno
// values for callers choosing a fallback. Both loops advance by what each call moved and retry on
// EINTR, so a short transfer just leads to another call.
ssize_t readFull(int fd, char* buffer, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, buffer + done, size - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // Bytes read before the error are in buffer, but their count is not reported.
            return -1;
        }
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

bool writeFull(int fd, const char* buffer, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, buffer + done, size - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // A zero return sets no errno, and repeating the call could loop forever.
        if (n == 0) {
            errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

int openForReading(int dirFd, const char* name)
{
    const int fd = openSourceFile(dirFd, name);
    if (fd >= 0) {
        // Clears just O_NONBLOCK, which openSourceFile set for the open itself, and keeps the
        // other status flags.
        const int flags = ::fcntl(fd, F_GETFL);
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    return fd;
}

bool noSuchOperation(int error)
{
    return error == EINVAL || error == ENOSYS || error == ENOTSUP;
}

// On Linux, link() reports EPERM where the file system has no hard links.
bool noHardLinks(int error)
{
    return error == EPERM || error == ENOTSUP || error == EMLINK || error == ENOSYS;
}

}  // namespace snimkovna
