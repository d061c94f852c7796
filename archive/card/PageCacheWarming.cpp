// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/card/PageCacheWarming.h"

#include "archive/base/CancelRequest.h"
#include "archive/posix/SourceFile.h"
#include "archive/posix/UniqueFd.h"

#include <algorithm>
#include <memory>
#include <new>
#include <system_error>
#include <sys/mman.h>
#include <unistd.h>

namespace snimkovna {

// Reads files of a folder in chunks and throws the bytes away, leaving their pages in the page
// cache. The caller's thread queues files through offer; reader threads take them in work, reserve
// bytes from the budget and read them. One mutex, in the PageCacheWarming, guards the queue, the
// budget and the stop flag, because the budget and the flag outlast a single folder. When read
// returns false, work calls stopRun, and no FolderWarming sharing that object queues anything
// afterwards.
PageCacheWarming::PageCacheWarming(std::uint64_t budget) : budgetLeft_(budget)
{
}

std::uint64_t PageCacheWarming::defaultBudget()
{
    constexpr std::uint64_t kMost = 256ull << 20;
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0)
        return 0;  // the memory is unknown: nothing read
    // With 2 GiB of memory this gives 128 MiB; from 4 GiB on, the cap of 256 MiB holds.
    return std::min(kMost, static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize) / 16);
}

std::uint64_t PageCacheWarming::bytesRead() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return bytesRead_;
}

bool PageCacheWarming::stopped() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return stopped_;
}

FolderWarming::FolderWarming(PageCacheWarming* warming, int folderFd) : warming_(warming), folderFd_(folderFd)
{
}

FolderWarming::~FolderWarming()
{
    if (warming_ == nullptr)
        return;
    {
        // Set under the mutex, so a reader that has just found nothing to do cannot miss the
        // wake-up before it sleeps. The lock is released before the joins, since the readers need
        // it to leave.
        std::lock_guard<std::mutex> lock(warming_->mutex_);
        ending_ = true;
    }
    changed_.notify_all();
    for (std::thread& reader : readers_)
        reader.join();
}

void FolderWarming::offer(const std::string& name, const struct stat& listed)
{
    if (warming_ == nullptr || !S_ISREG(listed.st_mode) || listed.st_size <= 0)
        return;
    {
        std::lock_guard<std::mutex> lock(warming_->mutex_);
        // No more queued than may be read: the rest would only wait.
        if (warming_->stopped_ || bytesQueued_ >= warming_->budgetLeft_)
            return;
        try {
            queue_.push_back({name, listed, 0});
        } catch (const std::bad_alloc&) {
            stopRun();
            return;
        }
        // The last file taken may carry the sum past the budget: with 100 bytes left and 90
        // queued, a file of 25 still goes in, and work later cuts it to 10.
        bytesQueued_ += static_cast<std::uint64_t>(listed.st_size);
    }
    changed_.notify_one();
    // The threads start with the first file queued, so a folder without one costs none.
    if (!started_)
        start();
}

void FolderWarming::start()
{
    started_ = true;
    try {
        for (std::size_t i = 0; i < PageCacheWarming::kReaders; ++i)
            readers_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
        // Fewer readers, or none: the queue is read by those there are, or
        // let go at the end.
    }
}

void FolderWarming::stopRun()
{
    warming_->stopped_ = true;
    queue_.clear();
    bytesQueued_ = 0;
}

void FolderWarming::work()
{
    // An exception leaving a thread's function would end the process, so a failed allocation gives
    // null here and stops the reading below.
    const std::unique_ptr<char[]> buffer(new (std::nothrow) char[PageCacheWarming::kChunk]);
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(warming_->mutex_);
            changed_.wait(lock, [this] { return ending_ || !queue_.empty() || warming_->stopped_; });
            // Ending is checked ahead of the queue, so files still waiting are let go unread.
            if (ending_ || warming_->stopped_)
                return;
            if (!buffer) {
                stopRun();
                return;
            }
            job = std::move(queue_.front());
            queue_.pop_front();
            bytesQueued_ -= static_cast<std::uint64_t>(job.listed.st_size);
            job.bytes = std::min(static_cast<std::uint64_t>(job.listed.st_size), warming_->budgetLeft_);
            if (job.bytes == 0) {
                stopRun();
                return;
            }
            // Reserved before the read, under the lock, so two readers cannot spend the same
            // bytes. What a file turns out not to need is not given back.
            warming_->budgetLeft_ -= job.bytes;
        }
        if (!read(job, buffer.get())) {
            std::lock_guard<std::mutex> lock(warming_->mutex_);
            stopRun();
            return;
        }
    }
}

bool FolderWarming::read(const Job& job, char* buffer)
{
    // Only the very file looked up: a pipe or device put in its place is
    // not read, and never waited on.
    const UniqueFd fd(openSourceFile(folderFd_, job.name.c_str()));
    if (!fd)
        return false;
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != job.listed.st_dev
        || opened.st_ino != job.listed.st_ino)
        return true;  // another file by now: the mover's to find
    const std::uint64_t wanted = job.bytes;
    std::uint64_t done = 0;
    // The flags are looked at before each chunk, so the destructor waits for no more than the
    // chunk a reader has at hand.
    while (done < wanted) {
        {
            std::lock_guard<std::mutex> lock(warming_->mutex_);
            if (ending_ || warming_->stopped_)
                return true;
        }
        if (cancelRequested())
            return false;
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(PageCacheWarming::kChunk, wanted - done));
        const ssize_t got = ::read(fd.get(), buffer, want);
        if (got < 0)
            return false;
        if (got == 0)
            break;  // shorter than listed: the mover's to find
        done += static_cast<std::uint64_t>(got);
    }
    // probed_ is set under the same lock that tests it, so only one reader makes the check, even
    // if two finish together. The check itself runs after the lock is released and does not hold
    // up the others.
    bool probe = false;
    {
        std::lock_guard<std::mutex> lock(warming_->mutex_);
        warming_->bytesRead_ += done;
        // The first picture read through tells whether it pays: read in
        // part, its other pages would be missing anyway.
        probe = !warming_->probed_ && done == wanted;
        warming_->probed_ = warming_->probed_ || probe;
    }
    return !probe || cacheKept(job);
}

bool FolderWarming::cacheKept(const Job& job)
{
    const UniqueFd fd(openSourceFile(folderFd_, job.name.c_str()));
    if (!fd)
        return false;
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pageSize <= 0)
        return false;
    const std::size_t bytes = static_cast<std::size_t>(job.bytes);
    // The length is above 0, as work passes on no job of 0 bytes. Mapping the file does not load
    // its pages, and mincore only reports on them, so the check does not create what it looks for.
    void* const mapped = ::mmap(nullptr, bytes, PROT_READ, MAP_SHARED, fd.get(), 0);
    if (mapped == MAP_FAILED)
        return false;
    // Rounded up, because mincore writes one byte for each page begun: 10,000 bytes in pages of
    // 4,096 need 3.
    const std::size_t pages = (bytes + static_cast<std::size_t>(pageSize) - 1) / static_cast<std::size_t>(pageSize);
    std::vector<unsigned char> resident;
    bool kept = false;
    try {
        resident.resize(pages);
        // Only the lowest bit of each byte tells whether the page is in memory. One missing page
        // is enough to count the cache as not kept.
        kept = ::mincore(mapped, bytes, resident.data()) == 0
            && std::all_of(resident.begin(), resident.end(), [](unsigned char page) { return (page & 1) != 0; });
    } catch (const std::bad_alloc&) {
        kept = false;
    }
    ::munmap(mapped, bytes);
    return kept;
}

}  // namespace snimkovna
