// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The two folders of a run, opened from what the host gave before anything
// else happens: an empty or virtual selection ("Počítač") must not turn
// into some unrelated place.

#include "archive/ArchiveHost.h"
#include "archive/MoveRun.h"
#include "archive/posix/UniqueFd.h"

#include <string>

namespace snimkovna {

// Both folders of a run, open, with their paths as the host gave them.
struct SelectedFolders {
    UniqueFd source;
    UniqueFd archive;
    std::string sourceText;  // as the host gave it: its last part may name DCIM
    std::string archiveText;
};

// folder and name joined by one slash; folder alone for an empty name.
std::string joinedPath(const std::string& folder, const std::string& name);

// The two folders must be real folders before anything happens: an empty or
// virtual selection must not turn into some unrelated place.
bool openSelectedFolders(ArchiveHost& host, MoveReport& report, SelectedFolders& folders);

}  // namespace snimkovna
