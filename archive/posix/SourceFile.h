// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How a picture on the card is opened for reading, by the mover and by the
// read-ahead alike.

#include <cerrno>
#include <fcntl.h>

namespace snimkovna {

// Opens name in dirFd without following a link and without blocking: a pipe
// named like a picture must not hang the run, and the caller checks the type
// before reading. O_NOATIME keeps a source that stays untouched; it needs
// ownership, so it falls back without it. The descriptor is non-blocking.
inline int openSourceFile(int dirFd, const char* name)
{
    constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    int fd = ::openat(dirFd, name, kFlags | O_NOATIME);
    if (fd < 0 && errno == EPERM)
        fd = ::openat(dirFd, name, kFlags);
    return fd;
}

}  // namespace snimkovna
