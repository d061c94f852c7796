// SPDX-License-Identifier: GPL-3.0-or-later
// Contents: hidden temporary names (made, read, cleared when their run is
// gone); whether a day folder's file system publishes them without
// replacing.

#include "archive/copy/TemporaryCopy.h"

#include "archive/posix/FileIo.h"
#include "archive/posix/FolderListing.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

namespace snimkovna {

namespace {

constexpr std::string_view kTempPrefix = ".snimkovna-";

constexpr std::string_view kTempSuffix = ".part";

bool isDecimal(std::string_view digits, std::size_t mostDigits)
{
    if (digits.empty() || digits.size() > mostDigits || digits[0] == '0')
        return false;
    for (char c : digits)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// The process that made a hidden temporary name of ours, exactly
// ".snimkovna-PID-N.part"; 0 for any other name.
pid_t temporaryNameOwner(std::string_view name)
{
    if (name.size() <= kTempPrefix.size() + kTempSuffix.size() || name.substr(0, kTempPrefix.size()) != kTempPrefix
        || name.substr(name.size() - kTempSuffix.size()) != kTempSuffix)
        return 0;
    const std::string_view middle =
        name.substr(kTempPrefix.size(), name.size() - kTempPrefix.size() - kTempSuffix.size());
    const std::size_t dash = middle.find('-');
    if (dash == std::string_view::npos || !isDecimal(middle.substr(0, dash), 10)
        || !isDecimal(middle.substr(dash + 1), 20))
        return 0;
    const long long pid = std::stoll(std::string(middle.substr(0, dash)));
    return pid <= INT_MAX ? static_cast<pid_t>(pid) : 0;
}

// A run that was cut short leaves its hidden temporary copy behind. Only
// names of our own pattern whose process is gone are taken away: a live
// process, ours or another run's, may still be writing its copy.
void removeStaleTemporaries(int dayFd)
{
    const FolderListing dir = openFolderListing(dayFd);
    if (!dir)
        return;
    while (const struct dirent* entry = ::readdir(dir.get())) {
        const pid_t owner = temporaryNameOwner(entry->d_name);
        if (owner <= 0 || owner == ::getpid() || ::kill(owner, 0) == 0 || errno != ESRCH)
            continue;
        struct stat st {};
        if (::fstatat(dayFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            ::unlinkat(dayFd, entry->d_name, 0);
    }
}

}  // namespace

std::string EntryMover::nextTempName()
{
    return std::string(kTempPrefix) + std::to_string(::getpid()) + "-" + std::to_string(++tempCounter_)
         + std::string(kTempSuffix);
}

// Before the first copy into a day folder through a hidden name: clear away
// what a cut-short run left there, and find out whether the file system can
// publish without replacing, so that no picture is copied in vain.
bool EntryMover::canPublishUnderTemporaryName(int dayFd, const struct stat& dayStat)
{
    const std::pair<dev_t, ino_t> folder{dayStat.st_dev, dayStat.st_ino};
    if (namedTempFolder_ == folder)
        return namedTempPublishes_;
    namedTempFolder_ = folder;
    namedTempPublishes_ = true;  // unless the trial says otherwise
    removeStaleTemporaries(dayFd);

    // The trial moves an empty file of our own between two of our names the
    // way a copy would be published. Faults other than a missing operation
    // decide nothing: the copy will meet them itself.
    const std::string from = nextTempName();
    UniqueFd trial(::openat(dayFd, from.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!trial)
        return true;
    trial.reset();
    const std::string to = nextTempName();
    if (::renameat2(dayFd, from.c_str(), dayFd, to.c_str(), RENAME_NOREPLACE) == 0) {
        ::unlinkat(dayFd, to.c_str(), 0);
        return true;
    }
    if (noSuchOperation(errno)) {
        if (::linkat(dayFd, from.c_str(), dayFd, to.c_str(), 0) == 0)
            ::unlinkat(dayFd, to.c_str(), 0);
        else if (noHardLinks(errno))
            namedTempPublishes_ = false;
    }
    ::unlinkat(dayFd, from.c_str(), 0);
    return namedTempPublishes_;
}

}  // namespace snimkovna
