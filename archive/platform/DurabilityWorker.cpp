// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/platform/DurabilityWorker.h"

#include "archive/platform/ReadAhead.h"

#include <system_error>
#include <utility>

namespace snimkovna {

DurabilityWorker::DurabilityWorker(EntryMover& mover) : mover_(mover)
{
    if (snimkovna_calls_in_one_order != nullptr && snimkovna_calls_in_one_order() != 0)
        return;
    try {
        thread_ = std::thread([this] { work(); });
    } catch (const std::system_error&) {
        // No thread to be had: each picture is finished as it is handed in.
    }
}

DurabilityWorker::~DurabilityWorker()
{
    if (!thread_.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void DurabilityWorker::finish(CopiedPicturePtr copied)
{
    busy_ = true;
    if (!thread_.joinable()) {
        try {
            result_ = mover_.finish(std::move(copied));
        } catch (...) {
            error_ = std::current_exception();
        }
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        handedIn_ = std::move(copied);
    }
    changed_.notify_all();
}

MoveResult DurabilityWorker::take()
{
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return result_.has_value() || error_ != nullptr; });
    busy_ = false;
    if (error_ != nullptr)
        std::rethrow_exception(std::exchange(error_, nullptr));
    return *std::exchange(result_, std::nullopt);
}

// A picture handed in is always finished, also when the run is being torn
// down: its copy may be published already, and only finish() decides what
// becomes of the card's file.
void DurabilityWorker::work()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return handedIn_ != nullptr || stopping_; });
        if (handedIn_ == nullptr)
            return;
        CopiedPicturePtr copied = std::move(handedIn_);
        lock.unlock();
        std::optional<MoveResult> result;
        std::exception_ptr error;
        try {
            result = mover_.finish(std::move(copied));
        } catch (...) {
            error = std::current_exception();
        }
        lock.lock();
        result_ = result;
        error_ = error;
        changed_.notify_all();
    }
}

}  // namespace snimkovna
