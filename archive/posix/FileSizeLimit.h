// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The file-size limit of this process (RLIMIT_FSIZE, what `ulimit -f`
// sets): a write past it fails with EFBIG, however large a file the
// archive's file system could hold, and the user is told which it was.

#include <cstdint>
#include <sys/resource.h>

namespace snimkovna {

// Whether a copy of size bytes would not fit under the limit in force now.
inline bool exceedsFileSizeLimit(std::uint64_t size)
{
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return false;
    return size > static_cast<std::uint64_t>(limit.rlim_cur);
}

}  // namespace snimkovna
