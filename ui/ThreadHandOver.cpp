// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/ThreadHandOver.h"

#include "ui/HandlerGuard.h"

#include <QThread>
#include <QTimer>

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>

namespace snimkovna {

namespace {

// A caller of Sender::call() waiting for its call; lives on its stack.
struct Waiting {
    bool started = false;  // under State::mutex: the call has left the queue
    bool done = false;     // under State::mutex
    std::exception_ptr failure;
};

struct Delivery {
    std::function<void()> call;
    bool once = false;          // posted with postOnce()
    Waiting* waiting = nullptr;  // posted with call()
};

}  // namespace

struct ThreadHandOver::State {
    QObject* const receiver;
    std::mutex mutex;
    std::condition_variable changed;
    // All under mutex.
    bool cut = false;
    bool servePosted = false;  // an event to serve the queue waits
    bool oncePending = false;  // a call posted with postOnce() waits
    std::deque<Delivery> queue;

    explicit State(QObject* to) : receiver(to) {}

    // Under mutex: queues one delivery and, unless one waits already, the
    // event that serves the queue. Posted under the lock, so that the
    // receiver cannot go away between the look at cut and the post.
    bool queueLocked(const std::shared_ptr<State>& self, Delivery delivery)
    {
        if (cut)
            return false;
        queue.push_back(std::move(delivery));
        if (!servePosted) {
            servePosted = true;
            QMetaObject::invokeMethod(receiver, guarded([self] { self->serve(); }), Qt::QueuedConnection);
        }
        changed.notify_all();
        return true;
    }

    // Receiver's thread: runs what is queued, in order. A call may end the
    // hand-over, or spin an event loop that serves the queue meanwhile.
    void serve()
    {
        std::unique_lock lock(mutex);
        servePosted = false;
        while (!cut && !queue.empty()) {
            Delivery next = std::move(queue.front());
            queue.pop_front();
            if (next.once)
                oncePending = false;
            if (next.waiting)
                next.waiting->started = true;
            lock.unlock();
            if (next.waiting) {
                std::exception_ptr failure;
                try {
                    next.call();
                } catch (...) {
                    failure = std::current_exception();
                }
                lock.lock();
                next.waiting->failure = failure;
                next.waiting->done = true;
                changed.notify_all();
            } else {
                guarded([&next] { next.call(); })();
                next = {};  // what the call holds goes on this thread
                lock.lock();
            }
        }
    }

    void cutOff()
    {
        std::deque<Delivery> dropped;
        {
            const std::lock_guard lock(mutex);
            cut = true;
            dropped.swap(queue);
            changed.notify_all();
        }
        // What the calls hold goes here, outside the lock.
    }
};

ThreadHandOver::ThreadHandOver(QObject* receiver) : state_(std::make_shared<State>(receiver)) {}

ThreadHandOver::~ThreadHandOver()
{
    cut();
}

void ThreadHandOver::cut()
{
    state_->cutOff();
}

void ThreadHandOver::serveWithin(std::chrono::milliseconds patience)
{
    // A call served may end the hand-over, and with it this object.
    const std::shared_ptr<State> state = state_;
    {
        std::unique_lock lock(state->mutex);
        state->changed.wait_for(lock, patience, [&state] { return state->cut || !state->queue.empty(); });
    }
    state->serve();
}

void ThreadHandOver::after(int delayMs, std::function<void()> call)
{
    QTimer::singleShot(delayMs, state_->receiver, guarded([state = state_, call = std::move(call)] {
                           {
                               const std::lock_guard lock(state->mutex);
                               if (state->cut)
                                   return;
                           }
                           call();
                       }));
}

void ThreadHandOver::Sender::post(std::function<void()> call) const
{
    const std::lock_guard lock(state_->mutex);
    state_->queueLocked(state_, Delivery{std::move(call)});
}

void ThreadHandOver::Sender::postOnce(std::function<void()> call) const
{
    const std::lock_guard lock(state_->mutex);
    if (state_->oncePending)
        return;
    if (state_->queueLocked(state_, Delivery{std::move(call), true}))
        state_->oncePending = true;
}

bool ThreadHandOver::Sender::call(const std::function<void()>& call) const
{
    Waiting waiting;
    std::unique_lock lock(state_->mutex);
    if (state_->cut)
        return false;
    // The receiver lives while the hand-over is not cut: cut() takes the lock.
    if (QThread::currentThread() == state_->receiver->thread()) {
        lock.unlock();
        call();
        return true;
    }
    state_->queueLocked(state_, Delivery{[&call] { call(); }, false, &waiting});
    // A cut drops the call unless it has begun; once begun, it is waited for.
    state_->changed.wait(lock, [&] { return waiting.done || (state_->cut && !waiting.started); });
    if (!waiting.done)
        return false;
    if (waiting.failure)
        std::rethrow_exception(waiting.failure);
    return true;
}

bool ThreadHandOver::Sender::cut() const
{
    const std::lock_guard lock(state_->mutex);
    return state_->cut;
}

}  // namespace snimkovna
