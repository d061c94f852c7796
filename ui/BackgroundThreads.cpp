// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/BackgroundThreads.h"

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace snimkovna::background {

namespace {

// Runs work on threads held in one shared list and ends them within a bounded time. Each thread
// marks its own entry finished, under the mutex, as the last thing it does with shared data, and
// later starts and endAll join and erase the marked entries. endAll raises the ending flag, runs
// the wakers, waits for the marks and detaches whatever is still running.
struct Owned {
    std::thread thread;
    bool finished = false;  // under Threads::mutex
};

// Never freed: a thread left in a disk call may still reach its own entry.
struct Threads {
    std::mutex mutex;
    std::condition_variable finished;
    std::list<Owned> owned;  // under mutex
    std::vector<std::function<void()>> wakers;  // under mutex
    bool postRoutineAdded = false;  // under mutex
    std::atomic<bool> ending{false};
};

Threads& threads()
{
    static Threads* all = new Threads;
    return *all;
}

void endAtApplicationsEnd()
{
    endAll();
}

// Under the mutex: joins the threads that have finished.
void reapFinished(Threads& all)
{
    for (auto at = all.owned.begin(); at != all.owned.end();) {
        if (at->finished) {
            // An entry detached by an earlier endAll is not joinable, but is still erased here
            // once its thread has marked it.
            if (at->thread.joinable())
                at->thread.join();
            at = all.owned.erase(at);
        } else {
            ++at;
        }
    }
}

}  // namespace

void start(std::function<void()> work)
{
    Threads& all = threads();
    const std::lock_guard lock(all.mutex);
    if (all.ending)
        return;
    if (!all.postRoutineAdded && QCoreApplication::instance()) {
        qAddPostRoutine(endAtApplicationsEnd);
        all.postRoutineAdded = true;
    }
    reapFinished(all);
    // The thread keeps a reference to its entry, so the container must not move elements; a
    // std::list keeps them in place. The mutex held here also stops the thread from marking the
    // entry before its handle is stored.
    Owned& entry = all.owned.emplace_back();
    entry.thread = std::thread([&all, &entry, work = std::move(work)]() mutable {
        work();
        work = nullptr;  // what it holds goes with the thread
        const std::lock_guard done(all.mutex);
        entry.finished = true;
        all.finished.notify_all();
    });
}

bool ending()
{
    return threads().ending.load();
}

void onEnding(std::function<void()> wake)
{
    Threads& all = threads();
    const std::lock_guard lock(all.mutex);
    all.wakers.push_back(std::move(wake));
}

int endAll()
{
    Threads& all = threads();
    std::vector<std::function<void()>> wakers;
    {
        const std::lock_guard lock(all.mutex);
        all.ending = true;
        // Copied so that the wakers run without the mutex: one that calls start or onEnding would
        // otherwise deadlock.
        wakers = all.wakers;
    }
    for (const auto& wake : wakers)
        wake();
    std::unique_lock lock(all.mutex);
    all.finished.wait_for(lock, std::chrono::milliseconds(kEndPatienceMs), [&all] {
        for (const Owned& entry : all.owned) {
            if (!entry.finished)
                return false;
        }
        return true;
    });
    reapFinished(all);
    int left = 0;
    for (Owned& entry : all.owned) {
        if (entry.thread.joinable()) {
            entry.thread.detach();
            ++left;
        }
    }
    return left;
}

}  // namespace snimkovna::background
