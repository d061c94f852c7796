// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Keeps the card reading while the run flushes a copy and reads it back from
// the archive: readers on threads of their own read the next pictures into
// memory of ours, and the copy takes its bytes from there. Across volumes the card, or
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
// a broken lease is let go at once, by the readers between their reads and
// while they wait, and by expect() and take(), and the picture is no longer
// offered: the copy reads it itself, and meets the writer.
//
// A failure here costs only time, except a lack of memory: lackedMemory()
// then says so, and the run stops before it copies another picture, as it
// would at the copy's own lack of memory a moment later.
//
// Several pictures are read at once, each by a reader of its own: a card
// that answers each request in turn idles between the requests of one
// reader, which waits for an answer before it asks again, and between one
// picture and the next, while the reader opens it. Each reader opens its
// picture itself, checks that it is the very file listed, and takes the
// lease before its first read, so a picture is not held leased before the
// run comes near it. The pictures are read in the run's order, the one the
// copy at hand needs first, and the copy takes its bytes from here as they
// come in: on a slow card the copy would otherwise wait on bytes shared out
// among the pictures after it. Large pictures are read one after another,
// the next begun only when what is left of the first is short: the card
// reads ahead with what it has to spare.
//
// A caller that counts every call in the order it is made (the fault shim
// of the tests) asks for the reading on its own thread; then nothing runs
// beside the run: the pictures are opened, leased and read on the caller's
// thread, in expect(), one after another, so that the Nth call is the same
// call in every run.
//
// Memory: the pictures read ahead, the one being copied included, and the
// memory kept for the next ones hold at most kBytesHeld (64 MiB) between
// them, whatever the count and sizes of the pictures, and no picture more
// than kBytesPerEntry of it: a larger picture's rest is read by the copy
// itself. Memory done with is kept for the next pictures, whose pages are
// then already there, and only what a picture fills of it is ever resident.

#include "archive/card/DirectorySearch.h"
#include "archive/card/PrefetchedBytes.h"

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace snimkovna {

class ReadAhead {
public:
    // How many entries past the current one are handed on for reading, how
    // many are read at once, the memory they hold between them and the most
    // of it one picture may have.
    static constexpr std::size_t kEntriesAhead = 8;
    static constexpr std::size_t kReaders = 4;
    static constexpr std::uint64_t kBytesHeld = 64ull << 20;
    static constexpr std::uint64_t kBytesPerEntry = 32ull << 20;
    // Another picture is begun beside those being read only while what is
    // left of them to read is no more than kBytesLeftToOverlap, and what is
    // left of the first of them, the one the run needs next, no more than
    // kBytesLeftOfFirstToOverlap: small pictures are read several at once,
    // each large one alone but for its last piece, at the card's whole rate.
    // (Alone to its end, the card idled between one picture and the next:
    // 1.4 % slower at 90 MB/s than reading two at once.)
    static constexpr std::uint64_t kBytesLeftToOverlap = 2ull << 20;
    static constexpr std::uint64_t kBytesLeftOfFirstToOverlap = 1ull << 20;

    // folderFd is the searched folder; it must stay open while this lives.
    // Every byte the readers take off the card is added to bytesRead, if
    // given (it must outlive this): a run's pace is that of its card's reads.
    // onCallersThread: no readers; expect() reads on the caller's thread.
    explicit ReadAhead(int folderFd, std::atomic<std::uint64_t>* bytesRead = nullptr,
                       bool onCallersThread = false);
    // Stops the reading, joins the readers and closes every descriptor.
    // Every answer take() gave must be gone before: it uses this object's
    // lock and memory. One still out ends the program (a count of them is
    // checked here), since it would otherwise read freed memory.
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // The entry the run is on, then those it comes to after it, nearest
    // first (at most kEntriesAhead of those are used). Regular files not
    // handed on before are queued for reading, and read in that order; a
    // reader opens each when it comes to it.
    void expect(const std::vector<UpcomingEntry>& next);

    // What is read of the entry the run is on, or nothing. Entries queued
    // before it are dropped: the run has passed them. Where it is queued
    // and not yet opened, waits until a reader has opened it: the copy then
    // takes its bytes as they come, and the card reads for nothing else
    // meanwhile but the last bytes of it. The bytes are held until the
    // answer goes, which lets the next picture be read.
    std::unique_ptr<PrefetchedBytes> take(const std::string& name, const struct stat& listed);

    // Memory for reading a picture ahead could not be had (once true, it
    // stays true).
    bool lackedMemory();

private:
    struct Job;
    class Taken;

    struct FreeMemory {
        void operator()(char* memory) const;
    };
    using Memory = std::unique_ptr<char, FreeMemory>;
    struct SpareMemory {
        Memory memory;
        std::uint64_t capacity;
    };

    void work();
    // Opens, checks, leases and reads the job's picture.
    void fill(Job& job);
    // Opens the job's picture and takes its lease; false where it is not to
    // be read ahead.
    bool open(Job& job);
    // Under mutex_: the job's memory is given back, and its lease let go
    // unless the copy has taken it over. Its descriptor goes with the job.
    void drop(Job& job);
    // Under mutex_: pictures whose lease a writer broke are dropped.
    void dropBroken();
    // The first queued picture not yet begun, marked begun and with its
    // memory reserved, when memory and the pictures being read allow it.
    std::shared_ptr<Job> nextToRead();
    // Under mutex_: the picture nextToRead() would begin, as queued, or none.
    const std::shared_ptr<Job>* nextToBegin() const;
    static std::uint64_t memoryFor(const Job& job);
    // Under mutex_: memory for the job is there, or may be allocated.
    bool fits(const Job& job) const;
    // Under mutex_: the job's memory, from what is kept where some holds it
    // (the smallest such), or counted as to be allocated by its reader,
    // kept memory freed to make room. nextToBegin() said it fits.
    void reserve(Job& job);

    int folderFd_;
    std::atomic<std::uint64_t>* const bytesRead_;
    const bool inOneOrder_;
    // Wakes the copy, should it wait, and, where readerWork (nextToBegin()
    // said so under the lock), a reader: one that finds a picture to begin
    // wakes the next (nextToRead), so a reader is woken only for a picture it
    // may begin.
    void wake(bool readerWork)
    {
        changed_.notify_all();
        if (readerWork)
            readersWake_.notify_one();
    }

    std::mutex mutex_;
    // The copy waits on changed_ (take(), PrefetchedBytes::waitBeyond), the
    // readers on readersWake_ for a picture to begin: a piece read wakes only
    // the copy, unless the next picture may begin beside it. Each of the four
    // readers woken at every piece took the lock to find nothing to do, which
    // on a fast card cost more processor time than the reading itself.
    std::condition_variable changed_;
    std::condition_variable readersWake_;
    // Guarded by mutex_:
    std::deque<std::shared_ptr<Job>> queue_;
    std::vector<Job*> beingRead_;
    std::uint64_t bytesInUse_ = 0;    // memory of pictures begun and not yet given back
    std::uint64_t bytesKept_ = 0;     // memory in spare_
    std::vector<SpareMemory> spare_;  // memory of pictures done with, kept for the next ones
    bool lackedMemory_ = false;
    bool stopping_ = false;
    bool leasesLookedAfter_ = false;  // by a waiting reader, every kLeaseLook
    std::size_t handedOut_ = 0;  // answers of take() not yet gone
    // The caller's thread only: the last few names queued.
    std::vector<std::string> handedOn_;
    std::vector<std::thread> readers_;
};

}  // namespace snimkovna
