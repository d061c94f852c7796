// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The run over the card's listed pictures, for runMove (MoveRun.cpp): the
// listing, each folder and each entry in CardRun.cpp; the batches' ends and
// every outcome said in the order handled in RunOutcomes.cpp.

#include "archive/ArchiveHost.h"
#include "archive/DatedFolder.h"
#include "archive/MoveRun.h"
#include "archive/RunFolders.h"
#include "archive/RunLimits.h"
#include "archive/card/CameraFolders.h"
#include "archive/card/CardPicture.h"
#include "archive/card/DirectorySearch.h"
#include "archive/card/ReadAhead.h"
#include "archive/copy/CardFinisher.h"
#include "archive/copy/EntryMover.h"
#include "archive/copy/FolderChain.h"
#include "archive/copy/FolderSyncFailures.h"
#include "archive/copy/MadeFolders.h"
#include "archive/copy/MoveForesight.h"
#include "archive/posix/UniqueFd.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace snimkovna {

// The day folder of the entry handled last; entries come sorted by day, so
// one open folder serves a whole day. Shared: the pictures published there
// keep it open until they are settled, whatever folder the run is in by
// then.
struct DayFolder {
    std::string datedFolder;
    std::shared_ptr<UniqueFd> fd;
    dev_t device = 0;
    FolderChainResult::Status status = FolderChainResult::Status::Failed;
    int error = 0;
    std::vector<FolderId> chain;  // the archive folder down to the day folder
};

StayReason reasonForChain(const DayFolder& day);

// An entry's outcome, said to the host and put in the report in the order
// the entries were handled, once it is decided.
struct PendingOutcome {
    enum class State {
        Decided,
        InFlight,   // its copy is written and flushed and read back beside the next one
        Published,  // its copy is published and waits for its day folder's fsync
        Settling,   // its copy is durable; the card finisher decides
    };
    std::string name;
    std::string folder;  // the camera folder, as in StayedEntry
    std::string target;
    MoveResult result;
    State state = State::Decided;
};

struct PublishedEntry {
    PendingOutcome* outcome;  // in Run::outcomes_, whose ends alone change
    std::shared_ptr<CardPicture> picture;
    // The read-ahead's answer: its descriptor shares the picture's lease.
    std::unique_ptr<PrefetchedBytes> prefetched;
    // The day folder it went to, and the way there from the archive folder.
    std::shared_ptr<UniqueFd> dayFolder;
    std::vector<FolderId> chain;
};

// Why no picture is taken from a camera folder whose name leads where
// again says; nothing when it leads to the folder listed.
std::optional<StayCause> whyNotTaken(FolderAgain again);

// One run over the listed entries, folder by folder in the order the
// listing gives, each folder's entries in their order: each into its day
// folder, what stayed named in the report with its reason and folder.
class CardRun {
public:
    CardRun(ArchiveHost& host, MoveReport& report, const SelectedFolders& folders, const RunOptions& options)
        : host_(host)
        , report_(report)
        , options_(options)
        , chosenFd_(folders.source.get())
        , chosenText_(folders.sourceText)
        , archiveFd_(folders.archive.get())
        , archiveText_(folders.archiveText)
        // Called for every chunk of a copy: no copy of the progress (and
        // its name) for each one.
        , mover_([this](std::uint64_t fileBytes) {
            const std::uint64_t before = progress_.bytesDone;
            progress_.bytesDone = before + fileBytes;
            progress_.bytesRead = cardBytesRead() + (copyReadsCard_ ? fileBytes : 0);
            host_.progress(progress_);
            progress_.bytesDone = before;
        })
    {
        mover_.relyOnNewFolders(&newParents_);
        mover_.deferDeletions(!options.dryRun);
        mover_.overlapCopies(!options.dryRun);
        mover_.callsInOneOrder(options.readAheadOnRunThread);
        newParents_.syncInOneOrder(options.readAheadOnRunThread);
        mover_.readCardTwice(options.verifyCard);
        published_.reserve(kPicturesPerFolderSync);
    }

    // Lists every camera folder, then takes each one's listing in date
    // order; true when every listing ended as listed, false when one broke
    // off.
    bool handleListing();

