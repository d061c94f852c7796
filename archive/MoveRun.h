// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The move run behind the big button: every "*.jpg" entry of the source
// folder goes into its dated folder under the archive folder.

#include "archive/ArchiveHost.h"
#include "archive/StayReason.h"

#include <cstddef>
#include <string>
#include <vector>

namespace snimkovna {

struct StayedEntry {
    std::string name;
    StayReason reason;
    // The camera folder it came from, relative to the chosen folder ("" for
    // the chosen folder itself, "DCIM/100CANON").
    std::string folder = {};
};

// What stays on the card that the run does not move, by kind ("CR2").
struct LeftOnCard {
    std::string kind;
    std::size_t count = 0;
};

struct MoveReport {
    enum class Outcome { Finished, SourceMissing, ArchiveMissing };
    Outcome outcome = Outcome::Finished;
    std::size_t moved = 0;
    std::vector<StayedEntry> stayed;
    bool listingBrokeOff = false;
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
    std::vector<LeftOnCard> leftOnCard;
    // A dry run: nothing moved; wouldMove counts what would have.
    bool dryRun = false;
    std::size_t wouldMove = 0;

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
};

// Runs one whole move, speaking to the user through the host. Throws
// DateConversionError only for a packed date-time that cannot be decoded.
MoveReport runMove(ArchiveHost& host, const RunOptions& options = {});

// How the closing notice names the entries that stayed: a few, chosen so
// that every reason shows, or every one of them in the order handled.
enum class StayerList { Capped, Complete };

// Whether the count of moved and stayed pictures closes every notice or
// only one where something stayed.
enum class CountLine { WhenSomethingStayed, Always };

// The closing notice's text for a finished (or interrupted) run.
std::string closingNoticeText(const MoveReport& report, StayerList list = StayerList::Capped,
                              CountLine count = CountLine::WhenSomethingStayed);

inline constexpr const char* kStartNotice = "Přesouvání začalo. Čekejte prosím.";
inline constexpr const char* kClosingNotice = "Přesouvání Zkončilo";
inline constexpr const char* kInterruptedNotice = "Přesouvání bylo přerušeno.";
inline constexpr const char* kDryRunStartNotice = "Zkouška nanečisto: nic se nepřesune ani nezmění.";
inline constexpr const char* kDryRunClosingNotice = "Zkouška nanečisto skončila, nic se nezměnilo.";
inline constexpr const char* kReadyText = "Připraveno.";
// Said once when the archive disk failed to make a folder durable.
inline constexpr const char* kArchiveWriteErrorNote =
    "Archivační disk ohlásil chybu při zápisu. Snímky, které měly jít do postižených složek, zůstaly "
    "na kartě. Než je přesunete znovu, archivační disk zkontrolujte.";
// Said once when the run stopped for want of memory or descriptors.
inline constexpr const char* kOutOfResourcesNote =
    "Systému došly prostředky (paměť nebo počet otevřených souborů), proto se přesouvání zastavilo. "
    "Zavřete některé programy a spusťte přesouvání znovu.";
// Said once when some copy could be read back only through the system's
// cache (an archive disk through FUSE or over the network).
inline constexpr const char* kCacheOnlyNote =
    "Kopie na archivačním disku šlo ověřit jen přes mezipaměť systému, ne přímo z disku. "
    "Kartu si proto nechte a nic na ni nenahrávejte, dokud archivační disk nezkontrolujete.";

}  // namespace snimkovna
