// SPDX-License-Identifier: GPL-3.0-or-later
// snimkovna-move SOURCE ARCHIVE: the move run for scripts and benchmarks.

#include "archive/Catalogue.h"
#include "archive/MoveRun.h"
#include "archive/PackedDateTime.h"
#include "cli/CommandLineHost.h"
#include "cli/CommandLineOptions.h"
#include "cli/JsonLines.h"
#include "cli/PrintableText.h"
#include "cli/Signals.h"
#include "cli/StandardStreams.h"
#include "locale/UserMonthNames.h"

#include <clocale>
#include <string>

namespace snimkovna {

namespace {

// Does what the command line asks, writing only through streams, and
// returns the exit status; the caller closes the streams after it.
int runCommandLine(int argc, char** argv, StandardStreams& streams)
{
    const CommandLine line = readCommandLine(argc, argv);
    switch (line.action) {
    case CommandLine::Action::ShowText:
        streams.out().write(line.text);
        return 0;
    case CommandLine::Action::Refuse:
        streams.err().write(line.text);
        return 2;
    case CommandLine::Action::Move:
        break;
    }

    catchStopSignals();
    fillMonthNamesFromUserLocale();
    std::string failure;
    int status = 1;
    {
        CommandLineHost host(line.source, line.archive, line.mode, streams);
        try {
            const MoveReport report = runMove(host, line.options);
            if (report.outcome == MoveReport::Outcome::CardInUse && line.mode.json)
                streams.out().write(refusalJson("card-in-use", cardInUseText()));
            status = exitStatusOf(report);
        } catch (const DateConversionError& error) {
            failure = error.what();
        }
    }  // the progress line cleared before an error line
    if (!failure.empty()) {
        std::string text = "snimkovna-move: ";
        text.append(printableText(failure)).push_back('\n');
        streams.err().write(text);
    }
    return status;
}

}  // namespace

}  // namespace snimkovna

int main(int argc, char** argv)
{
    using namespace snimkovna;
    // The messages in the user's language; the month names read the
    // environment on their own (locale/UserMonthNames).
    std::setlocale(LC_ALL, "");
    // Written to a terminal or a file: the texts in the locale's character
    // set, as every program's, not UTF-8 under a Latin-2 or ASCII locale.
    useTextCharset(TextCharset::UserLocale);
    ignoreWriteSignals();
    StandardStreams streams;
    const int status = streams.close(runCommandLine(argc, argv, streams));
    if (const int signal = caughtStopSignal(); signal != 0)
        dieOfSignal(signal);
    return status;
}
