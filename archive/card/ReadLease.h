// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A read lease on a picture of the card, from before its first byte is read
// until it is deleted or its copy abandoned. The kernel refuses one while
// any program has the file open for writing, and breaks it when one opens
// the file (or truncates it) later: a writer's open then waits until the
// lease is let go. So while the lease stands, the bytes read through it are
// the file's bytes, whatever its times say; a card whose times do not show
// an edit in place (one-second times, FAT through FUSE) is covered too.
// Where no lease can be had (a file of another owner, a file system without
// leases) the checks of size and times alone decide.
//
// A lease belongs to the open file, not to the descriptor: every duplicate
// of the descriptor sees it, any of them lets it go, and it goes by itself
// when the last of them is closed. Once broken it never comes back by
// itself, so "held now" means "held all along since it was taken", as long
// as nobody takes it again on that open file.
//
// The break is noticed by asking, never by a signal: by default the kernel
// would send SIGIO, whose default action ends the process. So before the
// lease exists the descriptor names SIGURG, ignored unless a program asks
// for it, and once it is held it names no owner to signal at all. Both are
// settings of this one open file; nothing process-wide changes.

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/vfs.h>

namespace snimkovna {

// An SMB share answers "try again" to every lease it holds no read cache
// for, writer or not: there that answer says nothing about a writer.
inline bool leasesRefusedAlike(int fd)
{
    constexpr long kCifs = 0xFF534D42;
    constexpr long kSmb2 = 0xFE534D42;
    struct statfs fs {};
    return ::fstatfs(fd, &fs) == 0 && (fs.f_type == kCifs || fs.f_type == kSmb2);
}

enum class LeaseOutcome { Held, WriterHasItOpen, NotToBeHad };

// Takes a read lease on the open file of fd.
inline LeaseOutcome takeReadLease(int fd)
{
    if (::fcntl(fd, F_SETSIG, SIGURG) != 0)
        return LeaseOutcome::NotToBeHad;
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) != 0)
        return errno == EAGAIN && !leasesRefusedAlike(fd) ? LeaseOutcome::WriterHasItOpen : LeaseOutcome::NotToBeHad;
    ::fcntl(fd, F_SETOWN, 0);
    return LeaseOutcome::Held;
}

// No program has opened the file for writing since the lease was taken.
inline bool leaseStillHeld(int fd)
{
    return ::fcntl(fd, F_GETLEASE) == F_RDLCK;
}

// Lets a writer that waits on the lease go on. Nothing happens where none is held.
inline void releaseReadLease(int fd)
{
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
}

// The lease of one copy. Taken here, or taken over from the read-ahead,
// which took it on the very open file before it read the first byte.
class ReadLease {
public:
    // Takes the lease on fd.
    explicit ReadLease(int fd) : fd_(fd)
    {
        const LeaseOutcome outcome = takeReadLease(fd);
        held_ = outcome == LeaseOutcome::Held;
        writerHasItOpen_ = outcome == LeaseOutcome::WriterHasItOpen;
    }
    // Takes over the lease already taken on fd's open file. It must still be
    // held: one that is gone was broken by a writer (or never there), and
    // whatever was read through it may be neither version of the picture.
    struct TakeOver {};
    ReadLease(int fd, TakeOver) : fd_(fd)
    {
        held_ = leaseStillHeld(fd);
        writerHasItOpen_ = !held_;
    }
    ~ReadLease() { release(); }
    void release()
    {
        if (held_)
            releaseReadLease(fd_);
        held_ = false;
    }
    ReadLease(const ReadLease&) = delete;
    ReadLease& operator=(const ReadLease&) = delete;

    bool writerHasItOpen() const { return writerHasItOpen_; }
    // No program has opened the file for writing since the lease was taken.
    // A writer that did waits in its open until the lease goes with this
    // object, so a copy found broken is dropped at once.
    bool intact() const { return !held_ || leaseStillHeld(fd_); }

private:
    int fd_;
    bool held_ = false;
    bool writerHasItOpen_ = false;
};

}  // namespace snimkovna
