// SPDX-License-Identifier: GPL-3.0-or-later
#include "RecordingHost.h"

namespace snimkovna::test {

// Keeps the latest text of each status box and appends every text, with a prefix, to one shared
// list, so a test can check the order across boxes and notices.
RecordingHost::RecordingHost(std::string sourceText, std::string archiveText)
    : source(std::move(sourceText)), archive(std::move(archiveText))
{
}

void RecordingHost::setStatusText(StatusBox box, const std::string& text)
{
    (box == StatusBox::Source ? sourceStatus : archiveStatus) = text;
    events.push_back((box == StatusBox::Source ? "sourceStatus: " : "archiveStatus: ") + text);
}

void RecordingHost::showNotice(const std::string& text)
{
    notices.push_back(text);
    events.push_back("notice: " + text);
}

void RecordingHost::progress(const MoveProgress& p)
{
    // Calling an empty std::function would throw, so a test that sets no callback skips this.
    if (onProgress)
        onProgress(p);
}

}  // namespace snimkovna::test
