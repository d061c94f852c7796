// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/copy/MadeFolders.h"

#include "archive/posix/UniqueFd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace snimkovna {

void MadeFolders::add(std::vector<std::string> names, FolderId folder)
{
    // An empty list would stand for the base folder itself, and removeEmpty calls back() on every
    // list.
    if (!names.empty())
        made_.push_back({std::move(names), folder});
}

void MadeFolders::removeEmpty(int baseFd)
{
    // Newest first: 2024/05/17 has to go before rmdir can succeed on 2024/05.
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
        // A duplicate, since each reset below closes what parent held, and baseFd stays the
        // caller's.
        UniqueFd parent(::fcntl(baseFd, F_DUPFD_CLOEXEC, 0));
        // Stops one name short: of 2024, 05, 17 it opens the first two, leaving 17 to unlinkat.
        for (std::size_t i = 0; parent && i + 1 < it->names.size(); ++i)
            parent.reset(::openat(parent.get(), it->names[i].c_str(),
                                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!parent)
            continue;
        const char* name = it->names.back().c_str();
        struct stat st {};
        if (::fstatat(parent.get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)
            || !(FolderId{st.st_dev, st.st_ino} == it->folder))
            continue;
        ::unlinkat(parent.get(), name, AT_REMOVEDIR);  // fails, as it should, on a folder that holds anything
    }
    made_.clear();
}

}  // namespace snimkovna
