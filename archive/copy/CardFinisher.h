// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The last steps of a picture's move, on the card, on a thread of their own.
// Once a batch of published copies is durable (its day folder and the new
// folders above it synced), each picture's name on the card is looked at
// again and the picture deleted if it is still the file copied
// (EntryMover::settlePublished); then its descriptors are closed, which lets
// its lease go. Each of those waits for the card: on a card behind FUSE a
// lookup, an unlink and a flush per close, each paying the card's cost per
// request. Here they wait beside the run's next copies instead of before
// them; a card that answers several requests at once answers these too.
//
// The order of the steps for each picture is the run's: only a picture
// whose copy is durable is handed over, and its outcome is what
// settlePublished said, never assumed. Outcomes come back in the order the
// pictures were handed over.

#include "archive/copy/EntryMover.h"
#include "archive/copy/MoverBuffers.h"
#include "archive/card/PrefetchedBytes.h"
#include "archive/posix/UniqueFd.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace snimkovna {

class CardFinisher {
public:
    // At most this many pictures wait here at a time (a batch of the run's
    // and the next): each holds its descriptors and its lease until settled.
    static constexpr std::size_t kPicturesWaiting = 64;

    // mover settles the pictures where no thread runs beside the run; it
    // must outlive this. onCallersThread: every picture is settled on the
    // caller's thread, in settle(), for a caller that needs the Nth call of
    // the run to be the same call in every run (the fault injection of the
    // tests).
    CardFinisher(EntryMover& mover, bool onCallersThread) : mover_(mover), onCallersThread_(onCallersThread) {}
    // Stops as stop() does.
    ~CardFinisher();
    CardFinisher(const CardFinisher&) = delete;
    CardFinisher& operator=(const CardFinisher&) = delete;

    // Hands over a picture whose copy is durable, with its read-ahead's
    // answer (may be null), which goes once it is settled. Waits while
    // kPicturesWaiting are waiting. The thread is started with the first;
    // where none can be started (no thread or no memory for its buffer to be
    // had), or where asked to, the picture is settled here and now, by the
    // mover.
    // dayFolder, the folder its copy was published in (may be null), is
    // kept open until it is settled: the re-check looks there for a picture
    // another run moved.
    void settle(std::shared_ptr<CardPicture> picture, std::unique_ptr<PrefetchedBytes> prefetched,
                std::shared_ptr<const UniqueFd> dayFolder = nullptr);

    // The outcomes settled since the last call, in the order handed over;
    // with waitForAll, once every picture handed over is settled.
    std::vector<MoveResult> takeSettled(bool waitForAll);

    // Settles nothing more: the picture being settled is finished, those not
    // begun are let go unsettled (each stays on the card, its copy in the
    // archive) and the thread is joined. For a run ended by an exception,
    // before what the pictures rely on goes (the camera folder, the
    // read-ahead); the answers not yet taken are lost.
    void stop();

private:
    struct Job {
        std::shared_ptr<CardPicture> picture;
        std::unique_ptr<PrefetchedBytes> prefetched;
        std::shared_ptr<const UniqueFd> dayFolder;
    };

    void work();
    // A picture settled and its descriptors closed: on the thread with its
    // buffer, or on the caller's by the mover.
    MoveResult settleNow(Job& job, bool onTheThread);

    EntryMover& mover_;
    const bool onCallersThread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Job> waiting_;            // handed over, not yet begun
    std::vector<MoveResult> settled_;    // settled, not yet taken
    std::size_t busy_ = 0;               // begun, not yet among settled_
    bool stopping_ = false;
    // The thread's, for the rereading of a card's file whose content decides.
    AlignedBuffer buffer_;
    bool noThread_ = false;  // one could not be started: settled by the caller
    std::thread thread_;
};

}  // namespace snimkovna
