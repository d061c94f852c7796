// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/platform/FolderChain.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace snimkovna {

namespace {

// Walks down from the base folder one name at a time, opening each relative to its parent's
// descriptor and creating it if it is missing. At most one intermediate folder stays open between
// steps, and baseFd itself is never closed here.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// A link can fail the open with ELOOP or ENOTDIR, so the entry itself is examined to tell it from
// a file.
FolderChainResult refusal(int parentFd, const std::string& name, int error)
{
    FolderChainResult result;
    struct stat st {};
    if ((error == ELOOP || error == ENOTDIR) && fstatat(parentFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        result.status = S_ISLNK(st.st_mode) ? FolderChainResult::Status::LinkInTheWay
                                            : FolderChainResult::Status::FileInTheWay;
        return result;
    }
    result.status = FolderChainResult::Status::Failed;
    result.error = error;
    return result;
}

}  // namespace

FolderChainResult openFolderChain(int baseFd, const std::vector<std::string>& names)
{
    int parentFd = baseFd;
    for (const std::string& name : names) {
        int fd = openat(parentFd, name.c_str(), kFolderFlags);
        if (fd < 0 && errno == ENOENT) {
            // EEXIST means someone else made the name meanwhile; the second open then decides
            // whether it is a usable folder.
            if (mkdirat(parentFd, name.c_str(), 0777) != 0 && errno != EEXIST) {
                FolderChainResult result = refusal(parentFd, name, errno);
                if (parentFd != baseFd)
                    close(parentFd);
                return result;
            }
            fd = openat(parentFd, name.c_str(), kFolderFlags);
        }
        if (fd < 0) {
            FolderChainResult result = refusal(parentFd, name, errno);
            if (parentFd != baseFd)
                close(parentFd);
            return result;
        }
        if (parentFd != baseFd)
            close(parentFd);
        parentFd = fd;
    }
    FolderChainResult result;
    result.status = FolderChainResult::Status::Ok;
    // With no names the base is duplicated, so the caller can close the result without closing
    // baseFd.
    result.fd = parentFd == baseFd ? fcntl(baseFd, F_DUPFD_CLOEXEC, 0) : parentFd;
    return result;
}

}  // namespace snimkovna
