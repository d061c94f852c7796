// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/CardRun.h"

#include "archive/Catalogue.h"
#include "archive/MediaKinds.h"
#include "archive/PackedDateTime.h"
#include "archive/RunLimits.h"
#include "archive/base/CancelRequest.h"
#include "archive/base/WaitingOn.h"
#include "archive/card/PageCacheWarming.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <new>
#include <optional>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace snimkovna {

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

bool CardRun::handleListing()
{
    // Every folder listed before the first picture moves: the counts cover
    // the whole card from the start, and what stays is counted from what
    // was there.
    nowWaitingOn(Medium::Card);
    CameraFolderListing listing;
    try {
        // The card reads the pictures looked up while the listing looks up
        // the rest: none moves before the whole card is listed. Only where
        // their bytes are to be copied (not in a dry run, not within one
        // volume), and not for a caller that counts the run's calls in one
        // order.
        std::optional<PageCacheWarming> warming;
        if (options_.readWhileListing && !options_.readAheadOnRunThread && !options_.dryRun
            && identityOf(chosenFd_).device != identityOf(archiveFd_).device)
            warming.emplace();
        listing = listCameraFolders(chosenFd_, chosenText_, CameraFolderUse::MoveRun,
                                    cameraFolderRules(options_.allMedia, identityOf(archiveFd_)),
                                    warming ? &*warming : nullptr);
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
            landInFlight();
            finishPublished();
            sayDecided(true);
        } catch (...) {
            inFlight_.reset();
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

bool CardRun::handleFolder(CameraFolder& folder)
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
        if (!cannotTake_ && !checked && published_.empty() && !inFlight_) {
            nowWaitingOn(Medium::Card);
            cannotTake_ = whyNotTaken(underItsName(folder));
        }
        handleEntry(folder.search, cannotTake_);
    }
    // Every picture decided before its read-ahead goes with the next folder
    // and its folder's descriptor closes.
    landInFlight();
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

void CardRun::noteUnread(const CameraFolder& folder, int result)
{
    report_.unreadFolders.push_back({folder.path, result});
    if (stayReasonForErrno(result) == StayReason::OutOfResources)
        report_.stoppedForResources = true;
}

void CardRun::noteWhatIsLeft(const CameraFolderListing& listing)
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

void CardRun::handleEntry(const DirectoryEntry& entry, const std::optional<StayCause>& cannotTake)
{
    // The rest is only named: a script learns what stayed. Without memory
    // or descriptors every further entry would fail the same way in a
    // moment, each with a line of its own.
    sayDecided(false);
    if (cancelRequested() || report_.stoppedForResources) {
        landInFlight();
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

void CardRun::moveIntoDayFolder(const DirectoryEntry& entry)
{
    const DatedTexts texts = datedTexts(decodePackedDateTime(entry.packedTime).date);
    aimAt(texts, entry.name);
    enterDayFolder(texts);
    const std::string nameText = host_.nameAsText(entry.name);
    host_.setStatusText(StatusBox::Source, formatted(_("Copying %s"), nameText.c_str()));
    host_.setStatusText(StatusBox::Archive, formatted(_("Archiving %s"), nameText.c_str()));

    if (!day_.fd || !*day_.fd) {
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
            landInFlight();
            finishPublished();
            stay(entry.name, {StayReason::OutOfResources, ENOMEM});
            return;
        }
    }
    nowWaitingOn(Medium::Card);
    // A folder or a pipe gives the card's channel nothing to read.
    copyReadsCard_ = entry.st.st_dev != day_.device && !prefetched && S_ISREG(entry.st.st_mode);
    MoveResult moved = mover_.move(folderFd_, entry.name, entry.st, day_.fd->get(), day_.device, prefetched.get());
    folderNameChecked_ = false;  // a look before the move serves no entry after it
    if (std::exchange(copyReadsCard_, false))
        copiedFromCard_ += static_cast<std::uint64_t>(entry.st.st_size);
    // The copy before this one was flushed and read back while this one
    // was written; its outcome is queued before this one's.
    landInFlight();
    // The run stops where the copy before found no memory or descriptors:
    // this one, judged or written meanwhile but changed nothing yet, is not
    // taken further and is said not reached, as every entry after it.
    if (report_.stoppedForResources && !moved.moved && !moved.awaitingFolderSync) {
        if (moved.copyInFlight)
            mover_.dropCopyWritten();
        prefetched.reset();
        stay(entry.name, StayReason::NotReached);
        return;
    }
    if (moved.copyInFlight) {
        outcomes_.push_back({entry.name, folderPath_, target_, MoveResult{}, PendingOutcome::State::InFlight});
        inFlight_ = PublishedEntry{&outcomes_.back(), nullptr, std::move(prefetched), day_.fd, day_.chain};
        mover_.flushCopyInFlight();
        return;
    }
    if (moved.awaitingFolderSync) {
        std::shared_ptr<CardPicture> picture = std::move(moved.awaitingFolderSync);
        outcomes_.push_back({entry.name, folderPath_, target_, std::move(moved), PendingOutcome::State::Published});
        joinBatch({&outcomes_.back(), std::move(picture), std::move(prefetched), day_.fd, day_.chain});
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

void CardRun::foresee(const DirectoryEntry& entry)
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

void CardRun::aimAt(const DatedTexts& texts, const std::string& name)
{
    target_ = joinedPath(joinedPath(archiveText_, datedFolderPath(texts)), name);
}

void CardRun::enterDayFolder(const DatedTexts& texts)
{
    const std::string folder = datedFolderPath(texts);
    if (folder == day_.datedFolder && day_.fd && *day_.fd)
        return;
    // The batch waiting for its fsync keeps its day folders open: it goes on
    // across days (up to kDayFoldersPerSync), so that their fsyncs are
    // issued together.
    nowWaitingOn(Medium::Archive);
    FolderChainResult chain = openFolderChain(archiveFd_, datedFolderNames(texts), &newParents_, &madeFolders_);
    day_.datedFolder = folder;
    day_.fd = std::make_shared<UniqueFd>(std::move(chain.fd));
    day_.status = chain.status;
    day_.error = chain.error;
    day_.chain = std::move(chain.folders);
    struct stat dayStat {};
    day_.device = *day_.fd && ::fstat(day_.fd->get(), &dayStat) == 0 ? dayStat.st_dev : 0;
}

void CardRun::endRun()
{
    landInFlight();
    finishPublished();
    sayDecided(true);
    readAhead_.reset();
    madeFolders_.removeEmpty(archiveFd_);
    report_.archiveWriteFailed = failedSyncs_.any();
    progress_.currentName.clear();
    reportProgress();
}

void CardRun::abandon()
{
    finisher_.stop();
    readAhead_.reset();
    madeFolders_.removeEmpty(archiveFd_);
}

}  // namespace snimkovna
