// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Makes one copied picture durable (EntryMover::finish: its fsync, its
// read-back from the medium, publishing, the folders' fsync, the source's
// re-check and deletion) on a thread of its own, while the run's thread
// copies the next picture. Only one picture is in hand at a time, and its
// result is taken before the next one is handed in, so the pictures leave
// the card in the run's order and each one only after its own copy is
// durable.
//
// Where the calls must come in one order (the fault shim of the tests
// defines snimkovna_calls_in_one_order()), or no thread can be had, the
// picture is finished on the caller's thread as it is handed in, exactly
// as an undivided move would.

#include "archive/platform/EntryMover.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

namespace snimkovna {

class DurabilityWorker {
public:
    explicit DurabilityWorker(EntryMover& mover);
    // Waits for the picture in hand (its result is dropped), then joins.
    ~DurabilityWorker();
    DurabilityWorker(const DurabilityWorker&) = delete;
    DurabilityWorker& operator=(const DurabilityWorker&) = delete;

    // Whether pictures are finished on a thread of their own, or at once as
    // they are handed in.
    bool alongside() const { return thread_.joinable(); }
    // A picture handed in whose result has not been taken yet.
    bool busy() const { return busy_; }
    // Hands a copied picture in; only when not busy().
    void finish(CopiedPicturePtr copied);
    // Waits for the picture in hand and returns its result; rethrows what
    // finishing it threw.
    MoveResult take();

private:
    void work();

    EntryMover& mover_;
    bool busy_ = false;  // the caller's side only
    std::mutex mutex_;
    std::condition_variable changed_;
    // Guarded by mutex_:
    CopiedPicturePtr handedIn_;
    std::optional<MoveResult> result_;
    std::exception_ptr error_;
    bool stopping_ = false;
    std::thread thread_;  // not started where calls come in one order
};

}  // namespace snimkovna
