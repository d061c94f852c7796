// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Keeps the card reading while the run flushes a copy and reads it back from
// the archive: the next pictures are read into the page cache by a worker
// thread, so that their copy finds them there. Across volumes the card is
// what a run waits for, and otherwise it would stand idle for every fsync
// and read-back.
//
// Nothing here decides anything: the mover still reads every byte it copies
// itself, hashes it and compares it with the archive's copy read back from
// the disk. A failure here costs only time. Every file-system call except the
// reading itself is made on the caller's thread, in the run's own order;
// the worker only reads (pread) and closes what it was handed. Where the
// card's file system keeps no page cache for a later open (a FUSE card with
// direct I/O), the first file shows it and nothing more is read ahead.

#include "archive/platform/DirectorySearch.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace snimkovna {

class ReadAhead {
public:
    // How many entries past the current one are read ahead, and how much of
    // each: bounded, so a run never holds more than this in the cache for
    // itself, nor keeps more descriptors open.
    static constexpr std::size_t kEntriesAhead = 2;
    static constexpr std::uint64_t kBytesPerEntry = 64ull << 20;

    // folderFd is the searched folder; it must stay open while this lives.
    explicit ReadAhead(int folderFd);
    // Stops the reading, joins the worker and closes every descriptor.
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // The entries the run comes to after the one it is on, nearest first (at
    // most kEntriesAhead are used). Regular files not handed on before are
    // opened here and queued for reading; queued ones no longer among them
    // are dropped, since the run has reached or passed them.
    void expect(const std::vector<UpcomingEntry>& next);

private:
    struct Job {
        std::string name;
        int fd = -1;
        std::uint64_t bytes = 0;
    };

    void work();
    void readThrough(const Job& job, char* buffer);

    int folderFd_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> queue_;     // guarded by mutex_
    bool stopping_ = false;     // guarded by mutex_
    // Caller's thread only: the last few names queued, and whether the
    // card's file system keeps what is read ahead (probed on the first file).
    std::vector<std::string> handedOn_;
    enum class Cache { Unknown, Kept, Dropped } cache_ = Cache::Unknown;
    std::thread worker_;
};

}  // namespace snimkovna
