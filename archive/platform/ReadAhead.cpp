// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/platform/ReadAhead.h"

#include "archive/platform/ReadLease.h"
#include "archive/platform/SourceFile.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <new>
#include <system_error>
#include <unistd.h>

namespace snimkovna {

namespace {

// Pieces large enough that the kernel keeps several requests to the card
// in flight (a FUSE card answers each 128 KiB one in turn: with 256 KiB
// pieces a 1,000 MB/s card idled between them), small enough that the copy
// follows the reading closely and a stop is noticed within a few tens of
// milliseconds even at 35 MB/s.
constexpr std::size_t kChunk = 1 << 20;

// How soon a writer that opens a picture held here, while the worker has
// nothing to read, finds its lease let go.
constexpr std::chrono::milliseconds kLeaseLook{20};

bool callsInOneOrder()
{
    return snimkovna_calls_in_one_order != nullptr && snimkovna_calls_in_one_order() != 0;
}

}  // namespace

// One picture handed on for reading. Its memory and descriptor go with the
// last of the queue, the worker and the copy to let go of it.
struct ReadAhead::Job {
    ~Job()
    {
        if (fd >= 0)
            ::close(fd);
    }

    std::string name;
    dev_t device = 0;
    ino_t inode = 0;
    int fd = -1;             // holds the lease; the copy takes a duplicate of it; closed with the job
    std::uint64_t bytes = 0;  // how much of it is read ahead
    Memory buffer;
    // Guarded by ReadAhead::mutex_:
    bool handedOver = false;  // taken by the copy, lease and all
    std::uint64_t filled = 0;
    bool started = false;
    bool finished = false;
    bool released = false;  // neither the queue nor the copy wants it any more
    bool counted = false;   // its memory counts against kPicturesHeld
};

class ReadAhead::Taken : public PrefetchedBytes {
public:
    Taken(ReadAhead& owner, std::shared_ptr<Job> job) : owner_(owner), job_(std::move(job)) {}
    // The lease goes with the answer at the latest, should the copy not
    // have let it go (a picture that stayed before its copy began).
    ~Taken() override
    {
        done();
        releaseReadLease(job_->fd);
    }
    Taken(const Taken&) = delete;
    Taken& operator=(const Taken&) = delete;

    std::uint64_t waitBeyond(std::uint64_t from) override
    {
        std::unique_lock<std::mutex> lock(owner_.mutex_);
        owner_.changed_.wait(lock, [&] {
            return job_->filled > from || job_->finished || owner_.stopping_;
        });
        return job_->filled;
    }
    const char* bytes() const override { return job_->buffer.get(); }
    int duplicateDescriptor() override { return job_->fd >= 0 ? ::fcntl(job_->fd, F_DUPFD_CLOEXEC, 0) : -1; }
    // The job itself stays until the answer goes: its descriptor holds the
    // lease the copy took over.
    void done() override
    {
        if (done_)
            return;
        done_ = true;
        {
            std::lock_guard<std::mutex> lock(owner_.mutex_);
            owner_.drop(*job_);
        }
        owner_.changed_.notify_all();
    }

private:
    ReadAhead& owner_;
    std::shared_ptr<Job> job_;
    bool done_ = false;
};

ReadAhead::ReadAhead(int folderFd) : folderFd_(folderFd), inOneOrder_(callsInOneOrder())
{
    if (inOneOrder_)
        return;
    try {
        worker_ = std::thread([this] { work(); });
    } catch (const std::system_error&) {
        // No thread to be had: the run goes on without reading ahead.
    }
}

ReadAhead::~ReadAhead()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (worker_.joinable())
        worker_.join();
}

void ReadAhead::FreeMemory::operator()(char* memory) const
{
    std::free(memory);
}

void ReadAhead::drop(Job& job)
{
    if (!job.handedOver)
        releaseReadLease(job.fd);
    job.released = true;
    if (job.counted && (job.finished || !job.started)) {
        job.counted = false;
        --held_;
    }
    if ((job.finished || !job.started) && job.buffer)
        spare_.push_back(std::move(job.buffer));
}

std::unique_ptr<PrefetchedBytes> ReadAhead::take(const std::string& name, const struct stat& listed)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = std::find_if(queue_.begin(), queue_.end(), [&](const std::shared_ptr<Job>& job) {
        return job->name == name && job->device == listed.st_dev && job->inode == listed.st_ino;
    });
    if (it == queue_.end())
        return nullptr;
    std::shared_ptr<Job> job = *it;
    for (auto passed = queue_.begin(); passed != it; ++passed)
        drop(**passed);
    queue_.erase(queue_.begin(), it + 1);
    // Not begun yet (the worker had not got to it, or memory was taken):
    // the copy reads it all itself rather than wait. Nor when a writer
    // broke the lease: the copy then opens it itself and meets the writer.
    if (!job->started || !leaseStillHeld(job->fd)) {
        drop(*job);
        changed_.notify_all();
        return nullptr;
    }
    job->handedOver = true;
    changed_.notify_all();
    return std::make_unique<Taken>(*this, std::move(job));
}

