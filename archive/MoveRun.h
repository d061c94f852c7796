// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The move run behind the big button: every "*.jpg" entry of the source
// folder goes into its dated folder under the archive folder; for a card
// (its root or its DCIM chosen) those of its camera folders too (see
// archive/card/CameraFolders.h).

#include "archive/ArchiveHost.h"
#include "archive/StayReason.h"
// The texts of a run, which every host shows.
#include "archive/RunTexts.h"

#include <cstddef>
#include <string>
#include <vector>

namespace snimkovna {

struct StayedEntry {
    std::string name;
    StayReason reason;
    // The camera folder the picture was in, relative to the chosen folder:
    // "" for the chosen folder itself, "DCIM/100CANON". (Initialized, so
    // that {name, reason} still names a complete entry.)
    std::string folder{};
    // The errno of the system call behind the reason; 0 where none failed.
    int error = 0;
};

// Files that stay on the card because the run does not move them, of one
// folder and one kind: the name's extension in ASCII upper case ("CR2",
// "MOV"), or "" for names without an extension.
struct LeftOnCard {
    std::string kind;
    std::size_t count = 0;
    // Relative to the chosen folder as StayedEntry's ("" for the chosen
    // folder, ".." for a card's root above a chosen DCIM).
    std::string folder{};
    // Pictures or videos, rather than the camera's housekeeping.
    bool media = false;
};

// A subfolder of the chosen folder that holds pictures, said when the
// chosen folder itself holds none.
struct SubfolderWithPictures {
    std::string name;
    std::size_t pictures = 0;
};

// A folder of the card whose pictures could not all be listed, relative to
// the chosen folder ("" for the chosen folder itself), with the errno why.
struct UnreadFolder {
    std::string folder;
    int error = 0;
};

struct MoveReport {
    // CardInUse: another run (of either program) is moving from the same
    // card; this one was refused before it touched anything.
    enum class Outcome { Finished, SourceMissing, ArchiveMissing, CardInUse };
    Outcome outcome = Outcome::Finished;
    std::size_t moved = 0;
    std::vector<StayedEntry> stayed;
    bool listingBrokeOff = false;
    std::vector<UnreadFolder> unreadFolders;  // then: which folders, and why
    // Stopped on request (a signal); the entries not reached are among the
    // stayed ones.
    bool interrupted = false;
    // Some copy could be read back only through the system's cache.
    bool checkedThroughCache = false;
    // The archive disk failed to make a folder durable; the pictures that
    // would have relied on it stayed.
    bool archiveWriteFailed = false;
    // Stopped at the first entry that found no memory or no descriptors;
    // the entries not reached are among the stayed ones.
    bool stoppedForResources = false;
    // A dry run: nothing moved; wouldMove counts what would have.
    bool dryRun = false;
    std::size_t wouldMove = 0;

    // The chosen folder is a card's root or its DCIM folder: the run took
    // the camera folders under DCIM too.
    bool card = false;
    // What the run found and does not move: on a card every file from its
    // root down, else the chosen folder's files and its subfolders'
    // (hidden and system entries and the archive folder aside). Folder by
    // folder in their natural order, in each the most frequent kind first;
    // pictures that stayed for a reason are among the stayed ones, not here.
    std::vector<LeftOnCard> leftOnCard;
    // Some folder of the card could not be read: more may be left there.
    bool leftOnCardIncomplete = false;
    // Which folders the system would not let be read, and why (relative to
    // the chosen folder, ".." for a card's root above a chosen DCIM). A
    // folder deeper than the count goes sets only the flag.
    std::vector<UnreadFolder> uncountedFolders;
    // No card, and not a "*.jpg" in the chosen folder.
    bool noPicturesInFolder = false;
    std::vector<SubfolderWithPictures> subfoldersWithPictures;  // then: where some are

    // Pictures and videos among leftOnCard.
    std::size_t mediaLeft() const
    {
        std::size_t count = 0;
        for (const LeftOnCard& left : leftOnCard)
            count += left.media ? left.count : 0;
        return count;
    }

    // Every file the run took moved (or would move).
    bool allMoved() const {
        return outcome == Outcome::Finished && stayed.empty() && !listingBrokeOff && !interrupted
            && !stoppedForResources;
    }
};

struct RunOptions {
    // Only look: every picture is judged as a move would judge it, as far
    // as that can be known without moving; no folder is made and nothing
    // changes on either side.
    bool dryRun = false;
    // Every picture and video, with their sidecars, rather than "*.jpg"
    // alone (see archive/MediaKinds.h).
    bool allMedia = false;
    // Each picture copied to another volume is read off the card once more,
    // past the page cache where the card allows, after its copy is verified
    // and before it is deleted; one that reads differently stays
    // (StayReason::CardUnstable).
    bool verifyCard = false;
    // The pictures ahead are read on the run's own thread, between its
    // other calls, instead of by reader threads beside it: for a caller that
    // counts the run's calls in the order they are made and needs the Nth
    // call to be the same call in every run (the fault injection of the
    // tests). Slower across volumes; the hosts never set it. The copies'
    // flushes and read-backs, and the folders' fsyncs, are then made on the
    // run's thread too, in the order the threads would make them at the
    // latest (see archive/copy/CopyInFlight.h). Nor are the pictures read
    // while the card is listed (readWhileListing, below).
    bool readAheadOnRunThread = false;
    // While the card's names are looked up, the pictures already looked up
    // are read into the page cache beside the lookups, where the card keeps
    // its cache across opens (archive/card/PageCacheWarming.h); only when
    // the archive is on another volume, and not in a dry run. Off: the
    // card reads nothing before the listing ends, for a caller that watches
    // the read-ahead's own opens and reads.
    bool readWhileListing = true;
    // The pictures whose copies are durable are deleted from the card on the
    // run's own thread, one after another, instead of by the card finisher
    // beside the next copies: for a caller that tells which entry a failing
    // call hit by the entry at hand (the fault injection of the tests).
    // Slower on a card with a cost per request; the hosts never set it.
    bool settleOnRunThread = false;
};

// Runs one whole move, speaking to the user through the host. Throws
// DateConversionError only for a packed date-time that cannot be decoded.
MoveReport runMove(ArchiveHost& host, const RunOptions& options = {});

struct CameraFolderListing;
// What a listing of the camera folders leaves on the card, in the report's
// order.
std::vector<LeftOnCard> leftOnCardOf(const CameraFolderListing& listing);

}  // namespace snimkovna
