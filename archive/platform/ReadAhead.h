// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Keeps the card reading while the run flushes a copy and reads it back from
// the archive: a worker thread reads the next pictures into memory of our
// own, and the copy takes its bytes from there. Across volumes the card, or
// the archive, is what a run waits for; this way neither stands idle while
// the other works, and no byte is read off the card twice, whether or not
// the card's file system keeps its page cache between two opens.
//
// Nothing here decides anything: the mover still checks that the picture
// is the one listed, hashes every byte it copies, and compares the hash with
// the archive's copy read back from the disk. What the bytes here may be
// trusted for is the read lease: it is taken on the read-ahead's own open of
// the picture before its first byte is read, and the copy goes on through a
// duplicate of that descriptor, so it takes over that very lease (see
// ReadLease.h). The size and times the mover compares do not show every
// edit in place: on a card with one-second times, or FAT through FUSE, a
// rewrite of the same size within the same second shows nowhere but in the
// lease. So where no lease can be had (a file of another owner, a file
// system without leases) a picture is not read ahead at all, and where a
// writer has it open it is not read ahead either: the copy opens it itself,
// as without the read-ahead, and meets the writer there.
//
// The lease is the read-ahead's until take() hands the picture to the copy,
// then the copy's: the copy lets it go when the picture is deleted or its
// copy abandoned, and it goes at the latest when the answer of take() does.
// A writer that opens a picture held here waits in its open for the lease:
// a broken lease is let go at once, by the worker between its reads and
// while it waits, and by expect() and take(), and the picture is no longer
// offered: the copy reads it itself, and meets the writer.
//
// A failure here costs only time, except a lack of memory: lackedMemory()
// then says so, and the run stops before it copies another picture, as it
// would at the copy's own lack of memory a moment later.
//
// Every file-system call except the reading itself is made on the caller's
// thread, in the run's own order. A program that counts every call in the
// order it is made (the fault shim of the tests) says so by defining
// snimkovna_calls_in_one_order(); then the reading too is done on the
// caller's thread, in expect(), so that the Nth call is the same call in
// every run.
//
// Memory: at most kPicturesHeld pictures are held at a time, the one being
// copied included, each up to kBytesPerEntry: 64 MiB in all, whatever the
// pictures' sizes; the memory is kept for the next pictures, and only what
// a picture fills of it is ever resident. A larger picture's rest is read
// by the copy itself.

#include "archive/platform/DirectorySearch.h"
#include "archive/platform/PrefetchedBytes.h"

#include <sys/stat.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" int snimkovna_calls_in_one_order(void) __attribute__((weak));

namespace snimkovna {

class ReadAhead {
public:
    // How many entries past the current one are opened ahead, how many
    // pictures are held in memory at once, and how much of each.
    static constexpr std::size_t kEntriesAhead = 2;
    static constexpr std::size_t kPicturesHeld = 2;
    static constexpr std::uint64_t kBytesPerEntry = 32ull << 20;

    // folderFd is the searched folder; it must stay open while this lives.
    explicit ReadAhead(int folderFd);
    // Stops the reading, joins the worker and closes every descriptor.
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // The entries the run comes to after the one it is on, nearest first (at
    // most kEntriesAhead are used). Regular files not handed on before are
    // opened here and queued for reading.
    void expect(const std::vector<UpcomingEntry>& next);

    // What was read ahead of the entry the run is on, or nothing. Entries
    // queued before it are dropped: the run has passed them. The bytes are
    // held until the answer goes, which lets the next picture be read.
    std::unique_ptr<PrefetchedBytes> take(const std::string& name, const struct stat& listed);

    // Memory for reading a picture ahead could not be had (once true, it
    // stays true).
    bool lackedMemory();

private:
    struct Job;
    class Taken;

    void work();
    void fill(Job& job);
    // Under mutex_: the job's memory is given back, and its lease let go
    // unless the copy has taken it over. Its descriptor goes with the job.
    void drop(Job& job);
    // Under mutex_: pictures whose lease a writer broke are dropped.
    void dropBroken();
    std::shared_ptr<Job> nextToRead();

    int folderFd_;
    const bool inOneOrder_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::shared_ptr<Job>> queue_;  // guarded by mutex_
    std::size_t held_ = 0;                     // guarded: pictures whose memory is in use
    // Guarded: memory of pictures done with, kBytesPerEntry each, kept for
    // the next ones; with the pictures held, never more than kPicturesHeld.
    struct FreeMemory {
        void operator()(char* memory) const;
    };
    using Memory = std::unique_ptr<char, FreeMemory>;
    std::vector<Memory> spare_;
    bool lackedMemory_ = false;               // guarded by mutex_
    bool stopping_ = false;                    // guarded by mutex_
    std::vector<std::string> handedOn_;        // caller's thread only: the last few names queued
    std::thread worker_;
};

}  // namespace snimkovna
