// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The check button: shows which two folders a move run would use.

#include "archive/ArchiveHost.h"
#include "archive/MoveRun.h"

#include <string>

namespace snimkovna {

// "\"SOURCE/\" -->> \"ARCHIVE/\"" exactly as the trees report the texts.
std::string routeText(const std::string& sourcePathText, const std::string& archivePathText);

// The route, and for a card the folders a move with these options would
// take; the kinds it moves with all media; a warning with the counts when
// it would leave pictures or videos behind. A stop asked meanwhile
// (requestCancel, as a host does while the card does not answer) ends it
// without a notice.
void runRouteCheck(ArchiveHost& host, const RunOptions& options = {});

}  // namespace snimkovna
