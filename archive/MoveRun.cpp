// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/MoveRun.h"

#include "archive/DatedFolder.h"
#include "archive/PackedDateTime.h"
#include "archive/platform/CancelRequest.h"
#include "archive/platform/DirectorySearch.h"
#include "archive/platform/EntryMover.h"
#include "archive/platform/FolderChain.h"
#include "archive/platform/FolderSyncFailures.h"
#include "archive/platform/MadeFolders.h"
#include "archive/platform/ReadAhead.h"
#include "archive/platform/UniqueFd.h"
#include "archive/platform/WaitingOn.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace snimkovna {

namespace {

constexpr std::size_t kListedStayers = 15;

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
        return day.error == ENOENT ? StayReason::IoError : stayReasonForErrno(day.error);
    }
}

// Both folders of a run, open.
struct SelectedFolders {
    UniqueFd source;
    UniqueFd archive;
};

// The two folders must be real folders before anything happens: an empty or
// virtual selection must not turn into some unrelated place.
bool openSelectedFolders(ArchiveHost& host, MoveReport& report, SelectedFolders& folders)
{
    const std::string sourceText = host.sourcePathText();
    if (sourceText.empty()) {
        host.showNotice("Není vybrána složka fotoaparátu.");
        report.outcome = MoveReport::Outcome::SourceMissing;
        return false;
    }
    folders.source.reset(openFolder(sourceText));
    if (!folders.source) {
        host.showNotice("Složka fotoaparátu není dostupná: " + host.nameAsText(sourceText));
        report.outcome = MoveReport::Outcome::SourceMissing;
        return false;
    }
    const std::string archiveText = host.archivePathText();
    if (archiveText.empty()) {
        host.showNotice("Není vybrána složka archivačního disku.");
        report.outcome = MoveReport::Outcome::ArchiveMissing;
        return false;
    }
    folders.archive.reset(openFolder(archiveText));
    if (!folders.archive) {
        host.showNotice("Složka archivačního disku není dostupná: " + host.nameAsText(archiveText));
        report.outcome = MoveReport::Outcome::ArchiveMissing;
        return false;
    }
    return true;
}

// One run over the listed entries, in their order: each into its day folder,
// what stayed named in the report with its reason.
class Run {
public:
    Run(ArchiveHost& host, MoveReport& report, const SelectedFolders& folders)
        : host_(host)
        , report_(report)
        , sourceFd_(folders.source.get())
        , archiveFd_(folders.archive.get())
        // Called for every chunk of a copy: no copy of the progress (and
        // its name) for each one.
        , mover_([this](std::uint64_t fileBytes) {
            const std::uint64_t before = progress_.bytesDone;
            progress_.bytesDone = before + fileBytes;
            host_.progress(progress_);
            progress_.bytesDone = before;
        })
    {
        mover_.relyOnNewFolders(&newParents_);
    }

    // Takes the whole listing in date order; true when it ended as listed,
    // false when it broke off.
    bool handleListing();

    // The run stopped short by an exception: the empty folders it made are
    // taken away again.
    void abandon();

private:
    void handleEntry(const DirectoryEntry& entry);
    void moveIntoDayFolder(const DirectoryEntry& entry);
    // Opens (or makes) the day folder of texts, unless it is the one open.
    void enterDayFolder(const DatedTexts& texts);
    void stay(const std::string& name, StayReason reason);
    void record(const std::string& name, const MoveResult& moved);
    void countHandled(const DirectoryEntry& entry);
    void endRun();

    ArchiveHost& host_;
    MoveReport& report_;
    const int sourceFd_;
    const int archiveFd_;
    MoveProgress progress_;
    EntryMover mover_;
    // Dated folders made by this run: their parents are synced before the
    // first picture that relies on them leaves the card. A folder whose
    // fsync failed is trusted by no picture for the rest of the run.
    FolderSyncFailures failedSyncs_;
    NewFolderParents newParents_{failedSyncs_};
    MadeFolders madeFolders_;
    DayFolder day_;
    std::optional<ReadAhead> readAhead_;  // from the first copy across volumes on
};

bool Run::handleListing()
{
    DirectoryEntry entry;
    nowWaitingOn(Medium::Card);
    int result = beginSearch(sourceFd_, "*.jpg", kEveryEntry, entry);
    if (result == 0) {
        sortSearchByDate(entry);
        progress_.entriesFound = searchEntryCount(entry);
        progress_.bytesTotal = searchByteCount(entry);
    }
    try {
        for (; result == 0; result = nextEntry(entry))
            handleEntry(entry);
    } catch (...) {
        endSearch(entry);
        throw;
    }
    endSearch(entry);
    endRun();
    return result == kNoMoreFiles;
}

