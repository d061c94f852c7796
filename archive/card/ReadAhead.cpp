// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/card/ReadAhead.h"

#include "archive/card/ReadAheadJob.h"

#include "archive/base/CancelRequest.h"
#include "archive/card/ReadLease.h"
#include "archive/posix/SourceFile.h"
#include "archive/posix/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/mman.h>
#include <new>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace snimkovna {

namespace {

// Pieces large enough that the kernel keeps several requests to the card
// in flight (a FUSE card answers each 128 KiB one in turn: with 256 KiB
// pieces a 1,000 MB/s card idled between them), small enough that the copy
// follows the reading closely and a stop is noticed within a few tens of
// milliseconds even at 35 MB/s.
constexpr std::size_t kChunk = 1 << 20;

// How soon a writer that opens a picture held here, while the readers have
// nothing to read, finds its lease let go.
constexpr std::chrono::milliseconds kLeaseLook{20};

}  // namespace


ReadAhead::ReadAhead(int folderFd, std::atomic<std::uint64_t>* bytesRead, bool onCallersThread)
    : folderFd_(folderFd), bytesRead_(bytesRead), inOneOrder_(onCallersThread)
{
    // A reader never allocates to note what it reads.
    beingRead_.reserve(kReaders);
    if (inOneOrder_)
        return;
    try {
        for (std::size_t i = 0; i < kReaders; ++i)
            readers_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
        // No more threads to be had: the run goes on with those there are.
    }
}

ReadAhead::~ReadAhead()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    readersWake_.notify_all();
    for (std::thread& reader : readers_)
        reader.join();
    // A picture handed over uses this object's lock and memory until its
    // answer goes: one still out would use them after they are gone. That
    // is a fault of the caller's order, and it ends the program here rather
    // than let a copy read freed memory.
    if (handedOut_ != 0) {
        std::fputs("snimkovna: the read-ahead ended while a picture it handed over was still in use\n", stderr);
        std::abort();
    }
}

void ReadAhead::FreeMemory::operator()(char* memory) const
{
    std::free(memory);
}

void ReadAhead::drop(Job& job)
{
    if (!job.handedOver && job.fd)
        releaseReadLease(job.fd.get());
    job.released = true;
    // Memory a reader still reads into is given back by that reader.
    if (job.started && !job.finished)
        return;
    if (job.buffer) {
        // Kept where the list can grow; otherwise it is simply freed.
        try {
            spare_.push_back({std::move(job.buffer), job.capacity});
            bytesKept_ += job.capacity;
        } catch (const std::bad_alloc&) {
        }
    }
    bytesInUse_ -= job.capacity;
    job.capacity = 0;
}

std::unique_ptr<PrefetchedBytes> ReadAhead::take(const std::string& name, const struct stat& listed)
{
    std::unique_lock<std::mutex> lock(mutex_);
    const auto it = std::find_if(queue_.begin(), queue_.end(), [&](const std::shared_ptr<Job>& job) {
        return job->name == name && job->listed.st_dev == listed.st_dev && job->listed.st_ino == listed.st_ino;
    });
    if (it == queue_.end())
        return nullptr;
    std::shared_ptr<Job> job = *it;
    for (auto passed = queue_.begin(); passed != it; ++passed)
        drop(**passed);
    queue_.erase(queue_.begin(), it);
    wake(nextToBegin() != nullptr);
    // The picture at hand is now the first to be read, and a reader comes
    // to it before any other: the copy waits for that reader's open (which
    // it would otherwise make itself) rather than read the card beside it.
    // A stop asked for meanwhile ends the wait: the copy then meets it.
    const auto opened = [&] { return job->fd || job->finished || stopping_ || (!job->started && !fits(*job)); };
    while (!changed_.wait_for(lock, kLeaseLook, opened) && !cancelRequested()) {
    }
    const auto queued = std::find(queue_.begin(), queue_.end(), job);
    if (queued != queue_.end())
        queue_.erase(queued);
    // Not begun (no memory for it) or not opened (gone, not the file
    // listed, no lease to be had): the copy reads it all itself. Nor when a
    // writer broke the lease: the copy then opens it itself and meets the
    // writer.
    if (!job->started || !job->fd || !leaseStillHeld(job->fd.get())) {
        drop(*job);
        wake(nextToBegin() != nullptr);
        return nullptr;
    }
    job->handedOver = true;
    changed_.notify_all();
    auto taken = std::make_unique<Taken>(*this, std::move(job));
    ++handedOut_;
    return taken;
}

bool ReadAhead::lackedMemory()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return lackedMemory_;
}

void ReadAhead::dropBroken()
{
    for (auto it = queue_.begin(); it != queue_.end();) {
        if (!(*it)->fd || leaseStillHeld((*it)->fd.get())) {
            ++it;
        } else {
            drop(**it);
            it = queue_.erase(it);
        }
    }
}

