// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A camera folder opened: for its listing, and again at its turn, with the
// check that its name still leads to the folder that was listed. The
// public half (underItsName, openAgain, identityOf) is in CameraFolders.h.

#include "archive/card/CameraFolders.h"

#include <string>

namespace snimkovna {

// parentFd's subfolder name, never through a link; -1 with errno.
int openSubfolder(int parentFd, const std::string& name);

// A camera folder that cannot be opened breaks the listing off: pictures
// may be in it (its searchResult is the errno).
void openCameraFolder(CameraFolder& folder, int parentFd, const std::string& name);

// Once listed and counted, a camera folder under DCIM lets its descriptor
// go until its turn (openAgain).
void closeUntilItsTurn(CameraFolder& folder);

}  // namespace snimkovna
