// SPDX-License-Identifier: GPL-3.0-or-later
// The run's texts: the notices and notes, and the closing notice composed
// from a finished run's report. They read the report only; the run itself
// is in MoveRun.cpp.
#include "archive/RunTexts.h"

#include "archive/Catalogue.h"
#include "archive/MoveRun.h"
#include "archive/RunLimits.h"

#include <algorithm>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace snimkovna {

namespace {

// Which folders could not be read, in the system's words: a line for each.
std::string unreadFoldersText(const std::vector<UnreadFolder>& folders)
{
    std::string text;
    for (const UnreadFolder& unread : folders) {
        text += '\n';
        text += unread.folder.empty() ? std::string(_("the chosen folder")) : unread.folder;
        text += ": ";
        text += systemErrorText(unread.error);
    }
    return text;
}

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
    std::string line = "\n";
    if (!entry.folder.empty())
        line += entry.folder + "/";
    return line + entry.name + ": " + stayReasonText(entry.reason);
}

// A chosen folder without a picture, and where pictures are instead.
std::string noPicturesText(const MoveReport& report)
{
    std::string text = "\n\n";
    text += _("The chosen folder contains no *.jpg pictures.");
    const auto& subfolders = report.subfoldersWithPictures;
    if (subfolders.empty())
        return text;
    std::string list;
    for (std::size_t i = 0; i < subfolders.size(); ++i) {
        if (i > 0)
            list += ", ";
        list += subfolders[i].name;
        list += " (";
        list += picturesText(subfolders[i].pictures);
        list += ')';
    }
    text += ' ';
    // TRANSLATORS: %s is a list of subfolders with their pictures, "100CANON (3 pictures), 101CANON (1 picture)".
    text += formatted(P_("The pictures are in the subfolder %s. Choose this subfolder instead.",
                         "The pictures are in the subfolders %s. Choose one of them instead.", subfolders.size()),
                      list.c_str());
    return text;
}

// A folder of what stays, as the notice names it.
std::string leftFolderText(const std::string& folder)
{
    if (folder.empty())
        return _("the chosen folder");
    if (folder == "..")
        return _("the card's root");
    return folder;
}

// What stays behind that the run does not move: the pictures and videos
// folder by folder and kind by kind, then how many other files.
std::string leftOnCardText(const MoveReport& report)
{
    std::string text;
    std::string lines;
    std::size_t others = 0;
    const std::string* folder = nullptr;
    for (const LeftOnCard& left : report.leftOnCard) {
        if (!left.media) {
            others += left.count;
            continue;
        }
        if (folder == nullptr || *folder != left.folder) {
            folder = &left.folder;
            lines += '\n';
            lines += leftFolderText(left.folder);
            lines += ": ";
        } else {
            lines += ", ";
        }
        lines += countedText(left.count, left.kind.empty() ? _("no extension") : left.kind.c_str());
    }
    if (!lines.empty()) {
        text += "\n\n";
        text += report.card ? _("Pictures and videos that this run does not take remain on the card:")
                            : _("Pictures and videos that this run does not take remain in the camera folder:");
        text += lines;
    }
    if (others > 0) {
        text += "\n\n";
        text += report.card
                  ? formatted(P_("%zu other file remains on the card (the camera's own housekeeping).",
                                 "%zu other files remain on the card (the camera's own housekeeping).", others),
                              others)
                  : formatted(P_("%zu other file remains in the camera folder.",
                                 "%zu other files remain in the camera folder.", others),
                              others);
    }
    return text;
}

// The summary: the outcome and the run's notes; then, unless the run ended
// quietly, how many pictures moved and how many stayed.
std::string summaryText(const MoveReport& report, CountLine count)
{
    std::string text = report.interrupted || report.stoppedForResources ? interruptedNotice()
                     : report.dryRun                                     ? dryRunClosingNotice()
                                                                         : closingNotice();
    if (report.stoppedForResources)
        text += std::string("\n\n") + outOfResourcesNote();
    if (report.archiveWriteFailed)
        text += std::string("\n\n") + archiveWriteErrorNote();
    if (report.checkedThroughCache)
        text += std::string("\n\n") + cacheOnlyNote();
    const bool quietEnd =
        report.stayed.empty() && !report.listingBrokeOff && !report.interrupted && !report.stoppedForResources;
    if (quietEnd && count == CountLine::WhenSomethingStayed)
        return text;

    const auto writeProtected = static_cast<std::size_t>(
        std::count_if(report.stayed.begin(), report.stayed.end(),
                      [](const StayedEntry& e) { return e.reason == StayReason::CardWriteProtected; }));
    // Said once: the lock switch of a card would otherwise fill the notice
    // with one identical line per picture.
    if (writeProtected > 0)
        text += "\n\n"
              + formatted(_("The card is write-protected. The pictures are safe in the archive, but they are "
                            "still on the card (copied but not deleted: %zu)."),
                          writeProtected);

    if (report.dryRun)
        text += "\n\n" + formatted(_("Would be moved: %zu, would be left in place: %zu."), report.wouldMove,
                                     report.stayed.size());
    else
        text += "\n\n" + formatted(_("Moved: %zu, left in place: %zu."), report.moved, report.stayed.size());
    if (report.listingBrokeOff) {
        text += std::string("\n") + _("Reading the camera folder stopped early; some pictures may not have been moved.");
        text += unreadFoldersText(report.unreadFolders);
    }
    return text;
}

