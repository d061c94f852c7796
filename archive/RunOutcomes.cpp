// SPDX-License-Identifier: GPL-3.0-or-later
// The end of a batch of published pictures (their folders' fsync, then
// the card finisher) and each entry's outcome, said to the host and put in
// the report in the order the entries were handled.
#include "archive/CardRun.h"

#include "archive/Catalogue.h"
#include "archive/RunLimits.h"
#include "archive/base/CancelRequest.h"
#include "archive/base/WaitingOn.h"

#include <algorithm>
#include <cerrno>
#include <utility>

namespace snimkovna {

bool CardRun::closesTheBatch(const PublishedEntry& entry) const
{
    std::vector<const UniqueFd*> folders;
    for (const PublishedEntry& other : published_)
        if (std::find(folders.begin(), folders.end(), other.dayFolder.get()) == folders.end())
            folders.push_back(other.dayFolder.get());
    return folders.size() >= kDayFoldersPerSync
        && std::find(folders.begin(), folders.end(), entry.dayFolder.get()) == folders.end();
}

void CardRun::joinBatch(PublishedEntry entry)
{
    if (closesTheBatch(entry))
        finishPublished();
    if (published_.empty())
        firstPublished_ = std::chrono::steady_clock::now();
    published_.push_back(std::move(entry));
    if (published_.size() >= kPicturesPerFolderSync
        || std::chrono::steady_clock::now() - firstPublished_ >= kLongestFolderSyncWait)
        finishPublished();
}

void CardRun::landInFlight()
{
    if (!inFlight_)
        return;
    PublishedEntry entry = std::move(*inFlight_);
    inFlight_.reset();
    // The batch it cannot join is decided before it is published: no name
    // waits unsynced in the archive while pictures leave the card.
    if (closesTheBatch(entry))
        finishPublished();
    // The picture at hand while its copy's last steps are taken.
    const std::string current = progress_.currentName;
    progress_.currentName = entry.outcome->name;
    reportProgress();
    MoveResult moved = mover_.finishCopyInFlight();
    progress_.currentName = current;
    reportProgress();
    if (moved.awaitingFolderSync) {
        entry.picture = std::move(moved.awaitingFolderSync);
        entry.outcome->result = std::move(moved);
        entry.outcome->state = PendingOutcome::State::Published;
        joinBatch(std::move(entry));
        return;
    }
    entry.prefetched.reset();
    // Known at once, as decided() has it, so that the run stops at it.
    if (!moved.moved && moved.reason == StayReason::OutOfResources)
        report_.stoppedForResources = true;
    if (!moved.moved && moved.reason == StayReason::Interrupted)
        report_.interrupted = true;
    // The pictures published before are decided before the run is said to
    // stop at this one.
    if (!moved.moved && (moved.reason == StayReason::OutOfResources || moved.reason == StayReason::Interrupted))
        finishPublished();
    if (moved.dayFolderSyncFailed)
        failedSyncs_.add(entry.chain.back());
    entry.outcome->result = std::move(moved);
    entry.outcome->state = PendingOutcome::State::Decided;
}

void CardRun::finishPublished()
{
    if (published_.empty())
        return;
    std::vector<PublishedEntry> batch;
    batch.reserve(kPicturesPerFolderSync);
    batch.swap(published_);
    // The first of the batch is the one at hand while the sync that covers
    // it and the rest runs; then each in turn while it is handed over (and,
    // where no thread settles them, decided).
    const auto atHand = [this](const std::string& name) {
        progress_.currentName = name;
        reportProgress();
    };
    const std::string current = progress_.currentName;
    atHand(batch.front().outcome->name);
    // A picture leaves the card only from its camera folder under the name
    // it is reported under.
    if (!cannotTake_ && folder_ != nullptr) {
        nowWaitingOn(Medium::Card);
        cannotTake_ = whyNotTaken(underItsName(*folder_));
        folderNameChecked_ = true;
    }
    // Every day folder of the batch once, in the order first published
    // into, synced at once with the parents of the folders made meanwhile.
    std::vector<const UniqueFd*> folders;
    for (const PublishedEntry& entry : batch)
        if (std::find(folders.begin(), folders.end(), entry.dayFolder.get()) == folders.end())
            folders.push_back(entry.dayFolder.get());
    std::vector<int> dayFds;
    for (const UniqueFd* folder : folders)
        dayFds.push_back(folder->get());
    std::vector<int> dayErrors(dayFds.size(), 0);
    int parentsError = 0;
    const auto dayError = [&](const PublishedEntry& entry) {
        return dayErrors[static_cast<std::size_t>(
            std::find(folders.begin(), folders.end(), entry.dayFolder.get()) - folders.begin())];
    };
    if (!cannotTake_) {
        nowWaitingOn(Medium::Archive);
        parentsError = mover_.syncPublished(dayFds, dayErrors);
        for (const PublishedEntry& entry : batch)
            if (dayError(entry) != 0)
                failedSyncs_.add(entry.chain.back());
    }
    for (PublishedEntry& entry : batch) {
        atHand(entry.outcome->name);
        // A picture relies on its day folder and on every folder of its way
        // there: one of them failed (now or since it was published) and it
        // stays, with the error of its own folder where that one failed.
        int syncError = dayError(entry);
        if (syncError == 0 && failedSyncs_.touches(entry.chain))
            syncError = parentsError != 0 ? parentsError : EIO;
        if (cannotTake_ || syncError != 0) {
            // Exactly where it was: on the card, and not in the archive.
            EntryMover::takeBackPublished(*entry.picture);
            entry.outcome->result = cannotTake_ ? MoveResult::stayed(*cannotTake_)
                                                : MoveResult::stayed({reasonForFailedSync(syncError), syncError});
            entry.outcome->state = PendingOutcome::State::Decided;
            continue;
        }
        entry.outcome->state = PendingOutcome::State::Settling;
        nowWaitingOn(Medium::Card);
        finisher_.settle(std::move(entry.picture), std::move(entry.prefetched), std::move(entry.dayFolder));
    }
    batch.clear();  // the descriptors and leases of those taken back go
    atHand(current);
    sayDecided(false);
}

void CardRun::sayDecided(bool waitForAll)
{
    if (outcomes_.empty())
        return;
    if (waitForAll)
        nowWaitingOn(Medium::Card);
    // The finisher's answers come in the order the pictures were handed
    // over, which is the order of the settling ones here.
    std::vector<MoveResult> settled = finisher_.takeSettled(waitForAll);
    auto next = settled.begin();
    for (auto it = outcomes_.begin(); it != outcomes_.end() && next != settled.end(); ++it) {
        if (it->state != PendingOutcome::State::Settling)
            continue;
        it->result = std::move(*next++);
        it->state = PendingOutcome::State::Decided;
    }
    while (!outcomes_.empty() && outcomes_.front().state == PendingOutcome::State::Decided) {
        say(outcomes_.front());
        outcomes_.pop_front();
    }
}

void CardRun::tellHost(EntryOutcome::Kind kind, const std::string& name, StayCause why)
{
    tellHost(kind, name, folderPath_, target_, why);
}

void CardRun::tellHost(EntryOutcome::Kind kind, const std::string& name, const std::string& folder,
                   const std::string& target, StayCause why)
{
    EntryOutcome outcome;
    outcome.kind = kind;
    outcome.name = name;
    outcome.folder = folder;
    outcome.sourcePath = joinedPath(joinedPath(chosenText_, folder), name);
    outcome.targetPath = target;
    outcome.reason = why.reason;
    outcome.error = why.error;
    host_.entryHandled(outcome);
}

void CardRun::stay(const std::string& name, StayCause why)
{
    stay(name, folderPath_, target_, why);
}

void CardRun::stay(const std::string& name, const std::string& folder, const std::string& target, StayCause why)
{
    decided(name, folder, target, MoveResult::stayed(why));
}

void CardRun::record(const std::string& name, const MoveResult& moved)
{
    record(name, folderPath_, target_, moved);
}

void CardRun::record(const std::string& name, const std::string& folder, const std::string& target,
                 const MoveResult& moved)
{
    decided(name, folder, target, moved);
}

void CardRun::decided(const std::string& name, const std::string& folder, const std::string& target,
                  MoveResult result)
{
    // Known at once, so that the run stops at this entry even while the
    // entries before it still wait to be said.
    if (!result.moved && result.reason == StayReason::OutOfResources)
        report_.stoppedForResources = true;
    if (!result.moved && result.reason == StayReason::Interrupted)
        report_.interrupted = true;
    if (outcomes_.empty()) {
        say({name, folder, target, std::move(result)});
        return;
    }
    outcomes_.push_back({name, folder, target, std::move(result)});
}

void CardRun::say(const PendingOutcome& outcome)
{
    const MoveResult& result = outcome.result;
    report_.checkedThroughCache = report_.checkedThroughCache || result.checkedThroughCache;
    if (result.moved) {
        ++report_.moved;
        tellHost(EntryOutcome::Kind::Moved, outcome.name, outcome.folder, outcome.target, StayReason::IoError);
        return;
    }
    report_.stayed.push_back({outcome.name, result.reason, outcome.folder, result.error});
    if (result.reason == StayReason::OutOfResources)
        report_.stoppedForResources = true;
    if (result.reason == StayReason::Interrupted)
        report_.interrupted = true;
    tellHost(EntryOutcome::Kind::Stayed, outcome.name, outcome.folder, outcome.target,
             {result.reason, result.error});
}

void CardRun::countHandled(const DirectoryEntry& entry)
{
    ++progress_.entriesDone;
    if (S_ISREG(entry.st.st_mode))
        progress_.bytesDone += static_cast<std::uint64_t>(entry.st.st_size);
}

}  // namespace snimkovna
