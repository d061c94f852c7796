// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One run per card at a time. Two runs reading and deleting files of one
// card at once are more than some card drivers survive (fusefat then hands
// out wrong bytes under full-length reads), so a run holds an exclusive
// lock named after the card's file system for as long as it lasts, and a
// second run on the same card, by either program, is refused before it
// touches anything. The lock file lies in the session's runtime folder
// ($XDG_RUNTIME_DIR), else in /run/lock, else in the temporary folder:
// never on the card, which may be read-only, slow or gone.

#include "archive/posix/UniqueFd.h"

#include <string>

namespace snimkovna {

class CardLock {
public:
    enum class Outcome {
        Held,              // this run has the card
        TakenByAnotherRun, // another run holds it: this one must not start
        NotToBeHad,        // no folder to keep a lock file in: the run goes on without
    };

    // Takes the lock of the file system that holds the open folder
    // sourceFd, without waiting. Every folder of one card (one device)
    // shares one lock.
    static CardLock take(int sourceFd);

    Outcome outcome() const { return outcome_; }
    // Where the lock file is; empty unless held.
    const std::string& path() const { return path_; }

private:
    CardLock() = default;

    UniqueFd fd_;  // the lock goes with it
    Outcome outcome_ = Outcome::NotToBeHad;
    std::string path_;
};

}  // namespace snimkovna
