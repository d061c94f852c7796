// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Creating the dated folders under the archive folder.

#include <string>
#include <vector>

namespace snimkovna {

struct FolderChainResult {
    enum class Status { Ok, FileInTheWay, LinkInTheWay, Failed };
    Status status = Status::Failed;
    int fd = -1;     // the innermost folder, opened, when Ok; the caller closes it
    int error = 0;   // errno for Failed
};

// Opens base/names[0]/names[1]/..., creating every missing folder outermost
// first with the default access rights. Never follows a symbolic link and
// never creates anything outside base: a link or a file where a folder
// belongs stops the chain.
FolderChainResult openFolderChain(int baseFd, const std::vector<std::string>& names);

}  // namespace snimkovna
