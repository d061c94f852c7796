// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Keeps the card reading while the run flushes a copy and reads it back from
// the archive: a worker thread reads the next pictures into memory of our
// own, and the copy takes its bytes from there. Across volumes the card, or
// the archive, is what a run waits for; this way neither stands idle while
// the other works, and no byte is read off the card twice, whether or not
// the card's file system keeps its page cache between two opens.
//
// Nothing here decides anything: the mover still opens the picture, checks
// it is the one listed, takes its read lease, hashes every byte it copies,
// and compares the hash with the archive's copy read back from the disk.
// The bytes here were read from the very file that was listed (same device
// and inode) after it was listed, so any change since shows in the size and
// times the mover compares before publishing, just as a change before its
// own open would. A failure here costs only time: the mover reads what is
// missing itself and meets the same fault.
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

private:
    struct Job;
    class Taken;

    void work();
    void fill(Job& job);
    // Under mutex_: the job's memory is given back and its descriptor closed.
    void drop(Job& job);
    std::shared_ptr<Job> nextToRead();

    int folderFd_;
    const bool inOneOrder_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::shared_ptr<Job>> queue_;  // guarded by mutex_
    std::size_t held_ = 0;                     // guarded: pictures whose memory is in use
    // Guarded: memory of pictures done with, kBytesPerEntry each, kept for
    // the next ones; with the pictures held, never more than kPicturesHeld.
    std::vector<std::unique_ptr<char[]>> spare_;
    bool stopping_ = false;                    // guarded by mutex_
    std::vector<std::string> handedOn_;        // caller's thread only: the last few names queued
    std::thread worker_;
};

}  // namespace snimkovna
