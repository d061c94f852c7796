// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A copy whose bytes are written and whose flush and read-back from the disk
// run on a thread of their own while the run writes the next picture: the
// disk flushes and reads back one copy while the next one's bytes go into
// the page cache. The picture's steps keep their order: its publish and
// everything after wait for its verdict (EntryMover::finishCopyInFlight).
// In turn, for pictures N and N+1: N+1 written (move), N decided
// (finishCopyInFlight), N+1 handed to the flusher (flushCopyInFlight).

#include "archive/card/CardPicture.h"
#include "archive/copy/EntryMover.h"
#include "archive/copy/TemporaryCopy.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace snimkovna {

// Declared in this order so that the copy goes (its lease let go, a hidden
// name taken away) before the picture's descriptor closes.
struct EntryMover::CopyInFlight {
    std::shared_ptr<CardPicture> picture;
    std::unique_ptr<TemporaryCopy> copy;
    std::uint64_t hash = 0;
    ReadBackWay way = ReadBackWay::FromTheMedium;
    struct stat dayStat {};
    bool throughCache = false;
};

// The one thread that flushes and reads back the copy in flight. A job is
// the flush and read-back of one copy; at most one is given at a time, and
// its verdict is taken before the next is given. Where every call is to
// come in one order (the fault shim of the tests: RunOptions::
// readAheadOnRunThread) no thread is started: the job runs on the caller's thread when its verdict is asked
// for, after the caller's calls for the next picture, in the order the
// thread would make them at the latest.
class EntryMover::Flusher {
public:
    // onCallersThread: no thread; each job runs when its verdict is asked for.
    Flusher(EntryMover& mover, bool onCallersThread);
    // Waits for a job given and not yet answered, then ends the thread.
    ~Flusher();
    Flusher(const Flusher&) = delete;
    Flusher& operator=(const Flusher&) = delete;

    // Starts flushing and reading back the copy, which must live until
    // verdict() returns. Where no thread can be had, it is flushed as in one
    // order, when its verdict is asked for.
    void start(CopyInFlight& copy);
    // Waits for the job given last: its verdict.
    MoveStep verdict();

private:
    void work();

    EntryMover& mover_;
    bool inOneOrder_;
    std::mutex mutex_;
    std::condition_variable changed_;
    CopyInFlight* job_ = nullptr;  // given, not yet taken up by the thread
    bool busy_ = false;            // a job given and not yet answered
    MoveStep answer_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace snimkovna
