// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The dated folders one run made, so that those nothing could be put into
// (an archive without a safe publish, a run stopped before the picture
// landed) are taken away again at its end.

#include "archive/copy/FolderSyncFailures.h"

#include <string>
#include <vector>

namespace snimkovna {

class MadeFolders {
public:
    // A folder made at base/names[0]/.../names.back(), with its identity.
    void add(std::vector<std::string> names, FolderId folder);

    // Removes, innermost first, every folder recorded here that is still the
    // one that was made and is empty. Only rmdir: a folder that holds
    // anything, or that something else now stands in for, stays. Walks
    // down from baseFd without following links.
    void removeEmpty(int baseFd);

private:
    struct Made {
        std::vector<std::string> names;
        FolderId folder;
    };
    std::vector<Made> made_;  // in the order made: every folder after its parent
};

}  // namespace snimkovna
