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

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <optional>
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

}  // namespace

MoveReport runMove(ArchiveHost& host)
{
    MoveReport report;

    // The two folders must be real folders before anything happens: an
    // empty or virtual selection must not turn into some unrelated place.
    const std::string sourceText = host.sourcePathText();
    const std::string archiveText = host.archivePathText();
    UniqueFd sourceFd;
    UniqueFd archiveFd;
    if (sourceText.empty()) {
        host.showNotice("Není vybrána složka fotoaparátu.");
        report.outcome = MoveReport::Outcome::SourceMissing;
        return report;
    }
    sourceFd.reset(openFolder(sourceText));
    if (sourceFd.get() < 0) {
        host.showNotice("Složka fotoaparátu není dostupná: " + host.nameAsText(sourceText));
        report.outcome = MoveReport::Outcome::SourceMissing;
        return report;
    }
    if (archiveText.empty()) {
        host.showNotice("Není vybrána složka archivačního disku.");
        report.outcome = MoveReport::Outcome::ArchiveMissing;
        return report;
    }
    archiveFd.reset(openFolder(archiveText));
    if (archiveFd.get() < 0) {
        host.showNotice("Složka archivačního disku není dostupná: " + host.nameAsText(archiveText));
        report.outcome = MoveReport::Outcome::ArchiveMissing;
        return report;
    }

    host.showNotice(kStartNotice);

    MoveProgress progress;
    // Called for every chunk of a copy: no copy of the progress (and its
    // name) for each one.
    EntryMover mover([&](std::uint64_t fileBytes) {
        const std::uint64_t before = progress.bytesDone;
        progress.bytesDone = before + fileBytes;
        host.progress(progress);
        progress.bytesDone = before;
    });
    // Dated folders made by this run: their parents are synced before the
    // first picture that relies on them leaves the card. A folder whose
    // fsync failed is trusted by no picture for the rest of the run.
    FolderSyncFailures failedSyncs;
    NewFolderParents newParents(failedSyncs);
    mover.relyOnNewFolders(&newParents);
    MadeFolders madeFolders;

    DirectoryEntry rec;
    int result = beginSearch(sourceFd.get(), "*.jpg", kEveryEntry, rec);
    if (result == 0) {
        sortSearchByDate(rec);
        progress.entriesFound = searchEntryCount(rec);
        progress.bytesTotal = searchByteCount(rec);
    }
    DayFolder day;
    std::optional<ReadAhead> readAhead;  // from the first copy across volumes on
    try {
        while (result == 0) {
            // The rest is only named: a script learns what stayed. Without
            // memory or descriptors every further entry would fail the same
            // way in a moment, each with a line of its own.
            if (cancelRequested() || report.stoppedForResources) {
                if (cancelRequested())
                    report.interrupted = true;
                report.stayed.push_back({rec.name, StayReason::NotReached});
                result = nextEntry(rec);
                continue;
            }
            progress.currentName = rec.name;
            host.progress(progress);

            if (!rec.hasPackedTime) {
                report.stayed.push_back({rec.name, StayReason::DateOutOfRange});
            } else {
                const EntryDateTime when = decodePackedDateTime(rec.packedTime);
                const DatedTexts texts = datedTexts(when.date);
                const std::string folder = datedFolderPath(texts);
                if (folder != day.datedFolder || day.fd.get() < 0) {
                    FolderChainResult chain =
                        openFolderChain(archiveFd.get(), {"Rok " + texts.yearText, texts.monthText, texts.dayText},
                                        &newParents, &madeFolders);
                    day.datedFolder = folder;
                    day.fd.reset(chain.fd);
                    day.status = chain.status;
                    day.error = chain.error;
                    day.chain = std::move(chain.folders);
                    struct stat dayStat {};
                    day.device = chain.fd >= 0 && ::fstat(chain.fd, &dayStat) == 0 ? dayStat.st_dev : 0;
                }
                const std::string nameText = host.nameAsText(rec.name);
                host.setStatusText(StatusBox::Source, "Kopírování " + nameText);
                host.setStatusText(StatusBox::Archive, "Archivování " + nameText);

                if (day.fd.get() < 0) {
                    report.stayed.push_back({rec.name, reasonForChain(day)});
                    // A failed chain is tried again for the next entry: the
                    // fault may have been passing (a full disk freed).
                    day.datedFolder.clear();
                } else if (failedSyncs.touches(day.chain)) {
                    report.stayed.push_back({rec.name, StayReason::IoError});
                } else {
                    // A copy waits for the card: have it read the next
                    // pictures while this one is flushed and read back.
                    std::unique_ptr<PrefetchedBytes> prefetched;
                    if (rec.st.st_dev != day.device) {
                        if (!readAhead)
                            readAhead.emplace(sourceFd.get());
                        prefetched = readAhead->take(rec.name, rec.st);
                        readAhead->expect(upcomingEntries(rec, ReadAhead::kEntriesAhead));
                    }
                    const MoveResult moved = mover.move(sourceFd.get(), rec.name, rec.st, day.fd.get(), day.device,
                                                        prefetched.get());
                    prefetched.reset();
                    report.checkedThroughCache = report.checkedThroughCache || moved.checkedThroughCache;
                    if (moved.dayFolderSyncFailed)
                        failedSyncs.add(day.chain.back());
                    if (moved.moved)
                        ++report.moved;
                    else
                        report.stayed.push_back({rec.name, moved.reason});
                    if (moved.reason == StayReason::Interrupted && !moved.moved)
                        report.interrupted = true;
                }
            }
            if (!report.stayed.empty() && report.stayed.back().name == rec.name
                && report.stayed.back().reason == StayReason::OutOfResources)
                report.stoppedForResources = true;
            ++progress.entriesDone;
            if (S_ISREG(rec.st.st_mode))
                progress.bytesDone += static_cast<std::uint64_t>(rec.st.st_size);
            result = nextEntry(rec);
        }
    } catch (...) {
        endSearch(rec);
        readAhead.reset();
        madeFolders.removeEmpty(archiveFd.get());
        throw;
    }
    endSearch(rec);
    readAhead.reset();
    madeFolders.removeEmpty(archiveFd.get());
    report.archiveWriteFailed = failedSyncs.any();
    if (result != kNoMoreFiles)
        report.listingBrokeOff = true;
    progress.currentName.clear();
    host.progress(progress);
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
