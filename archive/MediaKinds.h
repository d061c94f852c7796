// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a camera or a phone writes, told by a file's extension: the still
// pictures, the videos, and the sidecars that belong to one of them. The
// move run takes "*.jpg" alone, or with "all media" every picture and
// video and their sidecars; what it leaves on a card is counted as
// pictures and videos, or as the camera's housekeeping.

#include "archive/card/CameraFolders.h"

#include <string>

namespace snimkovna {

enum class MediaKind {
    None,     // the camera's housekeeping, or anything else
    Jpeg,     // .jpg and its other spellings
    Still,    // another still picture: HEIF, PNG, TIFF, MPO, DNG
    Raw,      // a maker's RAW format
    Video,
    Sidecar,  // belongs to a picture or a video of the same stem
};

// By the name's extension, in any ASCII letter case.
MediaKind mediaKindOf(const std::string& name);

// A still picture or a video (not a sidecar, not housekeeping).
bool isPictureOrVideo(MediaKind kind);

// What a run takes from a camera folder and how it counts the rest: "*.jpg"
// alone, or every picture and video with their sidecars, pairs dated by
// their picture, and the video folders cameras keep beside DCIM.
// excluded is the archive folder, never taken or counted as the card's.
CameraFolderRules cameraFolderRules(bool allMedia, FolderIdentity excluded = {});

}  // namespace snimkovna