    // The run stopped short by an exception: the empty folders it made are
    // taken away again.
    void abandon();

private:
    bool handleFolder(CameraFolder& folder);
    // A folder whose listing broke off (result an errno value): named with
    // why; for want of memory or descriptors the run stops there.
    void noteUnread(const CameraFolder& folder, int result);
    void noteWhatIsLeft(const CameraFolderListing& listing);
    // cannotTake: why no entry of its folder can be taken (the folder was
    // renamed or could not be opened again for its turn).
    void handleEntry(const DirectoryEntry& entry, const std::optional<StayCause>& cannotTake = std::nullopt);
    void moveIntoDayFolder(const DirectoryEntry& entry);
    // The dry run's stand-in for moveIntoDayFolder: judges, changes nothing.
    void foresee(const DirectoryEntry& entry);
    void aimAt(const DatedTexts& texts, const std::string& name);
    void tellHost(EntryOutcome::Kind kind, const std::string& name, StayCause why);
    void tellHost(EntryOutcome::Kind kind, const std::string& name, const std::string& folder,
                  const std::string& target, StayCause why);
    // One fsync of each day folder the pictures of the batch were published
    // in, all issued at once with those of the parents of new folders, then
    // each of them handed to the card finisher, which deletes it from the
    // card or leaves it with its reason. First their camera folder is looked
    // at under its name: one renamed meanwhile takes its pictures back, as a
    // failed fsync does. Before the camera folder changes, before the run
    // stops or ends, before a copy that cannot join the batch is published,
    // and when the batch is full or has waited long enough.
    void finishPublished();
    // The copy the mover left in flight (flushed and read back while the
    // next picture is written), once decided: published and waiting for
    // its batch's fsync, or stayed. After the next picture is written,
    // before a batch is finished for good, and before the run stops.
    void landInFlight();
    // A published picture into the batch, which is finished when full or
    // when it has waited long enough.
    void joinBatch(PublishedEntry entry);
    // Whether the batch already holds as many day folders as it may, and
    // entry's is not among them.
    bool closesTheBatch(const PublishedEntry& entry) const;
    // The outcomes decided so far said, in the order handled, up to the
    // first one still waiting; with waitForAll once the card finisher has
    // settled every picture handed to it (then none waits: after
    // finishPublished, nothing is left unsaid).
    void sayDecided(bool waitForAll);
    // Opens (or makes) the day folder of texts, unless it is the one open.
    void enterDayFolder(const DatedTexts& texts);
    void stay(const std::string& name, StayCause why);
    void stay(const std::string& name, const std::string& folder, const std::string& target, StayCause why);
    void record(const std::string& name, const MoveResult& moved);
    void record(const std::string& name, const std::string& folder, const std::string& target,
                const MoveResult& moved);
    // Said now where nothing handled before waits, else once that is said.
    void decided(const std::string& name, const std::string& folder, const std::string& target,
                 MoveResult result);
    void say(const PendingOutcome& outcome);
    void countHandled(const DirectoryEntry& entry);
    // What the card has given so far: the read-ahead's bytes and those of
    // the pictures the copy read itself.
    std::uint64_t cardBytesRead() const
    {
        return readAheadBytes_.load(std::memory_order_relaxed) + copiedFromCard_;
    }
    void reportProgress()
    {
        progress_.bytesRead = cardBytesRead();
        host_.progress(progress_);
    }
    void endRun();

    ArchiveHost& host_;
    MoveReport& report_;
    const RunOptions options_;
    const int chosenFd_;
    const std::string chosenText_;
    const int archiveFd_;
    const std::string archiveText_;
    int folderFd_ = -1;        // the camera folder being handled
    std::string folderPath_;   // ... and its path below the chosen folder
    std::string target_;  // the path of the entry at hand in the archive; "" while unknown
    MoveProgress progress_;
    EntryMover mover_;
    MoveForesight foresight_{mover_};
    // Dated folders made by this run: their parents are synced before the
    // first picture that relies on them leaves the card. A folder whose
    // fsync failed is trusted by no picture for the rest of the run.
    FolderSyncFailures failedSyncs_;
    NewFolderParents newParents_{failedSyncs_};
    MadeFolders madeFolders_;
    DayFolder day_;
    std::optional<ReadAhead> readAhead_;  // from the folder's first copy across volumes on
    std::atomic<std::uint64_t> readAheadBytes_{0};  // what every read-ahead of the run read
    std::uint64_t copiedFromCard_ = 0;  // the pictures copied without the read-ahead's bytes
    bool copyReadsCard_ = false;  // the copy at hand reads the card itself
    std::vector<PublishedEntry> published_;  // waiting for their day folders' fsync
    std::optional<PublishedEntry> inFlight_;  // the mover's copy in flight (no picture yet)
    std::chrono::steady_clock::time_point firstPublished_;
    // The outcomes not yet said, in the order handled: the first of them
    // waits for its fsync or the card finisher.
    std::deque<PendingOutcome> outcomes_;
    // The camera folder being handled; why none of its pictures is taken
    // from now on; and whether its name was looked at since the last move
    // (that look serves the next entry).
    CameraFolder* folder_ = nullptr;
    std::optional<StayCause> cannotTake_;
    bool folderNameChecked_ = false;
    // Declared last, so that it stops before what its pictures rely on goes
    // (the read-ahead, the mover).
    CardFinisher finisher_{mover_, options_.settleOnRunThread};
};

}  // namespace snimkovna
