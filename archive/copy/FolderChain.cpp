// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/copy/FolderChain.h"

#include "archive/copy/MadeFolders.h"
#include "archive/posix/UniqueFd.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include <utility>

namespace snimkovna {

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr std::size_t kMostRemembered = 64;
// Threads that fsync folders at once: a batch's day, month and year folders
// are a few dozen at most, and each thread only waits on the disk.
constexpr std::size_t kMostSyncingAtOnce = 8;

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

void NewFolderParents::add(int parentFd)
{
    // Known by identity, so that a month folder that gets thirty new days is
    // synced once per picture that relies on it, not thirty times.
    struct stat st {};
    const bool known = fstat(parentFd, &st) == 0;
    if (known)
        for (const Folder& folder : folders_)
            if (folder.known && folder.device == st.st_dev && folder.inode == st.st_ino)
                return;
    // A run within one volume deletes nothing and so never asks for the
    // sync: keep the number of open folders small all the same. A failure
    // is not lost here: the folder is among the failures.
    if (folders_.size() >= kMostRemembered)
        sync();
    const int fd = fcntl(parentFd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        if (fsync(parentFd) != 0) {
            lostTrack_ = errno;
            failed({UniqueFd(), known, st.st_dev, st.st_ino});
        }
        return;
    }
    folders_.push_back({UniqueFd(fd), known, st.st_dev, st.st_ino});
}

std::vector<int> fsyncTogether(const std::vector<int>& fds, bool inOneOrder)
{
    std::vector<int> errors(fds.size(), 0);
    std::atomic<std::size_t> next{0};
    const auto syncSome = [&] {
        for (std::size_t i = next++; i < fds.size(); i = next++)
            errors[i] = fsync(fds[i]) != 0 ? errno : 0;
    };
    std::vector<std::thread> helpers;
    if (!inOneOrder) {
        const std::size_t wanted = std::min(fds.size(), kMostSyncingAtOnce);
        try {
            while (helpers.size() + 1 < wanted)
                helpers.emplace_back(syncSome);
        } catch (const std::system_error&) {
            // Fewer threads, or none: the folders left are synced here.
        }
    }
    syncSome();
    for (std::thread& helper : helpers)
        helper.join();
    return errors;
}

int NewFolderParents::sync(const std::vector<int>& alongWith, std::vector<int>* alongWithErrors)
{
    std::vector<int> fds = alongWith;
    // A folder that could not even be remembered cannot be made durable:
    // no picture may rely on it for the rest of the run.
    if (lostTrack_ == 0)
        for (const Folder& folder : folders_)
            fds.push_back(folder.fd.get());
    std::vector<int> errors = fsyncTogether(fds, inOneOrder_);
    errors.resize(alongWith.size() + folders_.size(), 0);  // (none where the parents were not synced)
    if (alongWithErrors != nullptr)
        alongWithErrors->assign(errors.begin(), errors.begin() + static_cast<long>(alongWith.size()));
    if (lostTrack_ != 0)
        return lostTrack_;
    int firstError = 0;
    for (std::size_t i = 0; i < folders_.size(); ++i) {
        const int error = errors[alongWith.size() + i];
        if (error != 0) {
            if (firstError == 0)
                firstError = error;
            failed(folders_[i]);
        }
    }
    folders_.clear();
    return firstError;
}

void NewFolderParents::failed(const Folder& folder)
{
    if (folder.known)
        failures_.add(FolderId{folder.device, folder.inode});
    else
        failures_.addUnknown();
}

FolderChainResult openFolderChain(int baseFd, const std::vector<std::string>& names, NewFolderParents* newParents,
                                  MadeFolders* madeFolders)
{
    // Which folders a picture's way passes through, so that a folder whose
    // fsync failed can be recognised under any of its names.
    FolderChainResult result;
    struct stat st {};
    if (fstat(baseFd, &st) != 0) {
        result.error = errno;
        return result;
    }
    result.folders.push_back(FolderId{st.st_dev, st.st_ino});
    UniqueFd reached;  // the deepest folder of the chain opened so far
    const auto parentFd = [&] { return reached ? reached.get() : baseFd; };
    for (std::size_t level = 0; level < names.size(); ++level) {
        const std::string& name = names[level];
        bool madeHere = false;
        UniqueFd folder(openat(parentFd(), name.c_str(), kFolderFlags));
        if (!folder && errno == ENOENT) {
            if (mkdirat(parentFd(), name.c_str(), 0777) == 0)
                madeHere = true;
            else if (errno != EEXIST)
                return refusal(parentFd(), name, errno);
            // One made by someone else a moment ago is just as new.
            if (newParents != nullptr)
                newParents->add(parentFd());
            folder.reset(openat(parentFd(), name.c_str(), kFolderFlags));
        }
        if (!folder)
            return refusal(parentFd(), name, errno);
        reached = std::move(folder);
        if (fstat(reached.get(), &st) != 0) {
            result.error = errno;
            result.folders.clear();
            return result;
        }
        result.folders.push_back(FolderId{st.st_dev, st.st_ino});
        if (madeHere && madeFolders != nullptr)
            madeFolders->add(std::vector<std::string>(names.begin(), names.begin() + static_cast<long>(level) + 1),
                             result.folders.back());
    }
    result.status = FolderChainResult::Status::Ok;
    result.fd = reached ? std::move(reached) : UniqueFd(fcntl(baseFd, F_DUPFD_CLOEXEC, 0));
    return result;
}

}  // namespace snimkovna