void ReadAhead::expect(const std::vector<UpcomingEntry>& next)
{
    if (readers_.empty() && !inOneOrder_)
        return;
    const std::size_t count = std::min(next.size(), kEntriesAhead + 1);
    const auto wanted = [&](const std::string& name) {
        return std::any_of(next.begin(), next.begin() + static_cast<std::ptrdiff_t>(count),
                           [&](const UpcomingEntry& e) { return e.name == name; });
    };
    bool readerWork = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = queue_.begin(); it != queue_.end();) {
            if (wanted((*it)->name)) {
                ++it;
            } else {
                drop(**it);
                it = queue_.erase(it);
            }
        }
        dropBroken();
        // Queued in the run's order: the lists of two calls overlap but for
        // their ends, so what is new comes after what is kept.
        for (std::size_t i = 0; i < count; ++i) {
            const UpcomingEntry& entry = next[i];
            if (!S_ISREG(entry.st.st_mode) || entry.st.st_size <= 0
                || std::find(handedOn_.begin(), handedOn_.end(), entry.name) != handedOn_.end())
                continue;
            handedOn_.push_back(entry.name);
            if (handedOn_.size() > 2 * kEntriesAhead)
                handedOn_.erase(handedOn_.begin());
            auto job = std::make_shared<Job>();
            job->name = entry.name;
            job->listed = entry.st;
            queue_.push_back(std::move(job));
        }
        readerWork = nextToBegin() != nullptr;
    }
    wake(readerWork);

    // Counted in one order: opened and read here, between the run's other calls.
    if (inOneOrder_) {
        while (const std::shared_ptr<Job> job = nextToRead())
            fill(*job);
    }
}

std::uint64_t ReadAhead::memoryFor(const Job& job)
{
    // Whole pages, so that kept memory fits pictures of about one size.
    const std::uint64_t bytes = std::min(static_cast<std::uint64_t>(job.listed.st_size), kBytesPerEntry);
    return (bytes + 4095) & ~std::uint64_t{4095};
}

bool ReadAhead::fits(const Job& job) const
{
    const std::uint64_t wanted = memoryFor(job);
    return bytesInUse_ + wanted <= kBytesHeld
           || std::any_of(spare_.begin(), spare_.end(), [&](const SpareMemory& kept) { return kept.capacity >= wanted; });
}

const std::shared_ptr<ReadAhead::Job>* ReadAhead::nextToBegin() const
{
    if (stopping_ || beingRead_.size() >= kReaders)
        return nullptr;
    // Pictures the run has passed are no longer read: they share nothing.
    std::uint64_t left = 0;
    const Job* first = nullptr;
    for (const Job* job : beingRead_) {
        if (job->released)
            continue;
        const std::uint64_t size = job->fd ? job->bytes : job->capacity;
        const std::uint64_t rest = size - std::min(size, job->filled);
        left += rest;
        if (first == nullptr)
            first = job;
    }
    if (left > kBytesLeftToOverlap)
        return nullptr;
    // The first of them is the one the run needs next, maybe the copy at
    // hand: another picture shares the card with it only for its last bytes.
    if (first != nullptr) {
        const std::uint64_t size = first->fd ? first->bytes : first->capacity;
        if (size - std::min(size, first->filled) > kBytesLeftOfFirstToOverlap)
            return nullptr;
    }
    const auto next = std::find_if(queue_.begin(), queue_.end(), [](const auto& job) { return !job->started; });
    if (next == queue_.end())
        return nullptr;
    return fits(**next) ? &*next : nullptr;
}

void ReadAhead::reserve(Job& job)
{
    const std::uint64_t capacity = memoryFor(job);
    // The smallest kept memory that holds it.
    auto fit = spare_.end();
    for (auto it = spare_.begin(); it != spare_.end(); ++it) {
        if (it->capacity >= capacity && (fit == spare_.end() || it->capacity < fit->capacity))
            fit = it;
    }
    if (fit != spare_.end()) {
        job.buffer = std::move(fit->memory);
        job.capacity = fit->capacity;
        bytesKept_ -= fit->capacity;
        bytesInUse_ += fit->capacity;
        spare_.erase(fit);
        return;
    }
    // Kept memory too small for it makes room, the largest first.
    std::sort(spare_.begin(), spare_.end(),
              [](const SpareMemory& a, const SpareMemory& b) { return a.capacity < b.capacity; });
    while (bytesInUse_ + bytesKept_ + capacity > kBytesHeld) {
        bytesKept_ -= spare_.back().capacity;
        spare_.pop_back();
    }
    job.capacity = capacity;
    bytesInUse_ += capacity;
}

std::shared_ptr<ReadAhead::Job> ReadAhead::nextToRead()
{
    std::lock_guard<std::mutex> lock(mutex_);
    const std::shared_ptr<Job>* const next = nextToBegin();
    if (next == nullptr)
        return nullptr;
    std::shared_ptr<Job> job = *next;
    reserve(*job);
    job->started = true;
    beingRead_.push_back(job.get());
    // Another may begin beside it: one more reader for that.
    if (nextToBegin() != nullptr)
        readersWake_.notify_one();
    return job;
}

