// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The check button: shows which two folders a move run would use.

#include "archive/ArchiveHost.h"

#include <string>

namespace snimkovna {

// "\"SOURCE/\" -->> \"ARCHIVE/\"" exactly as the trees report the texts.
std::string routeText(const std::string& sourcePathText, const std::string& archivePathText);

// Shows the route in a notice; a stop asked meanwhile (requestCancel, as a
// host does while the card does not answer) ends it without one.
void runRouteCheck(ArchiveHost& host);

}  // namespace snimkovna