bool ReadAhead::lackedMemory()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return lackedMemory_;
}

void ReadAhead::dropBroken()
{
    for (auto it = queue_.begin(); it != queue_.end();) {
        if (leaseStillHeld((*it)->fd)) {
            ++it;
        } else {
            drop(**it);
            it = queue_.erase(it);
        }
    }
}

void ReadAhead::expect(const std::vector<UpcomingEntry>& next)
{
    if (!worker_.joinable() && !inOneOrder_)
        return;
    const std::size_t count = std::min(next.size(), kEntriesAhead);
    const auto wanted = [&](const std::string& name) {
        return std::any_of(next.begin(), next.begin() + static_cast<std::ptrdiff_t>(count),
                           [&](const UpcomingEntry& e) { return e.name == name; });
    };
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
    }
    changed_.notify_all();

    for (std::size_t i = 0; i < count; ++i) {
        const UpcomingEntry& entry = next[i];
        if (!S_ISREG(entry.st.st_mode) || entry.st.st_size <= 0
            || std::find(handedOn_.begin(), handedOn_.end(), entry.name) != handedOn_.end())
            continue;
        handedOn_.push_back(entry.name);
        if (handedOn_.size() > 2 * kEntriesAhead)
            handedOn_.erase(handedOn_.begin());
        // Only the very file that was listed: anything put there since is
        // the mover's to find and judge.
        auto job = std::make_shared<Job>();
        job->fd = openSourceFile(folderFd_, entry.name.c_str());
        if (job->fd < 0)
            continue;
        struct stat opened {};
        if (::fstat(job->fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != entry.st.st_dev
            || opened.st_ino != entry.st.st_ino)
            continue;
        // Before the first byte is read, or not at all.
        if (takeReadLease(job->fd) != LeaseOutcome::Held)
            continue;
        job->name = entry.name;
        job->device = opened.st_dev;
        job->inode = opened.st_ino;
        job->bytes = std::min(static_cast<std::uint64_t>(opened.st_size), kBytesPerEntry);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            queue_.push_back(std::move(job));
        }
        changed_.notify_all();
    }

    // Counted in one order: read here, between the run's other calls.
    if (inOneOrder_) {
        while (const std::shared_ptr<Job> job = nextToRead())
            fill(*job);
    }
}

// The first queued picture not yet read, when memory allows another.
std::shared_ptr<ReadAhead::Job> ReadAhead::nextToRead()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (held_ >= kPicturesHeld)
        return nullptr;
    for (const std::shared_ptr<Job>& job : queue_) {
        if (!job->started) {
            job->started = true;
            job->counted = true;
            ++held_;
            return job;
        }
    }
    return nullptr;
}

void ReadAhead::work()
{
    for (;;) {
        std::shared_ptr<Job> job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            const auto workToDo = [this] {
                return stopping_
                    || (held_ < kPicturesHeld
                        && std::any_of(queue_.begin(), queue_.end(), [](const auto& j) { return !j->started; }));
            };
            // Waiting, the worker looks after the leases of the pictures it
            // holds: a writer waits on one no longer than a moment.
            while (!changed_.wait_for(lock, kLeaseLook, workToDo))
                dropBroken();
            if (stopping_)
                return;
        }
        job = nextToRead();
        if (job)
            fill(*job);
    }
}

void ReadAhead::fill(Job& job)
{
    // The memory of an earlier picture, whose pages are already there: a
    // fresh 32 MiB for every picture cost the worker a page fault per 4 KiB,
    // more than the fast card took to read it.
    Memory buffer;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!spare_.empty()) {
            buffer = std::move(spare_.back());
            spare_.pop_back();
        }
    }
    if (!buffer)
        buffer.reset(static_cast<char*>(std::aligned_alloc(4096, kBytesPerEntry)));
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lackedMemory_ = lackedMemory_ || !buffer;
        job.buffer = std::move(buffer);
    }
    // Read sequentially, so the kernel may read further ahead of each piece.
    ::posix_fadvise(job.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    char* const into = job.buffer.get();
    std::uint64_t done = 0;
    while (into != nullptr && done < job.bytes) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_ || job.released)
                break;
        }
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, job.bytes - done));
        const ssize_t got = ::read(job.fd, into + done, want);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;  // the mover meets the same fault and reports it
        // A writer came: what was read may be neither version. Let it go on.
        if (!leaseStillHeld(job.fd)) {
            releaseReadLease(job.fd);
            break;
        }
        done += static_cast<std::uint64_t>(got);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            job.filled = done;
        }
        changed_.notify_all();
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        job.finished = true;
        if (job.released)
            drop(job);
    }
    changed_.notify_all();
}

}  // namespace snimkovna
