// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the archiving logic needs from whoever drives it: the window, the
// command-line host and the tests each implement this one interface.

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
    std::string currentName;  // bytes as on disk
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
};

}  // namespace snimkovna
