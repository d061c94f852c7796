// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/platform/ReadAhead.h"

#include "archive/platform/SourceFile.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/mman.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace snimkovna {

namespace {

// Small pieces, so that a stop is noticed within a few milliseconds even on
// a slow reader.
constexpr std::size_t kChunk = 256 << 10;

// Whether what is read through this file system stays in the page cache for
// the mover's own open of the file. Not so on a FUSE card with direct I/O
// (fusefat), nor on one that drops a file's cache at every open; reading
// ahead there would only read each picture twice. One page of fd, read here
// and looked for in the cache before and after a second open, tells.
bool cacheOutlivesOpen(int folderFd, const char* name, int fd)
{
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    std::vector<char> probe(page);
    if (::pread(fd, probe.data(), page, 0) <= 0)
        return false;
    void* map = ::mmap(nullptr, page, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED)
        return false;
    const auto resident = [&] {
        unsigned char state = 0;
        return ::mincore(map, page, &state) == 0 && (state & 1) != 0;
    };
    bool kept = resident();
    if (kept) {
        const int again = openSourceFile(folderFd, name);
        kept = again >= 0 && resident();
        if (again >= 0)
            ::close(again);
    }
    ::munmap(map, page);
    return kept;
}

}  // namespace

ReadAhead::ReadAhead(int folderFd) : folderFd_(folderFd)
{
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
    wake_.notify_all();
    if (worker_.joinable())
        worker_.join();
    for (const Job& job : queue_)
        ::close(job.fd);
}

void ReadAhead::expect(const std::vector<UpcomingEntry>& next)
{
    if (!worker_.joinable() || cache_ == Cache::Dropped)
        return;
    const std::size_t count = std::min(next.size(), kEntriesAhead);
    const auto wanted = [&](const std::string& name) {
        return std::any_of(next.begin(), next.begin() + static_cast<std::ptrdiff_t>(count),
                           [&](const UpcomingEntry& e) { return e.name == name; });
    };
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = queue_.begin(); it != queue_.end();) {
            if (wanted(it->name)) {
                ++it;
            } else {
                ::close(it->fd);
                it = queue_.erase(it);
            }
        }
    }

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
        const int fd = openSourceFile(folderFd_, entry.name.c_str());
        if (fd < 0)
            continue;
        struct stat opened {};
        if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != entry.st.st_dev
            || opened.st_ino != entry.st.st_ino) {
            ::close(fd);
            continue;
        }
        if (cache_ == Cache::Unknown) {
            cache_ = cacheOutlivesOpen(folderFd_, entry.name.c_str(), fd) ? Cache::Kept : Cache::Dropped;
            if (cache_ == Cache::Dropped) {
                ::close(fd);
                return;
            }
        }
        const std::uint64_t bytes = std::min(static_cast<std::uint64_t>(opened.st_size), kBytesPerEntry);
        try {
            std::lock_guard<std::mutex> lock(mutex_);
            queue_.push_back(Job{entry.name, fd, bytes});
        } catch (...) {
            ::close(fd);
            throw;
        }
        wake_.notify_one();
    }
}

void ReadAhead::work()
{
    const std::unique_ptr<char[]> buffer(new (std::nothrow) char[kChunk]);
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_)
                return;
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        if (buffer)
            readThrough(job, buffer.get());
        ::close(job.fd);
    }
}

void ReadAhead::readThrough(const Job& job, char* buffer)
{
    std::uint64_t done = 0;
    while (done < job.bytes) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_)
                return;
        }
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, job.bytes - done));
        const ssize_t got = ::pread(job.fd, buffer, want, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return;  // the mover meets the same fault and reports it
        done += static_cast<std::uint64_t>(got);
    }
}

}  // namespace snimkovna