void Run::handleEntry(const DirectoryEntry& entry)
{
    // The rest is only named: a script learns what stayed. Without memory
    // or descriptors every further entry would fail the same way in a
    // moment, each with a line of its own.
    if (cancelRequested() || report_.stoppedForResources) {
        if (cancelRequested())
            report_.interrupted = true;
        stay(entry.name, StayReason::NotReached);
        return;
    }
    progress_.currentName = entry.name;
    host_.progress(progress_);
    if (entry.hasPackedTime)
        moveIntoDayFolder(entry);
    else
        stay(entry.name, StayReason::DateOutOfRange);
    countHandled(entry);
}

void Run::moveIntoDayFolder(const DirectoryEntry& entry)
{
    const DatedTexts texts = datedTexts(decodePackedDateTime(entry.packedTime).date);
    enterDayFolder(texts);
    const std::string nameText = host_.nameAsText(entry.name);
    host_.setStatusText(StatusBox::Source, "Kopírování " + nameText);
    host_.setStatusText(StatusBox::Archive, "Archivování " + nameText);

    if (!day_.fd) {
        stay(entry.name, reasonForChain(day_));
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
    if (entry.st.st_dev != day_.device) {
        if (!readAhead_)
            readAhead_.emplace(sourceFd_);
        prefetched = readAhead_->take(entry.name, entry.st);
        readAhead_->expect(upcomingEntries(entry, ReadAhead::kEntriesAhead));
    }
    nowWaitingOn(Medium::Card);
    const MoveResult moved =
        mover_.move(sourceFd_, entry.name, entry.st, day_.fd.get(), day_.device, prefetched.get());
    prefetched.reset();
    if (moved.dayFolderSyncFailed)
        failedSyncs_.add(day_.chain.back());
    record(entry.name, moved);
}

void Run::enterDayFolder(const DatedTexts& texts)
{
    const std::string folder = datedFolderPath(texts);
    if (folder == day_.datedFolder && day_.fd)
        return;
    nowWaitingOn(Medium::Archive);
    FolderChainResult chain = openFolderChain(
        archiveFd_, {"Rok " + texts.yearText, texts.monthText, texts.dayText}, &newParents_, &madeFolders_);
    day_.datedFolder = folder;
    day_.fd.reset(chain.fd);
    day_.status = chain.status;
    day_.error = chain.error;
    day_.chain = std::move(chain.folders);
    struct stat dayStat {};
    day_.device = chain.fd >= 0 && ::fstat(chain.fd, &dayStat) == 0 ? dayStat.st_dev : 0;
}

void Run::stay(const std::string& name, StayReason reason)
{
    report_.stayed.push_back({name, reason});
    if (reason == StayReason::OutOfResources)
        report_.stoppedForResources = true;
}

void Run::record(const std::string& name, const MoveResult& moved)
{
    report_.checkedThroughCache = report_.checkedThroughCache || moved.checkedThroughCache;
    if (moved.moved) {
        ++report_.moved;
        return;
    }
    stay(name, moved.reason);
    if (moved.reason == StayReason::Interrupted)
        report_.interrupted = true;
}

void Run::countHandled(const DirectoryEntry& entry)
{
    ++progress_.entriesDone;
    if (S_ISREG(entry.st.st_mode))
        progress_.bytesDone += static_cast<std::uint64_t>(entry.st.st_size);
}

void Run::endRun()
{
    readAhead_.reset();
    madeFolders_.removeEmpty(archiveFd_);
    report_.archiveWriteFailed = failedSyncs_.any();
    progress_.currentName.clear();
    host_.progress(progress_);
}

void Run::abandon()
{
    readAhead_.reset();
    madeFolders_.removeEmpty(archiveFd_);
}

}  // namespace

MoveReport runMove(ArchiveHost& host)
{
    MoveReport report;
    SelectedFolders folders;
    if (!openSelectedFolders(host, report, folders))
        return report;

    host.showNotice(kStartNotice);
    {
        Run run(host, report, folders);
        try {
            if (!run.handleListing())
                report.listingBrokeOff = true;
        } catch (...) {
            run.abandon();
            throw;
        }
    }
    host.runEnded(report);

    host.setStatusText(StatusBox::Source, kReadyText);
    host.setStatusText(StatusBox::Archive, kReadyText);
    MoveReport shown = report;
    for (StayedEntry& entry : shown.stayed)
        entry.name = host.nameAsText(entry.name);
    host.showNotice(closingNoticeText(
        shown, host.listsEveryEntryThatStayed() ? StayerList::Complete : StayerList::Capped));
    return report;
}

