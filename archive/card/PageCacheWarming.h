// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The card's pictures read into the system's page cache while the listing
// still looks up the names of a folder one after another.
//
// A card behind a link that costs a round trip per request (a FUSE card, a
// phone, a share) answers the lookups of one folder one at a time: the
// kernel holds the folder's lock for each lookup unless the file system
// allows lookups side by side, and FUSE file systems on libfuse 2, or on
// libfuse 3 with its defaults, do not. Looking them up from several threads
// gains nothing there. A listing of 5,000 pictures then takes seconds in
// which the card reads nothing, and the date order that decides which
// picture moves first is known only once the last name is looked up. Every
// picture is read anyway: so the pictures already looked up are read
// meanwhile, on threads of their own, into memory thrown away at once.
// What stays is the page cache, from which the read-ahead's own reads, under
// its read lease, later take the bytes without waiting on the card.
//
// Nothing read here reaches the archive or decides anything: the read-ahead
// and the copy read every byte again, under the lease, and the mover checks
// the picture as before. A failure here costs only the time it would have
// saved: the reading of that picture stops there, and a failure to open or
// read one (the card gone, an I/O error, no memory, no thread) ends the
// reading for the run.
//
// It pays only where the page cache is kept across opens (the kernel's FAT
// and exFAT, a FUSE file system that keeps its kernel cache): after the
// run's first picture read here, that picture is opened again and its pages
// looked at (mincore). Where they are gone, as on a FUSE card that drops the
// cache at every open, nothing more is read for the run. In all no more is
// read than a budget, a share of the memory, so that the reading does not
// push out of the cache what it read first.
//
// The reading lasts only while one folder's names are looked up: its
// threads are joined, and every descriptor they opened is closed, before
// the folder's search returns. So it never holds a descriptor the listing or
// the run needs, never reads while a picture moves, and a stop request ends
// it after the read at hand.

#include <sys/stat.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace snimkovna {

// What the readings of one run's listing share: the bytes they may still
// read, and whether they read at all.
class PageCacheWarming {
public:
    static constexpr std::size_t kReaders = 3;
    static constexpr std::size_t kChunk = 128u << 10;

    // budget: the bytes the whole listing may read this way.
    explicit PageCacheWarming(std::uint64_t budget = defaultBudget());

    // 256 MiB, or a sixteenth of the memory where that is less.
    static std::uint64_t defaultBudget();

    // The folder's pages were read, or it was found out that reading them
    // does not pay (or fails): for the tests.
    std::uint64_t bytesRead() const;
    bool stopped() const;

private:
    friend class FolderWarming;
    // Guards this and the state of the folder being read (FolderWarming).
    mutable std::mutex mutex_;
    // Guarded by mutex_:
    std::uint64_t budgetLeft_;
    std::uint64_t bytesRead_ = 0;
    bool stopped_ = false;  // for the rest of the run
    bool probed_ = false;   // the cache was looked at after the first picture
};

// One folder's reading, for as long as its names are looked up.
class FolderWarming {
public:
    // warming: none reads nothing. folderFd must stay open while this lives.
    FolderWarming(PageCacheWarming* warming, int folderFd);
    // Stops the reading after the read at hand and joins the readers.
    ~FolderWarming();
    FolderWarming(const FolderWarming&) = delete;
    FolderWarming& operator=(const FolderWarming&) = delete;

    // A regular file of the folder just looked up, as the listing saw it.
    void offer(const std::string& name, const struct stat& listed);

private:
    struct Job {
        std::string name;
        struct stat listed;
        std::uint64_t bytes = 0;  // what is to be read of it, within the budget
    };

    void start();
    void work();
    // Reads the picture through; false where the reading is to end.
    bool read(const Job& job, char* buffer);
    // Whether the page cache kept the picture's pages across a new open.
    bool cacheKept(const Job& job);
    // Under the run's mutex: no more reading, for the folder and the run.
    void stopRun();

    PageCacheWarming* const warming_;
    const int folderFd_;
    std::condition_variable changed_;
    // Guarded by the run's warming_->mutex_:
    std::deque<Job> queue_;
    std::uint64_t bytesQueued_ = 0;
    bool ending_ = false;
    // The caller's thread only:
    bool started_ = false;
    std::vector<std::thread> readers_;
};

}  // namespace snimkovna
