// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// For ReadAhead.cpp alone: one picture handed on for reading (a job), and
// the answer the copy takes of it (Taken), which uses its read-ahead's lock
// and memory until it goes.

#include "archive/card/ReadAhead.h"
#include "archive/card/ReadLease.h"
#include "archive/posix/UniqueFd.h"

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <fcntl.h>

namespace snimkovna {

// One picture handed on for reading. Its memory and descriptor go with the
// last of the queue, the reader and the copy to let go of it.
struct ReadAhead::Job {
    std::string name;
    struct stat listed {};
    // Set once, under ReadAhead::mutex_, by the reader that opens the
    // picture, and not changed after. Read under the lock until the job is
    // handed over, and without it after: by that reader while it reads, and
    // by the copy through Taken, which the handing over under the lock
    // orders after the setting.
    UniqueFd fd;              // once opened: holds the lease; the copy takes a duplicate of it
    std::uint64_t bytes = 0;  // how much of it is read ahead
    // Guarded by ReadAhead::mutex_:
    Memory buffer;
    std::uint64_t capacity = 0;  // of the memory reserved for it, counted in bytesInUse_
    bool handedOver = false;     // taken by the copy, lease and all
    std::uint64_t filled = 0;
    bool started = false;
    bool finished = false;
    bool released = false;  // neither the queue nor the copy wants it any more
};

class ReadAhead::Taken : public PrefetchedBytes {
public:
    Taken(ReadAhead& owner, std::shared_ptr<Job> job) : owner_(owner), job_(std::move(job)) {}
    // The lease goes with the answer at the latest, should the copy not
    // have let it go (a picture that stayed before its copy began).
    ~Taken() override
    {
        done();
        releaseReadLease(job_->fd.get());
        std::lock_guard<std::mutex> lock(owner_.mutex_);
        --owner_.handedOut_;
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
    // The descriptor was set before the job was handed over and stays.
    int duplicateDescriptor() override { return job_->fd ? ::fcntl(job_->fd.get(), F_DUPFD_CLOEXEC, 0) : -1; }
    // The job itself stays until the answer goes: its descriptor holds the
    // lease the copy took over.
    void done() override
    {
        if (done_)
            return;
        done_ = true;
        bool readerWork = false;
        {
            std::lock_guard<std::mutex> lock(owner_.mutex_);
            owner_.drop(*job_);
            readerWork = owner_.nextToBegin() != nullptr;
        }
        owner_.wake(readerWork);
    }

private:
    ReadAhead& owner_;
    std::shared_ptr<Job> job_;
    bool done_ = false;
};

}  // namespace snimkovna
