// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/MoveRun.h"

#include "archive/CardRun.h"
#include "archive/RunFolders.h"
#include "archive/card/CameraFolders.h"
#include "archive/card/CardLock.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace snimkovna {

// The listing keys its counts by folder and kind, so each pair becomes one entry here; the sort
// then only reorders them.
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
        // When just one of the two is beside DCIM, a goes first exactly if b is that one:
        // "DCIM/100CANON" precedes "..", whatever their counts.
        if (besideDcim(a.folder) != besideDcim(b.folder))
            return besideDcim(b.folder);
        if (a.folder != b.folder)
            return naturallyBefore(a.folder, b.folder);
        return a.count > b.count;
    });
    return left;
}

// Refusals return early, before runBegins(), so a host gets runEnded() only for a run that began.
// An exception from the run also skips runEnded() and the closing notice.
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
        // Declared after folders, the lock is destroyed before them, so the source descriptor it
        // was taken on outlives it.
        cardLock.emplace(CardLock::take(folders.source.get()));
        // Only this outcome refuses the run; with any other it goes on.
        if (cardLock->outcome() == CardLock::Outcome::TakenByAnotherRun) {
            host.runRefused(cardInUseText());
            report.outcome = MoveReport::Outcome::CardInUse;
            return report;
        }
    }

    host.showNotice(options.dryRun ? dryRunStartNotice() : startNotice());
    host.runBegins();
    {
        // The inner scope destroys the run before runEnded() gets the report it was filling.
        CardRun run(host, report, folders, options);
        try {
            if (!run.handleListing())
                report.listingBrokeOff = true;
        } catch (...) {
            // Must come before the rethrow, while the run still exists: unwinding destroys it.
            run.abandon();
            throw;
        }
    }
    host.runEnded(report);

    host.setStatusText(StatusBox::Source, readyText());
    host.setStatusText(StatusBox::Archive, readyText());
    // Names are converted for display in a copy, so the caller's report keeps them as the run
    // recorded them.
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
    // Pointers, because a braced list of the vectors themselves would hold copies and the
    // converted names would be lost.
    for (std::vector<UnreadFolder>* named : {&shown.unreadFolders, &shown.uncountedFolders})
        for (UnreadFolder& unread : *named)
            unread.folder = host.nameAsText(unread.folder);
    host.showNotice(closingNoticeText(shown,
                                      host.listsEveryEntryThatStayed() ? StayerList::Complete : StayerList::Capped,
                                      host.countsEveryRun() ? CountLine::Always : CountLine::WhenSomethingStayed));
    return report;
}

}  // namespace snimkovna
