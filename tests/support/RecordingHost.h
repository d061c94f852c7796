// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A host that plays the window: fixed path texts, and every status text and
// notice written down in the order the run produced them.

#include "archive/ArchiveHost.h"

#include <functional>
#include <string>
#include <vector>

namespace snimkovna::test {

class RecordingHost : public ArchiveHost {
public:
    RecordingHost(std::string source, std::string archive);

    std::string sourcePathText() override { return source; }
    std::string archivePathText() override { return archive; }
    void setStatusText(StatusBox box, const std::string& text) override;
    void showNotice(const std::string& text) override;
    void progress(const MoveProgress& p) override;

    std::string source;
    std::string archive;
    std::string sourceStatus = "Připraveno.";
    std::string archiveStatus = "Připraveno.";
    // "sourceStatus: …", "archiveStatus: …", "notice: …" in order.
    std::vector<std::string> events;
    std::vector<std::string> notices;
    std::function<void(const MoveProgress&)> onProgress;
};

}  // namespace snimkovna::test
