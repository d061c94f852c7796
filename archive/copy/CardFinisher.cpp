// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/copy/CardFinisher.h"

#include "archive/card/CardPicture.h"

#include <system_error>
#include <utility>

namespace snimkovna {

CardFinisher::~CardFinisher()
{
    stop();
}

void CardFinisher::settle(std::shared_ptr<CardPicture> picture, std::unique_ptr<PrefetchedBytes> prefetched,
                          std::shared_ptr<const UniqueFd> dayFolder)
{
    Job job{std::move(picture), std::move(prefetched), std::move(dayFolder)};
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // Room for its outcome before it is handed over: the thread never
        // allocates.
        settled_.reserve(settled_.size() + waiting_.size() + busy_ + 1);
        if (!thread_.joinable() && !noThread_ && !stopping_) {
            noThread_ = onCallersThread_;
            if (!noThread_)
                buffer_ = AlignedBuffer(kDirectAlignment, kBufferSize);
            noThread_ = noThread_ || !buffer_;
        }
        if (!thread_.joinable() && !noThread_ && !stopping_) {
            try {
                thread_ = std::thread([this] { work(); });
            } catch (const std::system_error&) {
                noThread_ = true;  // no thread to be had: settled one by one, as before
            }
        }
        if (thread_.joinable() && !stopping_) {
            changed_.wait(lock, [this] { return waiting_.size() + busy_ < kPicturesWaiting; });
            waiting_.push_back(std::move(job));
            changed_.notify_all();
            return;
        }
        // The outcomes stay in order: those handed to the thread first.
        changed_.wait(lock, [this] { return waiting_.empty() && busy_ == 0; });
    }
    MoveResult result = settleNow(job, false);
    std::lock_guard<std::mutex> lock(mutex_);
    settled_.push_back(std::move(result));
}

std::vector<MoveResult> CardFinisher::takeSettled(bool waitForAll)
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (waitForAll)
        changed_.wait(lock, [this] { return waiting_.empty() && busy_ == 0; });
    std::vector<MoveResult> taken;
    taken.swap(settled_);
    return taken;
}

void CardFinisher::stop()
{
    std::deque<Job> unsettled;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        unsettled.swap(waiting_);
    }
    changed_.notify_all();
    if (thread_.joinable())
        thread_.join();
    // Their descriptors and leases go here; nothing is deleted.
    unsettled.clear();
}

MoveResult CardFinisher::settleNow(Job& job, bool onTheThread)
{
    MoveResult result = onTheThread ? EntryMover::settlePublished(*job.picture, buffer_)
                                    : mover_.settlePublished(*job.picture);
    // Decided: its descriptors close (a flush each on a card behind FUSE)
    // and its lease goes with them.
    job.picture.reset();
    job.prefetched.reset();
    job.dayFolder.reset();
    return result;
}

void CardFinisher::work()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
        if (stopping_)
            return;
        Job job = std::move(waiting_.front());
        waiting_.pop_front();
        ++busy_;
        lock.unlock();
        MoveResult result = settleNow(job, true);  // allocates nothing
        lock.lock();
        --busy_;
        settled_.push_back(std::move(result));
        changed_.notify_all();
    }
}

}  // namespace snimkovna
