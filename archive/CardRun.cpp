// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/MoveRun.h"

#include "archive/Catalogue.h"
#include "archive/DatedFolder.h"
#include "archive/MediaKinds.h"
#include "archive/PackedDateTime.h"
#include "archive/RunLimits.h"
#include "archive/card/CameraFolders.h"
#include "archive/base/CancelRequest.h"
#include "archive/copy/CardFinisher.h"
#include "archive/card/CardPicture.h"
#include "archive/card/CardLock.h"
#include "archive/card/DirectorySearch.h"
#include "archive/copy/EntryMover.h"
#include "archive/copy/FolderChain.h"
#include "archive/copy/FolderSyncFailures.h"
#include "archive/copy/MadeFolders.h"
#include "archive/copy/MoveForesight.h"
#include "archive/card/ReadAhead.h"
#include "archive/posix/UniqueFd.h"
#include "archive/base/WaitingOn.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <utility>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace snimkovna {

namespace {

// Only an absolute path names a folder: a display name such as "Počítač"
// must not become a folder of that name under the current directory.
int openFolder(const std::string& pathText)
{
    if (pathText.empty() || pathText.front() != '/') {
        errno = ENOENT;
        return -1;
    }
    return ::open(pathText.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// The day folder of the entry handled last; entries come sorted by day, so
// one open folder serves a whole day.
struct DayFolder {
    std::string datedFolder;
    UniqueFd fd;
    dev_t device = 0;
    FolderChainResult::Status status = FolderChainResult::Status::Failed;
    int error = 0;
    std::vector<FolderId> chain;  // the archive folder down to the day folder
};

StayReason reasonForChain(const DayFolder& day)
{
    switch (day.status) {
    case FolderChainResult::Status::FileInTheWay:
        return StayReason::FileWhereFolderBelongs;
    case FolderChainResult::Status::LinkInTheWay:
        return StayReason::DatedFolderIsLink;
    default:
        if (day.error == EINVAL || day.error == EILSEQ)
            return StayReason::FolderNameNotAllowedOnArchive;
        return archiveSideReason(day.error);
    }
}

// An entry's outcome, said to the host and put in the report in the order
// the entries were handled, once it is decided.
struct PendingOutcome {
    enum class State {
        Decided,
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
};

// Both folders of a run, open, with their paths as the host gave them.
struct SelectedFolders {
    UniqueFd source;
    UniqueFd archive;
    std::string sourceText;  // as the host gave it: its last part may name DCIM
    std::string archiveText;
};

std::string joinedPath(const std::string& folder, const std::string& name)
{
    if (name.empty())
        return folder;
    if (folder.empty() || folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

// Why a folder the host gave could not be opened: the system's words for
// error, or that a name such as "Počítač" is no folder on a disk at all.
std::string whyNotOpened(const std::string& pathText, int error)
{
    if (pathText.front() != '/')
        return _("it is not a folder on a disk");
    return systemErrorText(error);
}

// The two folders must be real folders before anything happens: an empty or
// virtual selection must not turn into some unrelated place.
bool openSelectedFolders(ArchiveHost& host, MoveReport& report, SelectedFolders& folders)
{
    const std::string sourceText = host.sourcePathText();
    if (sourceText.empty()) {
        host.runRefused(_("No camera folder is selected."));
        report.outcome = MoveReport::Outcome::SourceMissing;
        return false;
    }
    folders.source.reset(openFolder(sourceText));
    const int sourceError = errno;
    folders.sourceText = sourceText;
    if (!folders.source) {
        const std::string why = whyNotOpened(sourceText, sourceError);
        // TRANSLATORS: the folder as given, then why it cannot be opened (the system's words: "No such file or directory").
        host.runRefused(formatted(_("The camera folder is not available: %s: %s"),
                                  host.nameAsText(host.folderAsGiven(StatusBox::Source)).c_str(), why.c_str()));
        report.outcome = MoveReport::Outcome::SourceMissing;
        return false;
    }
    const std::string archiveText = host.archivePathText();
    if (archiveText.empty()) {
        host.runRefused(_("No archive disk folder is selected."));
        report.outcome = MoveReport::Outcome::ArchiveMissing;
        return false;
    }
    folders.archive.reset(openFolder(archiveText));
    const int archiveError = errno;
    if (!folders.archive) {
        const std::string why = whyNotOpened(archiveText, archiveError);
        // TRANSLATORS: the folder as given, then why it cannot be opened (the system's words: "Not a directory").
        host.runRefused(formatted(_("The archive disk folder is not available: %s: %s"),
                                  host.nameAsText(host.folderAsGiven(StatusBox::Archive)).c_str(), why.c_str()));
        report.outcome = MoveReport::Outcome::ArchiveMissing;
        return false;
    }
    folders.sourceText = sourceText;
    folders.archiveText = archiveText;
    return true;
}

}  // namespace

std::vector<LeftOnCard> leftOnCardOf(const CameraFolderListing& listing)
{
    std::vector<LeftOnCard> left;
    for (const auto& [where, files] : listing.filesNotTaken)
        left.push_back({where.second, files.count, where.first, files.media});
    // Folders in natural order, those beside a chosen DCIM ("..") after
    // those below it; in each the most frequent kind first; kinds come in
    // name order, and equal counts keep it.
    const auto besideDcim = [](const std::string& folder) { return folder == ".." || folder.rfind("../", 0) == 0; };
    std::stable_sort(left.begin(), left.end(), [&besideDcim](const LeftOnCard& a, const LeftOnCard& b) {
        if (besideDcim(a.folder) != besideDcim(b.folder))
            return besideDcim(b.folder);
        if (a.folder != b.folder)
            return naturallyBefore(a.folder, b.folder);
        return a.count > b.count;
    });
    return left;
}

namespace {

// Why no picture is taken from a camera folder whose name leads where
// again says; nothing when it leads to the folder listed.
std::optional<StayCause> whyNotTaken(FolderAgain again)
{
    switch (again) {
    case FolderAgain::Opened:
        break;
    case FolderAgain::Gone:
        return StayCause{StayReason::CardUnreachable, ENOENT};
    case FolderAgain::Renamed:
        return StayCause{StayReason::CameraFolderRenamed};
    case FolderAgain::Failed:
        return causeOfErrno(stayReasonForErrno);
    }
    return std::nullopt;
}

// One run over the listed entries, folder by folder in the order the
// listing gives, each folder's entries in their order: each into its day
// folder, what stayed named in the report with its reason and folder.
class Run {
public:
    Run(ArchiveHost& host, MoveReport& report, const SelectedFolders& folders, const RunOptions& options)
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
    // One fsync of the day folder for the pictures published there, then
    // each of them handed to the card finisher, which deletes it from the
    // card or leaves it with its reason. First their camera folder is looked
    // at under its name: one renamed meanwhile takes its pictures back, as a
    // failed fsync does. Before the day folder or the camera folder changes,
    // before the run stops or ends, and when the batch is full or has waited
    // long enough.
    void finishPublished();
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
    std::vector<PublishedEntry> published_;  // in day_, waiting for its fsync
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

bool Run::handleListing()
{
    // Every folder listed before the first picture moves: the counts cover
    // the whole card from the start, and what stays is counted from what
    // was there.
    nowWaitingOn(Medium::Card);
    CameraFolderListing listing;
    try {
        listing = listCameraFolders(chosenFd_, chosenText_, CameraFolderUse::MoveRun,
                                    cameraFolderRules(options_.allMedia, identityOf(archiveFd_)));
    } catch (const std::bad_alloc&) {
        report_.stoppedForResources = true;
        report_.unreadFolders.push_back({"", ENOMEM});
        endRun();
        return false;
    }
    for (const CameraFolder& folder : listing.folders) {
        progress_.entriesFound += folder.pictures;
        progress_.bytesTotal += searchByteCount(folder.search);
    }
    bool listedWhole = true;
    try {
        for (CameraFolder& folder : listing.folders)
            listedWhole = handleFolder(folder) && listedWhole;
    } catch (...) {
        // What is published waits no longer: deleted after its sync, or kept.
        try {
            finishPublished();
            sayDecided(true);
        } catch (...) {
            published_.clear();  // each stays on the card, its copy in the archive
        }
        finisher_.stop();
        readAhead_.reset();  // it reads from a folder the listing holds open
        throw;
    }
    endRun();
    noteWhatIsLeft(listing);
    return listedWhole;
}

bool Run::handleFolder(CameraFolder& folder)
{
    readAhead_.reset();  // it reads ahead within one folder
    folderPath_ = folder.path;
    // A picture that seems to have vanished is told apart by it from a
    // camera folder, or a card, that went away.
    mover_.setSourceFolderPath(joinedPath(chosenText_, folderPath_));
    int result = folder.searchResult;
    // Its pictures are taken only from the folder that was listed, and
    // only while its name still leads there: a folder renamed meanwhile
    // would have its pictures reported under a name that is no longer its.
    // Looked at before each entry, unless a look since the last move serves
    // it, or it comes while a batch is published: the batch's own look
    // (finishPublished) comes after it, and it is said after the batch.
    folder_ = &folder;
    cannotTake_.reset();
    if (result == 0) {
        nowWaitingOn(Medium::Card);
        cannotTake_ = whyNotTaken(openAgain(folder));
        folderNameChecked_ = true;
    }
    folderFd_ = folder.fd.get();
    for (; result == 0; result = nextEntry(folder.search)) {
        const bool checked = std::exchange(folderNameChecked_, false);
        if (!cannotTake_ && !checked && published_.empty()) {
            nowWaitingOn(Medium::Card);
            cannotTake_ = whyNotTaken(underItsName(folder));
        }
        handleEntry(folder.search, cannotTake_);
    }
    // Every picture decided before its read-ahead goes with the next folder
    // and its folder's descriptor closes.
    finishPublished();
    sayDecided(true);
    folder_ = nullptr;
    readAhead_.reset();
    endSearch(folder.search);
    // A camera folder's descriptor goes with its turn: a card may hold more
    // folders than a process may hold descriptors.
    if (folder.underDcim)
        folder.fd.reset();
    folderFd_ = -1;
    if (result != kNoMoreFiles)
        noteUnread(folder, result);
    return result == kNoMoreFiles;
}

void Run::noteUnread(const CameraFolder& folder, int result)
{
    report_.unreadFolders.push_back({folder.path, result});
    if (stayReasonForErrno(result) == StayReason::OutOfResources)
        report_.stoppedForResources = true;
}

void Run::noteWhatIsLeft(const CameraFolderListing& listing)
{
    report_.card = listing.card;
    report_.leftOnCard = leftOnCardOf(listing);
    report_.leftOnCardIncomplete = listing.countIncomplete;
    for (const UncountedFolder& uncounted : listing.uncountedFolders)
        report_.uncountedFolders.push_back({uncounted.folder, uncounted.error});
    const CameraFolder& chosen = listing.folders.front();
    report_.noPicturesInFolder = !listing.card && chosen.searchResult == kNoMoreFiles && chosen.pictures == 0;
    for (const auto& [name, pictures] : listing.subfoldersWithPictures)
        report_.subfoldersWithPictures.push_back({name, pictures});
}

void Run::handleEntry(const DirectoryEntry& entry, const std::optional<StayCause>& cannotTake)
{
    // The rest is only named: a script learns what stayed. Without memory
    // or descriptors every further entry would fail the same way in a
    // moment, each with a line of its own.
    sayDecided(false);
    if (cancelRequested() || report_.stoppedForResources) {
        finishPublished();
        target_.clear();  // not the target of the picture before it
        if (cancelRequested())
            report_.interrupted = true;
        stay(entry.name, StayReason::NotReached);
        return;
    }
    progress_.currentName = entry.name;
    reportProgress();
    target_.clear();
    if (cannotTake)
        stay(entry.name, *cannotTake);
    else if (entry.hasPackedTime && options_.dryRun)
        foresee(entry);
    else if (entry.hasPackedTime)
        moveIntoDayFolder(entry);
    else
        stay(entry.name, StayReason::DateOutOfRange);
    countHandled(entry);
}

void Run::moveIntoDayFolder(const DirectoryEntry& entry)
{
    const DatedTexts texts = datedTexts(decodePackedDateTime(entry.packedTime).date);
    aimAt(texts, entry.name);
    enterDayFolder(texts);
    const std::string nameText = host_.nameAsText(entry.name);
    host_.setStatusText(StatusBox::Source, formatted(_("Copying %s"), nameText.c_str()));
    host_.setStatusText(StatusBox::Archive, formatted(_("Archiving %s"), nameText.c_str()));

    if (!day_.fd) {
        stay(entry.name, {reasonForChain(day_), day_.error});
        // A failed chain is tried again for the next entry: the fault may
        // have been passing (a full disk freed).
        day_.datedFolder.clear();
        return;
    }
    if (failedSyncs_.touches(day_.chain)) {
        stay(entry.name, StayReason::IoError);
        return;
    }
    // A copy waits for the card: have it read the next pictures while this
    // one is flushed and read back.
    std::unique_ptr<PrefetchedBytes> prefetched;
    nowWaitingOn(Medium::Card);
    if (entry.st.st_dev != day_.device) {
        if (!readAhead_)
            readAhead_.emplace(folderFd_, &readAheadBytes_, options_.readAheadOnRunThread);
        // The picture at hand is read first, by the read-ahead too, so the
        // pictures after it take only what the card has to spare.
        std::vector<UpcomingEntry> wanted{{entry.name, entry.st}};
        for (UpcomingEntry& next : upcomingEntries(entry, ReadAhead::kEntriesAhead))
            wanted.push_back(std::move(next));
        readAhead_->expect(wanted);
        prefetched = readAhead_->take(entry.name, entry.st);
        // No memory for reading ahead means none for copying either.
        if (readAhead_->lackedMemory()) {
            finishPublished();
            stay(entry.name, {StayReason::OutOfResources, ENOMEM});
            return;
        }
    }
    nowWaitingOn(Medium::Card);
    // A folder or a pipe gives the card's channel nothing to read.
    copyReadsCard_ = entry.st.st_dev != day_.device && !prefetched && S_ISREG(entry.st.st_mode);
    MoveResult moved = mover_.move(folderFd_, entry.name, entry.st, day_.fd.get(), day_.device, prefetched.get());
    folderNameChecked_ = false;  // a look before the move serves no entry after it
    if (std::exchange(copyReadsCard_, false))
        copiedFromCard_ += static_cast<std::uint64_t>(entry.st.st_size);
    if (moved.awaitingFolderSync) {
        if (published_.empty())
            firstPublished_ = std::chrono::steady_clock::now();
        std::shared_ptr<CardPicture> picture = std::move(moved.awaitingFolderSync);
        outcomes_.push_back({entry.name, folderPath_, target_, std::move(moved), PendingOutcome::State::Published});
        published_.push_back({&outcomes_.back(), std::move(picture), std::move(prefetched)});
        if (published_.size() >= kPicturesPerFolderSync
            || std::chrono::steady_clock::now() - firstPublished_ >= kLongestFolderSyncWait)
            finishPublished();
        return;
    }
    prefetched.reset();
    // The pictures published before are decided before the run is said to
    // stop at this one.
    if (!moved.moved && (moved.reason == StayReason::OutOfResources || moved.reason == StayReason::Interrupted))
        finishPublished();
    if (moved.dayFolderSyncFailed)
        failedSyncs_.add(day_.chain.back());
    record(entry.name, moved);
}

void Run::finishPublished()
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
    int syncError = 0;
    if (!cannotTake_) {
        bool dayFolderSyncFailed = false;
        nowWaitingOn(Medium::Archive);
        syncError = mover_.syncPublished(day_.fd.get(), dayFolderSyncFailed);
        if (dayFolderSyncFailed)
            failedSyncs_.add(day_.chain.back());
    }
    for (PublishedEntry& entry : batch) {
        atHand(entry.outcome->name);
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
        finisher_.settle(std::move(entry.picture), std::move(entry.prefetched));
    }
    batch.clear();  // the descriptors and leases of those taken back go
    atHand(current);
    sayDecided(false);
}

void Run::sayDecided(bool waitForAll)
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

void Run::foresee(const DirectoryEntry& entry)
{
    const DatedTexts texts = datedTexts(decodePackedDateTime(entry.packedTime).date);
    aimAt(texts, entry.name);
    const std::optional<StayReason> why =
        foresight_.judge(folderFd_, entry.name, entry.st, archiveFd_, datedFolderNames(texts));
    if (why) {
        stay(entry.name, *why);
        return;
    }
    ++report_.wouldMove;
    tellHost(EntryOutcome::Kind::WouldMove, entry.name, StayReason::IoError);
}

void Run::aimAt(const DatedTexts& texts, const std::string& name)
{
    target_ = joinedPath(joinedPath(archiveText_, datedFolderPath(texts)), name);
}

void Run::tellHost(EntryOutcome::Kind kind, const std::string& name, StayCause why)
{
    tellHost(kind, name, folderPath_, target_, why);
}

void Run::tellHost(EntryOutcome::Kind kind, const std::string& name, const std::string& folder,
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

void Run::enterDayFolder(const DatedTexts& texts)
{
    const std::string folder = datedFolderPath(texts);
    if (folder == day_.datedFolder && day_.fd)
        return;
    finishPublished();  // the batch relies on the day folder open now
    nowWaitingOn(Medium::Archive);
    FolderChainResult chain = openFolderChain(archiveFd_, datedFolderNames(texts), &newParents_, &madeFolders_);
    day_.datedFolder = folder;
    day_.fd = std::move(chain.fd);
    day_.status = chain.status;
    day_.error = chain.error;
    day_.chain = std::move(chain.folders);
    struct stat dayStat {};
    day_.device = day_.fd && ::fstat(day_.fd.get(), &dayStat) == 0 ? dayStat.st_dev : 0;
}

void Run::stay(const std::string& name, StayCause why)
{
    stay(name, folderPath_, target_, why);
}

void Run::stay(const std::string& name, const std::string& folder, const std::string& target, StayCause why)
{
    decided(name, folder, target, MoveResult::stayed(why));
}

void Run::record(const std::string& name, const MoveResult& moved)
{
    record(name, folderPath_, target_, moved);
}

void Run::record(const std::string& name, const std::string& folder, const std::string& target,
                 const MoveResult& moved)
{
    decided(name, folder, target, moved);
}

void Run::decided(const std::string& name, const std::string& folder, const std::string& target,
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

void Run::say(const PendingOutcome& outcome)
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

void Run::countHandled(const DirectoryEntry& entry)
{
    ++progress_.entriesDone;
    if (S_ISREG(entry.st.st_mode))
        progress_.bytesDone += static_cast<std::uint64_t>(entry.st.st_size);
}

void Run::endRun()
{
    finishPublished();
    sayDecided(true);
    readAhead_.reset();
    madeFolders_.removeEmpty(archiveFd_);
    report_.archiveWriteFailed = failedSyncs_.any();
    progress_.currentName.clear();
    reportProgress();
}

void Run::abandon()
{
    finisher_.stop();
    readAhead_.reset();
    madeFolders_.removeEmpty(archiveFd_);
}

}  // namespace

MoveReport runMove(ArchiveHost& host, const RunOptions& options)
{
    MoveReport report;
    report.dryRun = options.dryRun;
    SelectedFolders folders;
    if (!openSelectedFolders(host, report, folders))
        return report;
    // One run per card, held to the end; a dry run changes nothing and
    // needs none.
    std::optional<CardLock> cardLock;
    if (!options.dryRun) {
        cardLock.emplace(CardLock::take(folders.source.get()));
        if (cardLock->outcome() == CardLock::Outcome::TakenByAnotherRun) {
            host.runRefused(cardInUseText());
            report.outcome = MoveReport::Outcome::CardInUse;
            return report;
        }
    }

    host.showNotice(options.dryRun ? dryRunStartNotice() : startNotice());
    host.runBegins();
    {
        Run run(host, report, folders, options);
        try {
            if (!run.handleListing())
                report.listingBrokeOff = true;
        } catch (...) {
            run.abandon();
            throw;
        }
    }
    host.runEnded(report);

    host.setStatusText(StatusBox::Source, readyText());
    host.setStatusText(StatusBox::Archive, readyText());
    MoveReport shown = report;
    for (StayedEntry& entry : shown.stayed) {
        entry.name = host.nameAsText(entry.name);
        entry.folder = host.nameAsText(entry.folder);
    }
    for (LeftOnCard& kind : shown.leftOnCard) {
        kind.kind = host.nameAsText(kind.kind);
        kind.folder = host.nameAsText(kind.folder);
    }
    for (SubfolderWithPictures& subfolder : shown.subfoldersWithPictures)
        subfolder.name = host.nameAsText(subfolder.name);
    for (std::vector<UnreadFolder>* named : {&shown.unreadFolders, &shown.uncountedFolders})
        for (UnreadFolder& unread : *named)
            unread.folder = host.nameAsText(unread.folder);
    host.showNotice(closingNoticeText(shown,
                                      host.listsEveryEntryThatStayed() ? StayerList::Complete : StayerList::Capped,
                                      host.countsEveryRun() ? CountLine::Always : CountLine::WhenSomethingStayed));
    return report;
}

}  // namespace snimkovna
