// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/RunFolders.h"

#include "archive/Catalogue.h"

#include <cerrno>
#include <fcntl.h>

namespace snimkovna {

namespace {

// Only an absolute path names a folder: a display name such as "Počítač"
// must not become a folder of that name under the current directory.
int openFolder(const std::string& pathText)
{
    if (pathText.empty() || pathText.front() != '/') {
        errno = ENOENT;
        return -1;
    }
    return ::open(pathText.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Why a folder the host gave could not be opened: the system's words for
// error, or that a name such as "Počítač" is no folder on a disk at all.
std::string whyNotOpened(const std::string& pathText, int error)
{
    if (pathText.front() != '/')
        return _("it is not a folder on a disk");
    return systemErrorText(error);
}

}  // namespace

std::string joinedPath(const std::string& folder, const std::string& name)
{
    if (name.empty())
        return folder;
    if (folder.empty() || folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

// The two folders must be real folders before anything happens: an empty or
// virtual selection must not turn into some unrelated place.
bool openSelectedFolders(ArchiveHost& host, MoveReport& report, SelectedFolders& folders)
{
    const std::string sourceText = host.sourcePathText();
    if (sourceText.empty()) {
        host.runRefused(_("No camera folder is selected."));
        report.outcome = MoveReport::Outcome::SourceMissing;
        return false;
    }
    folders.source.reset(openFolder(sourceText));
    const int sourceError = errno;
    folders.sourceText = sourceText;
    if (!folders.source) {
        const std::string why = whyNotOpened(sourceText, sourceError);
        // TRANSLATORS: the folder as given, then why it cannot be opened (the system's words: "No such file or directory").
        host.runRefused(formatted(_("The camera folder is not available: %s: %s"),
                                  host.nameAsText(host.folderAsGiven(StatusBox::Source)).c_str(), why.c_str()));
        report.outcome = MoveReport::Outcome::SourceMissing;
        return false;
    }
    const std::string archiveText = host.archivePathText();
    if (archiveText.empty()) {
        host.runRefused(_("No archive disk folder is selected."));
        report.outcome = MoveReport::Outcome::ArchiveMissing;
        return false;
    }
    folders.archive.reset(openFolder(archiveText));
    const int archiveError = errno;
    if (!folders.archive) {
        const std::string why = whyNotOpened(archiveText, archiveError);
        // TRANSLATORS: the folder as given, then why it cannot be opened (the system's words: "Not a directory").
        host.runRefused(formatted(_("The archive disk folder is not available: %s: %s"),
                                  host.nameAsText(host.folderAsGiven(StatusBox::Archive)).c_str(), why.c_str()));
        report.outcome = MoveReport::Outcome::ArchiveMissing;
        return false;
    }
    folders.sourceText = sourceText;
    folders.archiveText = archiveText;
    return true;
}

}  // namespace snimkovna
