// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The threads the window starts for disk work that may hang (the folder
// readers' pool, an ejection's look at the mount table), owned here, so
// that none of them outlives the application object.
//
// When the QApplication goes (its destructor runs Qt's post routines), the
// threads are told to end, those waiting for work are woken, and each is
// joined. One that is stuck in a system call on a disk that does not answer
// is waited for at most kEndPatienceMs and then left to itself: it cannot
// be joined without hanging the exit for good. It is made safe instead:
// from the moment the end is told, ending() is true, and a thread coming
// back from the disk leaves without touching anything but the data it owns
// on the heap (no hand-over, no queue, no static object), so it may go on
// while the program's static objects are destroyed.

#include <functional>

namespace snimkovna::background {

// How long the end of the program waits for a thread still in a disk call.
constexpr int kEndPatienceMs = 1000;

// Runs work on a thread of its own, owned here. work catches what it
// throws. Once the end has been told, nothing is started.
void start(std::function<void()> work);
// Any thread: the application object is going; a thread leaves at once.
bool ending();
// wake runs (on the window's thread) when the end is told, to wake threads
// that wait for work.
void onEnding(std::function<void()> wake);
// Tells the end and joins the threads, as the application object's end
// does; for the tests, which check that it left no thread behind. Returns
// how many threads had to be left in a disk call.
int endAll();

}  // namespace snimkovna::background
