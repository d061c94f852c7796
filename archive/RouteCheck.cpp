// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/RouteCheck.h"

#include "archive/Catalogue.h"
#include "archive/MediaKinds.h"
#include "archive/card/CameraFolders.h"
#include "archive/base/CancelRequest.h"
#include "archive/posix/UniqueFd.h"

#include <fcntl.h>
#include <algorithm>
#include <map>
#include <vector>

namespace snimkovna {

namespace {

UniqueFd openAbsoluteFolder(const std::string& path)
{
    if (path.empty() || path.front() != '/')
        return UniqueFd();
    return UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// For a card: which camera folders a move would take, and how many
// pictures each holds (files, for the video folders beside DCIM).
std::string cameraFolderLines(ArchiveHost& host, const CameraFolderListing& listing)
{
    if (!listing.card)
        return {};
    std::string text = "\n";
    text += _("The pictures will be taken from these card folders:");
    for (const CameraFolder& folder : listing.folders) {
        const bool readable = folder.searchResult == kNoMoreFiles;
        // The chosen folder and DCIM are named only when they hold pictures
        // of their own; every camera folder under DCIM, and every video
        // folder, is named.
        if (readable && folder.pictures == 0 && !folder.underDcim && !folder.besideDcim)
            continue;
        text += '\n';
        text += folder.path.empty() ? std::string(_("the chosen folder")) : host.nameAsText(folder.path);
        text += ": ";
        if (!readable)
            text += _("cannot be read");
        else if (folder.besideDcim)
            text += formatted(P_("%zu file", "%zu files", folder.pictures), folder.pictures);
        else
            text += picturesText(folder.pictures);
    }
    return text;
}

// Said before a run that will leave pictures or videos behind, with how
// many of each kind.
std::string mediaLeftLine(ArchiveHost& host, const CameraFolderListing& listing)
{
    std::map<std::string, std::size_t> byKind;
    for (const auto& [where, files] : listing.filesNotTaken)
        if (files.media)
            byKind[where.second] += files.count;
    if (byKind.empty())
        return {};
    std::vector<std::pair<std::string, std::size_t>> kinds(byKind.begin(), byKind.end());
    std::stable_sort(kinds.begin(), kinds.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::string list;
    for (const auto& [kind, count] : kinds) {
        if (!list.empty())
            list += ", ";
        list += countedText(count, host.nameAsText(kind).c_str());
    }
    std::string text = "\n";
    // TRANSLATORS: %s lists the kinds with their counts, "3× NEF, 1× MP4".
    text += formatted(_("Do not format the card after this move: pictures or videos will stay on it (%s)."),
                      list.c_str());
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

void runRouteCheck(ArchiveHost& host, const RunOptions& options)
{
    const std::string source = host.sourcePathText();
    const std::string archive = host.archivePathText();
    std::string text = routeText(source, archive);
    const UniqueFd chosen = openAbsoluteFolder(source);
    if (chosen) {
        const UniqueFd archiveFolder = openAbsoluteFolder(archive);
        const CameraFolderListing listing = listCameraFolders(
            chosen.get(), source, CameraFolderUse::RouteCheck,
            cameraFolderRules(options.allMedia, archiveFolder ? identityOf(archiveFolder.get()) : FolderIdentity{}));
        if (options.allMedia)
            text += std::string("\n") + _("JPEG, RAW, HEIC and video files will be moved.");
        text += cameraFolderLines(host, listing);
        text += mediaLeftLine(host, listing);
    }
    // Stopped while the card did not answer: the user wants no answer now.
    if (cancelRequested())
        return;
    host.showNotice(text);
}

}  // namespace snimkovna