namespace {

struct ReasonGroup {
    StayReason reason;
    std::vector<const StayedEntry*> entries;
};

// The reasons in the order they are listed: the most frequent first, equal
// counts in the order they first occurred.
std::vector<ReasonGroup> groupByReason(const std::vector<StayedEntry>& stayed, bool withWriteProtected)
{
    std::vector<ReasonGroup> groups;
    std::map<StayReason, std::size_t> index;
    for (const StayedEntry& entry : stayed) {
        if (!withWriteProtected && entry.reason == StayReason::CardWriteProtected)
            continue;
        auto [at, added] = index.try_emplace(entry.reason, groups.size());
        if (added)
            groups.push_back({entry.reason, {}});
        groups[at->second].entries.push_back(&entry);
    }
    std::stable_sort(groups.begin(), groups.end(),
                     [](const ReasonGroup& a, const ReasonGroup& b) { return a.entries.size() > b.entries.size(); });
    return groups;
}

std::string stayerLine(const StayedEntry& entry)
{
    return "\n" + entry.name + ": " + stayReasonText(entry.reason);
}

}  // namespace

std::string closingNoticeText(const MoveReport& report, StayerList list)
{
    std::string text = report.interrupted || report.stoppedForResources ? kInterruptedNotice : kClosingNotice;
    if (report.stoppedForResources)
        text += std::string("\n\n") + kOutOfResourcesNote;
    if (report.archiveWriteFailed)
        text += std::string("\n\n") + kArchiveWriteErrorNote;
    if (report.checkedThroughCache)
        text += std::string("\n\n") + kCacheOnlyNote;
    if (report.stayed.empty() && !report.listingBrokeOff && !report.interrupted && !report.stoppedForResources)
        return text;

    const auto writeProtected = static_cast<std::size_t>(
        std::count_if(report.stayed.begin(), report.stayed.end(),
                      [](const StayedEntry& e) { return e.reason == StayReason::CardWriteProtected; }));
    // Said once: the lock switch of a card would otherwise fill the notice
    // with one identical line per picture.
    if (writeProtected > 0)
        text += "\n\nKarta je chráněná proti zápisu. Snímky jsou bezpečně v archivu, ale karta je stále obsahuje"
                " (zkopírováno a ponecháno na kartě: "
              + std::to_string(writeProtected) + ").";

    text += "\n\nPřesunuto: " + std::to_string(report.moved) + ", zůstalo na místě: "
          + std::to_string(report.stayed.size()) + ".";
    if (report.listingBrokeOff)
        text += "\nVýpis složky fotoaparátu se přerušil, další snímky mohly zůstat nepřesunuté.";

    const bool complete = list == StayerList::Complete;
    const std::vector<ReasonGroup> groups = groupByReason(report.stayed, complete);
    if (groups.empty())
        return text;
    text += "\n\nZůstaly na místě:";
    // Appended piece by piece: GCC 12 warns (-Wrestrict, a false positive)
    // about "\n" + std::to_string(...) once this is inlined in a Release build.
    for (const ReasonGroup& group : groups) {
        text += '\n';
        text += std::to_string(group.entries.size());
        text += "× ";
        text += stayReasonText(group.reason);
    }
    text += "\n";

    if (complete) {
        for (const StayedEntry& entry : report.stayed)
            text += stayerLine(entry);
        return text;
    }

    // A few names of every reason rather than the first few of the most
    // frequent one: the rare reason is usually the one to look at.
    std::vector<std::size_t> shown(groups.size(), 0);
    std::size_t total = 0;
    std::size_t listable = 0;
    for (const ReasonGroup& group : groups)
        listable += group.entries.size();
    while (total < std::min(listable, kListedStayers)) {
        for (std::size_t g = 0; g < groups.size() && total < kListedStayers; ++g) {
            if (shown[g] < groups[g].entries.size()) {
                ++shown[g];
                ++total;
            }
        }
    }
    for (std::size_t g = 0; g < groups.size(); ++g)
        for (std::size_t i = 0; i < shown[g]; ++i)
            text += stayerLine(*groups[g].entries[i]);
    if (listable > total)
        text += "\n… a dalších " + std::to_string(listable - total) + ".";
    return text;
}

}  // namespace snimkovna
