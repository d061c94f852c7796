// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/copy/FolderSyncFailures.h"

#include <algorithm>

namespace snimkovna {

bool FolderSyncFailures::touches(const std::vector<FolderId>& chain) const
{
    // A folder of unknown identity could be any link of the chain, so the answer is yes even for
    // an empty chain.
    if (unknown_)
        return true;
    return std::any_of(chain.begin(), chain.end(), [this](const FolderId& folder) {
        return std::find(folders_.begin(), folders_.end(), folder) != folders_.end();
    });
}

}  // namespace snimkovna