void ReadAhead::work()
{
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            const auto workToDo = [this] { return stopping_ || nextToBegin() != nullptr; };
            // Waiting, one of the readers looks after the leases of the
            // pictures held: a writer waits on one no longer than a moment.
            // The others sleep until there is a picture to begin (each
            // looking every 20 ms woke the process 200 times a second).
            bool looking = false;
            while (!workToDo()) {
                looking = looking || !leasesLookedAfter_;
                leasesLookedAfter_ = true;
                if (!looking)
                    readersWake_.wait(lock);
                else if (!readersWake_.wait_for(lock, kLeaseLook, workToDo))
                    dropBroken();
            }
            // Another waiting reader takes the looking over.
            if (looking) {
                leasesLookedAfter_ = false;
                readersWake_.notify_one();
            }
            if (stopping_)
                return;
        }
        if (const std::shared_ptr<Job> job = nextToRead())
            fill(*job);
    }
}

bool ReadAhead::open(Job& job)
{
    // Only the very file that was listed: anything put there since is the
    // mover's to find and judge.
    UniqueFd fd(openSourceFile(folderFd_, job.name.c_str()));
    if (!fd)
        return false;
    struct stat opened {};
    // Before the first byte is read, or not at all.
    if (::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != job.listed.st_dev
        || opened.st_ino != job.listed.st_ino || takeReadLease(fd.get()) != LeaseOutcome::Held)
        return false;
    std::lock_guard<std::mutex> lock(mutex_);
    job.fd = std::move(fd);
    job.bytes = std::min(static_cast<std::uint64_t>(opened.st_size), job.capacity);
    // Passed by already: the lease goes again at once.
    if (job.released)
        releaseReadLease(job.fd.get());
    return !job.released;
}

void ReadAhead::fill(Job& job)
{
    bool readerWork = false;  // another picture may begin: a reader is woken for it
    // Memory of an earlier picture, whose pages are already there: fresh
    // memory for every picture cost a page fault per 4 KiB, more than the
    // fast card took to read it.
    char* into = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        into = job.buffer.get();
    }
    if (into == nullptr) {
        Memory fresh(static_cast<char*>(std::aligned_alloc(4096, job.capacity)));
        // Its pages made in one call rather than a fault at each 4 KiB the
        // first read touches (advice: a kernel without it faults them in).
        if (fresh)
            ::madvise(fresh.get(), job.capacity, MADV_POPULATE_WRITE);
        std::lock_guard<std::mutex> lock(mutex_);
        lackedMemory_ = lackedMemory_ || !fresh;
        into = fresh.get();
        job.buffer = std::move(fresh);
    }
    if (into != nullptr && open(job)) {
        // Read sequentially, so the kernel may read further ahead of each piece.
        ::posix_fadvise(job.fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
        std::uint64_t done = 0;
        // The pictures waiting for the run are looked after too, before
        // each read: every time in one order, else as often as while
        // waiting (kLeaseLook), since a look asks the kernel once for each
        // picture held. Under the lock the piece read is noted in.
        auto lastLook = std::chrono::steady_clock::time_point{};
        const auto lookBeforeReading = [&] {
            const auto now = std::chrono::steady_clock::now();
            if (inOneOrder_ || now - lastLook >= kLeaseLook) {
                dropBroken();
                lastLook = now;
            }
            return !stopping_ && !job.released;
        };
        bool goOn = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            goOn = lookBeforeReading();
        }
        while (goOn && done < job.bytes) {
            // A piece ends where what is left is short enough for the next
            // picture to begin beside it: its open and first request are
            // then under way while the card gives the last bytes of this one.
            const std::uint64_t rest = job.bytes - done;
            std::uint64_t piece = std::min<std::uint64_t>(kChunk, rest);
            if (rest > kBytesLeftOfFirstToOverlap && rest - piece < kBytesLeftOfFirstToOverlap)
                piece = rest - kBytesLeftOfFirstToOverlap;
            const auto want = static_cast<std::size_t>(piece);
            const ssize_t got = ::read(job.fd.get(), into + done, want);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;  // the mover meets the same fault and reports it
            // A writer came: what was read may be neither version. Let it go on.
            if (!leaseStillHeld(job.fd.get())) {
                releaseReadLease(job.fd.get());
                break;
            }
            done += static_cast<std::uint64_t>(got);
            if (bytesRead_)
                bytesRead_->fetch_add(static_cast<std::uint64_t>(got), std::memory_order_relaxed);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                job.filled = done;
                goOn = done < job.bytes && lookBeforeReading();
                readerWork = job.bytes - done <= kBytesLeftToOverlap && nextToBegin() != nullptr;
            }
            // The copy may be waiting for these bytes.
            wake(readerWork);
        }
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        job.finished = true;
        beingRead_.erase(std::find(beingRead_.begin(), beingRead_.end(), &job));
        if (job.released)
            drop(job);
        readerWork = nextToBegin() != nullptr;
    }
    wake(readerWork);
}

}  // namespace snimkovna
