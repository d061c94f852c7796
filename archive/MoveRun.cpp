// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/MoveRun.h"

#include "archive/DatedFolder.h"
#include "archive/PackedDateTime.h"
#include "archive/platform/DirectorySearch.h"
#include "archive/platform/EntryMover.h"
#include "archive/platform/FolderChain.h"
#include "archive/platform/ReadAhead.h"
#include "archive/platform/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace snimkovna {

namespace {

constexpr std::size_t kListedStayers = 15;

int openFolder(const std::string& pathText)
{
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
};

StayReason reasonForChain(const DayFolder& day)
{
    switch (day.status) {
    case FolderChainResult::Status::FileInTheWay:
        return StayReason::FileWhereFolderBelongs;
    case FolderChainResult::Status::LinkInTheWay:
        return StayReason::DatedFolderIsLink;
    default:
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
        host.ShowNotice("Není vybrána složka fotoaparátu.");
        report.outcome = MoveReport::Outcome::SourceMissing;
        return report;
    }
    sourceFd.reset(openFolder(sourceText));
    if (sourceFd.get() < 0) {
        host.ShowNotice("Složka fotoaparátu není dostupná: " + sourceText);
        report.outcome = MoveReport::Outcome::SourceMissing;
        return report;
    }
    if (archiveText.empty()) {
        host.ShowNotice("Není vybrána složka archivačního disku.");
        report.outcome = MoveReport::Outcome::ArchiveMissing;
        return report;
    }
    archiveFd.reset(openFolder(archiveText));
    if (archiveFd.get() < 0) {
        host.ShowNotice("Složka archivačního disku není dostupná: " + archiveText);
        report.outcome = MoveReport::Outcome::ArchiveMissing;
        return report;
    }

    host.ShowNotice(kStartNotice);

    MoveProgress progress;
    // Called for every chunk of a copy: no copy of the progress (and its
    // name) for each one.
    EntryMover mover([&](std::uint64_t fileBytes) {
        const std::uint64_t before = progress.bytesDone;
        progress.bytesDone = before + fileBytes;
        host.progress(progress);
        progress.bytesDone = before;
    });

    TSearchRec rec;
    int result = FindFirst(sourceFd.get(), "*.jpg", faAnyFile, rec);
    if (result == 0) {
        sortSearchByDate(rec);
        progress.entriesFound = searchEntryCount(rec);
        progress.bytesTotal = searchByteCount(rec);
    }
    DayFolder day;
    std::optional<ReadAhead> readAhead;  // from the first copy across volumes on
    try {
        while (result == 0) {
            progress.currentName = rec.Name;
            host.progress(progress);

            if (!rec.TimePacked) {
                report.stayed.push_back({rec.Name, StayReason::DateOutOfRange});
            } else {
                const EntryDateTime when = decodePackedDateTime(rec.Time);
                const DatedTexts texts = datedTexts(when.date);
                const std::string folder = DatedFolder(texts);
                if (folder != day.datedFolder || day.fd.get() < 0) {
                    FolderChainResult chain =
                        openFolderChain(archiveFd.get(), {"Rok " + texts.yearText, texts.monthText, texts.dayText});
                    day.datedFolder = folder;
                    day.fd.reset(chain.fd);
                    day.status = chain.status;
                    day.error = chain.error;
                    struct stat dayStat {};
                    day.device = chain.fd >= 0 && ::fstat(chain.fd, &dayStat) == 0 ? dayStat.st_dev : 0;
                }
                host.setStatusText(StatusBox::Edit1, "Kopírování " + rec.Name);
                host.setStatusText(StatusBox::Edit2, "Archivování " + rec.Name);

                if (day.fd.get() < 0) {
                    report.stayed.push_back({rec.Name, reasonForChain(day)});
                    // A failed chain is tried again for the next entry: the
                    // fault may have been passing (a full disk freed).
                    day.datedFolder.clear();
                } else {
                    // A copy waits for the card: have it read the next
                    // pictures while this one is flushed and read back.
                    if (rec.Stat.st_dev != day.device) {
                        if (!readAhead)
                            readAhead.emplace(sourceFd.get());
                        readAhead->expect(upcomingEntries(rec, ReadAhead::kEntriesAhead));
                    }
                    const MoveResult moved = mover.move(sourceFd.get(), rec.Name, rec.Stat, day.fd.get(), day.device);
                    if (moved.moved)
                        ++report.moved;
                    else
                        report.stayed.push_back({rec.Name, moved.reason});
                }
            }
            ++progress.entriesDone;
            if (S_ISREG(rec.Stat.st_mode))
                progress.bytesDone += static_cast<std::uint64_t>(rec.Stat.st_size);
            result = FindNext(rec);
        }
    } catch (...) {
        FindClose(rec);
        throw;
    }
    FindClose(rec);
    readAhead.reset();
    if (result != kNoMoreFiles)
        report.listingBrokeOff = true;
    progress.currentName.clear();
    host.progress(progress);

    host.setStatusText(StatusBox::Edit1, kReadyText);
    host.setStatusText(StatusBox::Edit2, kReadyText);
    host.ShowNotice(closingNoticeText(report));
    return report;
}

std::string closingNoticeText(const MoveReport& report)
{
    std::string text = kClosingNotice;
    if (report.stayed.empty() && !report.listingBrokeOff)
        return text;
    text += "\n\nPřesunuto: " + std::to_string(report.moved) + ", zůstalo na místě: "
          + std::to_string(report.stayed.size()) + ".";
    if (report.listingBrokeOff)
        text += "\nVýpis složky fotoaparátu se přerušil, další snímky mohly zůstat nepřesunuté.";
    if (!report.stayed.empty()) {
        text += "\n\nZůstaly na místě:";
        const std::size_t listed = std::min(report.stayed.size(), kListedStayers);
        for (std::size_t i = 0; i < listed; ++i)
            text += "\n" + report.stayed[i].name + ": " + stayReasonText(report.stayed[i].reason);
        if (report.stayed.size() > listed)
            text += "\n… a dalších " + std::to_string(report.stayed.size() - listed) + ".";
    }
    return text;
}

}  // namespace snimkovna
