// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the archiving logic needs from whoever drives it: the window, the
// command-line host and the tests each implement this one interface.

#include "archive/StayReason.h"

#include <cstdint>
#include <string>

namespace snimkovna {

enum class StatusBox { Source, Archive };

struct MoveReport;

// How far a move run has got; handed to the host often, so that a window
// can keep itself painted and a terminal can draw a progress line.
struct MoveProgress {
    std::size_t entriesDone = 0;
    std::size_t entriesFound = 0;
    std::uint64_t bytesDone = 0;
    std::uint64_t bytesTotal = 0;
    // The bytes read off the card so far, those read ahead of the copies
    // included; 0 where nothing is copied (a move within one volume).
    std::uint64_t bytesRead = 0;
    std::string currentName;  // bytes as on disk
};

// One picture as the run has just handled it. Paths are bytes as on disk.
struct EntryOutcome {
    enum class Kind { Moved, Stayed, WouldMove };
    Kind kind = Kind::Stayed;
    std::string name;
    // The folder it came from, relative to the chosen one ("" for that one).
    std::string folder;
    std::string sourcePath;
    // Where it went, would go, or was to go; empty when it has no dated
    // folder (a date out of range, or the run stopped before its turn).
    std::string targetPath;
    StayReason reason = StayReason::IoError;  // for Stayed only
    int error = 0;  // for Stayed: the errno of the system call behind the reason, 0 where none failed
};

class ArchiveHost {
public:
    virtual ~ArchiveHost() = default;

    // Path texts of the two selected folders; empty when nothing is selected.
    // Bytes as the file system spells them, not necessarily UTF-8.
    virtual std::string sourcePathText() = 0;
    virtual std::string archivePathText() = 0;

    virtual void setStatusText(StatusBox box, const std::string& text) = 0;

    // Modal: returns once the user has dismissed the notice.
    virtual void showNotice(const std::string& text) = 0;

    // A run that cannot start (a folder not selected, missing or not a
    // folder) says why here; a command line says it where errors go.
    virtual void runRefused(const std::string& text) { showNotice(text); }

    // A folder of a run that cannot start, as the user gave it: a command
    // line names a relative folder as typed, not as made absolute.
    virtual std::string folderAsGiven(StatusBox side)
    {
        return side == StatusBox::Source ? sourcePathText() : archivePathText();
    }

    // Once the start notice has been dismissed, before the first folder is
    // listed: from here until runEnded the run goes on, and a window shows
    // its stop and its progress. Not called for a run that was refused.
    virtual void runBegins() {}
    // Once for every picture, as soon as it is handled, in that order.
    virtual void entryHandled(const EntryOutcome&) {}

    // Called between entries and while a large file is copied. Must not let
    // user input reach the window (no second run may start from here).
    virtual void progress(const MoveProgress&) {}

    // How a name or path (bytes as on disk) is written into the texts the
    // run gives the host. A terminal or a script must see a name with a
    // newline or an escape sequence in it as one name, not as lines or
    // commands of its own.
    virtual std::string nameAsText(const std::string& bytes) const { return bytes; }

    // Once the last entry has been handled (or the run was stopped), just
    // before the closing notice: a window takes its progress down here and
    // can tell a user who looked away.
    virtual void runEnded(const MoveReport&) {}

    // The window's closing notice names a few of the entries that stayed
    // and counts the rest; a command line names every one, for scripts.
    virtual bool listsEveryEntryThatStayed() const { return false; }

    // The closing notice ends with the count of moved pictures also when
    // everything moved: a script's log shows how many.
    virtual bool countsEveryRun() const { return false; }
};

}  // namespace snimkovna
