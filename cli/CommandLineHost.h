// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// snimkovna-move as a host of the move run: where the window shows notices
// and status boxes, a command line writes lines. Notices and the summary go
// to standard output (or, with --json, only the JSON Lines); standard error
// carries only errors and, on a terminal, the one progress line, so that it
// stays empty when nothing went wrong.

#include "archive/ArchiveHost.h"
#include "cli/CommandLineOptions.h"
#include "cli/ProgressLine.h"

#include <string>

namespace snimkovna {

class StandardStreams;

class CommandLineHost : public ArchiveHost {
public:
    // The folders as typed: the run is given them under the current
    // directory, a refusal names them as typed. streams must outlive the
    // host; the progress line is taken off the terminal when the host goes.
    CommandLineHost(std::string source, std::string archive, OutputMode mode, StandardStreams& streams);
    CommandLineHost(const CommandLineHost&) = delete;
    CommandLineHost& operator=(const CommandLineHost&) = delete;

    std::string sourcePathText() override { return source_; }
    std::string archivePathText() override { return archive_; }
    std::string folderAsGiven(StatusBox side) override
    {
        return side == StatusBox::Source ? sourceAsTyped_ : archiveAsTyped_;
    }
    bool listsEveryEntryThatStayed() const override { return true; }
    bool countsEveryRun() const override { return !mode_.quiet; }
    // Names as cli/PrintableText.h writes them: one line, no terminal
    // commands, readable back byte for byte.
    std::string nameAsText(const std::string& bytes) const override;

    // The window's two status boxes have no line here: standard error
    // carries only errors, so that a log of it or a cron job's mail holds
    // nothing else. On a terminal progress() draws the one progress line;
    // a line per picture is --verbose's, on standard output.
    void setStatusText(StatusBox, const std::string&) override {}

    // "snimkovna-move: " and the text, on standard error.
    void runRefused(const std::string& text) override;
    // The picture's JSON object, or with -v (and in a dry run) its line:
    // source -> target, or source: why it stayed. Flushed at once, so that
    // a reader of the pipe follows the run.
    void entryHandled(const EntryOutcome& entry) override;
    // Decides whether the closing notice is written; with --json, writes
    // the summary object.
    void runEnded(const MoveReport& report) override;
    // The start notice, unless quiet; the closing notice, unless quiet and
    // nothing is worth saying; neither with --json.
    void showNotice(const std::string& text) override;
    void progress(const MoveProgress& p) override { progressLine_.draw(p); }

private:
    std::string source_;
    std::string archive_;
    std::string sourceAsTyped_;
    std::string archiveAsTyped_;
    OutputMode mode_;
    StandardStreams& streams_;
    ProgressLine progressLine_;
    std::string line_;  // kept, so that a line per picture costs no allocation
    bool ended_ = false;
    bool closingWanted_ = true;
};

// The program's exit status after a run: 0 when no picture or video stays
// where the run looked; 1 when one stayed for a reason (or a listing broke
// off); 3 when all it took moved but pictures or videos it does not take
// stay; 2 when it could not start.
int exitStatusOf(const MoveReport& report);

}  // namespace snimkovna
