// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/RouteCheck.h"

#include "archive/Catalogue.h"
#include "archive/MoveRun.h"
#include "archive/platform/CameraFolders.h"
#include "archive/platform/CancelRequest.h"
#include "archive/platform/UniqueFd.h"

#include <fcntl.h>

namespace snimkovna {

namespace {

// For a card: which camera folders a move would take, and how many
// pictures each holds. Empty for any other folder.
std::string cameraFolderLines(ArchiveHost& host, const std::string& source)
{
    if (source.empty() || source.front() != '/')
        return {};
    const UniqueFd chosen(::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!chosen)
        return {};
    const CameraFolderListing listing = listCameraFolders(chosen.get(), source, CameraFolderUse::RouteCheck);
    if (!listing.card)
        return {};
    std::string text = "\n";
    text += _("The pictures will be taken from these card folders:");
    for (const CameraFolder& folder : listing.folders) {
        const bool readable = folder.searchResult == kNoMoreFiles;
        // The chosen folder and DCIM are named only when they hold pictures
        // of their own; every camera folder under DCIM is named.
        if (readable && folder.pictures == 0 && !folder.underDcim)
            continue;
        text += '\n';
        text += folder.path.empty() ? std::string(_("the chosen folder")) : host.nameAsText(folder.path);
        text += ": ";
        text += readable ? picturesText(folder.pictures) : std::string(_("cannot be read"));
    }
    return text;
}

}  // namespace

std::string routeText(const std::string& sourcePathText, const std::string& archivePathText)
{
    std::string text;
    text.reserve(sourcePathText.size() + archivePathText.size() + 12);
    text += '"';
    text += sourcePathText;
    text += "/\" -->> \"";
    text += archivePathText;
    text += "/\"";
    return text;
}

void runRouteCheck(ArchiveHost& host)
{
    const std::string source = host.sourcePathText();
    const std::string archive = host.archivePathText();
    const std::string text = routeText(source, archive) + cameraFolderLines(host, source);
    // Stopped while the card did not answer: the user wants no answer now.
    if (cancelRequested())
        return;
    host.showNotice(text);
}

}  // namespace snimkovna
