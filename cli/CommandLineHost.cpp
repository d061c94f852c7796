// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/CommandLineHost.h"

#include "archive/Catalogue.h"
#include "archive/MoveRun.h"
#include "archive/StayReason.h"
#include "cli/JsonLines.h"
#include "cli/PrintableText.h"
#include "cli/StandardStreams.h"

#include <climits>
#include <unistd.h>
#include <utility>

namespace snimkovna {

namespace {

// As command-line tools do, a relative folder is one under the current
// directory; the core itself takes only absolute paths.
std::string absoluteFolder(const std::string& argument)
{
    if (argument.empty() || argument.front() == '/')
        return argument;
    char buffer[PATH_MAX];
    if (::getcwd(buffer, sizeof buffer) == nullptr)
        return argument;  // no current directory: the core says it names no folder
    std::string path = buffer;
    if (path.back() != '/')
        path += '/';
    return path + argument;
}

}  // namespace

CommandLineHost::CommandLineHost(std::string source, std::string archive, OutputMode mode, StandardStreams& streams)
    : source_(absoluteFolder(source))
    , archive_(absoluteFolder(archive))
    , sourceAsTyped_(std::move(source))
    , archiveAsTyped_(std::move(archive))
    , mode_(mode)
    , streams_(streams)
    , progressLine_(streams.err(), !mode.quiet)
{
}

std::string CommandLineHost::nameAsText(const std::string& bytes) const
{
    return printableText(bytes);
}

void CommandLineHost::runRefused(const std::string& text)
{
    progressLine_.clear();
    line_.assign("snimkovna-move: ").append(text).push_back('\n');
    streams_.err().write(line_);
}

void CommandLineHost::entryHandled(const EntryOutcome& entry)
{
    if (mode_.json) {
        progressLine_.clear();
        streams_.out().write(pictureJson(entry));
    } else if (mode_.listsEveryPicture()) {
        progressLine_.clear();
        line_.assign(printableText(entry.sourcePath));
        if (entry.kind == EntryOutcome::Kind::Stayed) {
            line_.append(": ").append(stayReasonText(entry.reason));
            if (entry.error != 0)
                line_.append(" (").append(systemErrorText(entry.error)).append(")");
        } else
            line_.append(" -> ").append(printableText(entry.targetPath));
        line_.push_back('\n');
        streams_.out().write(line_);
    } else {
        return;
    }
    // As it is handled: a reader of the pipe follows the run.
    streams_.out().flush();
}

void CommandLineHost::runEnded(const MoveReport& report)
{
    ended_ = true;
    // A quiet run that moved everything has nothing to say, unless
    // some copy could be checked only through the cache: that is a
    // warning about the card.
    closingWanted_ = !mode_.json && (!mode_.quiet || exitStatusOf(report) != 0 || report.checkedThroughCache);
    if (mode_.json) {
        progressLine_.clear();
        streams_.out().write(summaryJson(report));
        streams_.out().flush();
    }
}

void CommandLineHost::showNotice(const std::string& text)
{
    // The start notice says nothing a quiet run or a program wants.
    if (mode_.json || (!ended_ && mode_.quiet) || (ended_ && !closingWanted_))
        return;
    progressLine_.clear();
    line_.assign(text).push_back('\n');
    streams_.out().write(line_);
    streams_.out().flush();
}

int exitStatusOf(const MoveReport& report)
{
    if (report.outcome != MoveReport::Outcome::Finished)
        return 2;
    if (!report.allMoved())
        return 1;
    return report.mediaLeft() > 0 ? 3 : 0;
}

}  // namespace snimkovna