// How many names of each reason a capped list shows: a few of every reason
// rather than the first few of the most frequent one, since the rare reason
// is usually the one to look at. Taken in turns, a round taking one of each
// reason that has one left, until kListedStayers are taken or none is left.
std::vector<std::size_t> namesShownPerReason(const std::vector<ReasonGroup>& groups)
{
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
    return shown;
}

// What stayed in place: how many for each reason, the most frequent first,
// then a line for each entry with its reason: every one in the order
// handled for a complete list; else those namesShownPerReason picks, reason
// by reason, and how many more there are. Nothing where nothing is listed.
std::string stayersText(const MoveReport& report, StayerList list)
{
    // A capped list leaves a write-protected card's pictures to the line of
    // the summary that counts them.
    const bool complete = list == StayerList::Complete;
    const std::vector<ReasonGroup> groups = groupByReason(report.stayed, complete);
    if (groups.empty())
        return {};
    std::string text = "\n\n";
    text += report.dryRun ? _("Would be left in place:") : _("Left in place:");
    // Appended piece by piece: GCC 12 warns (-Wrestrict, a false positive)
    // about "\n" + std::to_string(...) once this is inlined in a Release build.
    for (const ReasonGroup& group : groups) {
        text += '\n';
        text += countedText(group.entries.size(), stayReasonText(group.reason).c_str());
    }
    text += "\n";

    if (complete) {
        for (const StayedEntry& entry : report.stayed)
            text += stayerLine(entry);
        return text;
    }
    const std::vector<std::size_t> shown = namesShownPerReason(groups);
    std::size_t listable = 0;
    std::size_t total = 0;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        listable += groups[g].entries.size();
        total += shown[g];
        for (std::size_t i = 0; i < shown[g]; ++i)
            text += stayerLine(*groups[g].entries[i]);
    }
    if (listable > total)
        text += std::string("\n") + formatted(_("… and %zu more."), listable - total);
    return text;
}

}  // namespace

const char* startNotice()
{
    return _("The move has started. Please wait.");
}

const char* closingNotice()
{
    return _("The move is finished.");
}

const char* interruptedNotice()
{
    return _("The move was interrupted.");
}

const char* dryRunStartNotice()
{
    return _("Dry run: nothing will be moved or changed.");
}

const char* dryRunClosingNotice()
{
    return _("Dry run finished; nothing was changed.");
}

const char* cardInUseText()
{
    return _("Another run is already moving pictures from this card. Start the move again once it has finished.");
}

const char* readyText()
{
    return _("Ready.");
}

const char* archiveWriteErrorNote()
{
    return _("The archive disk reported a write error. The pictures meant for the affected folders are still "
             "on the card. Check the archive disk before moving them again.");
}

const char* outOfResourcesNote()
{
    return _("The system ran out of resources (memory or open files), so the move stopped. Close some programs "
             "and start the move again.");
}

const char* doNotFormatNote()
{
    return _("Do not format the card yet: pictures or videos that were not moved are still on it.");
}

const char* cacheOnlyNote()
{
    return _("The copies on the archive disk could only be verified through the system's cache, not directly "
             "on the disk. Keep the card, and do not put anything on it until you have checked the archive "
             "disk.");
}

std::string countedText(std::size_t count, const char* what)
{
    // TRANSLATORS: a count and what it counts, "3× CR2" or "2× the picture is already in its day folder".
    return formatted(_("%zu× %s"), count, what);
}

std::string picturesText(std::size_t count)
{
    return formatted(P_("%zu picture", "%zu pictures", count), count);
}

namespace {

// A picture stayed that the archive does not hold (it holds the same bytes
// for one already archived, or copied from a write-protected card).
bool somePictureOnlyOnTheCard(const MoveReport& report)
{
    return std::any_of(report.stayed.begin(), report.stayed.end(), [](const StayedEntry& entry) {
        return entry.reason != StayReason::SameFileAlreadyArchived && entry.reason != StayReason::CardWriteProtected;
    });
}

}  // namespace

std::string closingNoticeText(const MoveReport& report, StayerList list, CountLine count)
{
    std::string text;
    // Said first: whatever else the notice says, a user about to format
    // the card must not miss it.
    if (!report.dryRun && (report.mediaLeft() > 0 || somePictureOnlyOnTheCard(report)))
        text += std::string(doNotFormatNote()) + "\n\n";
    text += summaryText(report, count) + stayersText(report, list);
    // Said last, after what the run did: a user about to format the card
    // learns here what the card still holds.
    if (report.noPicturesInFolder)
        text += noPicturesText(report);
    text += leftOnCardText(report);
    if (report.leftOnCardIncomplete) {
        text += "\n\n";
        text += _("Some folders on the card could not be read; they may contain more files.");
        text += unreadFoldersText(report.uncountedFolders);
    }
    return text;
}

}  // namespace snimkovna
