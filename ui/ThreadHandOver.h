// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one way the window's threads hand work to an object on the window's
// thread: a run asking for a path text or showing a notice, a folder
// reader's news, an ejection's step that had to wait on a disk.
//
// Lifetime rule. The receiving side owns the ThreadHandOver, as a member of
// the receiver or of something the receiver owns, and destroys it on the
// receiver's thread. Its destructor (or cut()) ends every delivery: a call
// queued and not yet begun is dropped, one posted later is never queued.
// The other threads hold only a Sender; a Sender may outlive the receiver
// and the hand-over alike, and what it posts then reaches nobody. A thread
// coming back late from a disk that did not answer therefore never reaches
// a receiver that has gone.
//
// Every call runs on the receiver's thread inside guarded(): no exception
// reaches Qt's event loop. A call made with Sender::call() hands its
// exception back to the thread that waits for it instead. Only a Sender's
// thread ever waits for the other side, and serveWithin() no longer than
// it is told.

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>

namespace snimkovna {

class ThreadHandOver {
    struct State;

public:
    // Receiver's thread.
    explicit ThreadHandOver(QObject* receiver);
    ~ThreadHandOver();
    ThreadHandOver(const ThreadHandOver&) = delete;
    ThreadHandOver& operator=(const ThreadHandOver&) = delete;

    // Receiver's thread: from now on nothing is delivered.
    void cut();
    // Receiver's thread, for a receiver whose event loop no longer runs but
    // that still has to serve a thread: waits up to patience for a call to
    // be queued, then runs every call queued.
    void serveWithin(std::chrono::milliseconds patience);
    // Receiver's thread: runs call after delayMs, inside the guard, unless
    // the hand-over has been cut by then.
    void after(int delayMs, std::function<void()> call);

    // The other threads' side.
    class Sender {
    public:
        Sender() = default;
        // Any thread: call runs on the receiver's thread, inside the guard,
        // unless the hand-over is cut first.
        void post(std::function<void()> call) const;
        // Like post(), but while a call posted this way waits to run, the
        // next one is dropped: the receiver reads what is new when it runs.
        void postOnce(std::function<void()> call) const;
        // Runs call on the receiver's thread and waits until it has run, at
        // once when already there; what it threw is thrown again here.
        // False, not having run it, when the hand-over is cut first.
        [[nodiscard]] bool call(const std::function<void()>& call) const;
        // Whether the receiving side has cut the hand-over.
        bool cut() const;

    private:
        friend class ThreadHandOver;
        explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) {}
        std::shared_ptr<State> state_;
    };
    Sender sender() const { return Sender(state_); }

private:
    std::shared_ptr<State> state_;
};

}  // namespace snimkovna
