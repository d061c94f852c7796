// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Every name of a folder, read once, and the type of each: what the
// listing of the camera folders and the count of what stays read.

#include "archive/card/DirectorySearch.h"

#include <vector>

namespace snimkovna {

// Every name of a folder but "." and "..", read once; 0, or the errno
// why the listing could not be read to its end (what was read is in names).
int readNames(int folderFd, std::vector<UnmatchedName>& names);

// The type the listing gave, or the lstat's where it gave none (DT_DIR,
// DT_REG, DT_LNK). An entry gone meanwhile, a pipe, socket or device is of
// no type (DT_UNKNOWN): neither counted nor entered.
unsigned char resolvedType(int folderFd, const UnmatchedName& entry);

}  // namespace snimkovna
