// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/MediaKinds.h"

#include "archive/card/DirectorySearch.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace snimkovna {

namespace {

struct Extension {
    std::string_view name;  // lower case, without the dot
    MediaKind kind;
};

// Every extension of camera media, in one place. Where each comes from:
// - JPEG: .jpg from every camera and phone (DCF); .jpeg and .jpe from
//   phones, scanners and pictures copied onto a card.
// - Other stills: .heic/.heif from iPhones and Android phones, .hif from
//   Canon and Sony in HEIF mode, .avif from newer Android phones, .png
//   from phone screenshots, .tif/.tiff from older and scientific cameras,
//   .mpo from 3D cameras (Fujifilm W, Nintendo), .dng from phones in RAW
//   mode, Leica, Pentax, Ricoh and DJI drones.
// - RAW: Canon .cr2 .cr3 .crw, Nikon .nef .nrw, Sony .arw .srf .sr2,
//   Fujifilm .raf, Panasonic .rw2, Olympus/OM System .orf, Pentax .pef,
//   Samsung .srw, Sigma .x3f, Hasselblad .3fr, Phase One .iiq, Epson .erf,
//   Leica (Panasonic-made) .rwl.
// - Videos: .mov (Canon, Nikon, Fujifilm, iPhones), .mp4 (most cameras,
//   Sony XAVC S, GoPro, DJI, Android), .m4v, .mts/.m2ts (AVCHD: Sony,
//   Panasonic, Canon camcorders), .avi (older compact cameras), .mkv,
//   .3gp (older phones), .insv (Insta360).
// - Sidecars, which belong to the picture or video of their stem: .thm
//   (Canon and GoPro video thumbnails), .aae (iPhone edits), .xmp (Adobe
//   metadata written by cameras and editors), .lrv (GoPro and Insta360
//   low-resolution previews), .srt (DJI flight data), .lrf (DJI previews),
//   .wav (voice memos of Olympus, Sony and Nikon cameras).
constexpr std::array kExtensions = {
    Extension{"jpg", MediaKind::Jpeg},    Extension{"jpeg", MediaKind::Jpeg},   Extension{"jpe", MediaKind::Jpeg},
    Extension{"heic", MediaKind::Still},  Extension{"heif", MediaKind::Still},  Extension{"hif", MediaKind::Still},
    Extension{"avif", MediaKind::Still},  Extension{"png", MediaKind::Still},   Extension{"tif", MediaKind::Still},
    Extension{"tiff", MediaKind::Still},  Extension{"mpo", MediaKind::Still},   Extension{"dng", MediaKind::Still},
    Extension{"cr2", MediaKind::Raw},     Extension{"cr3", MediaKind::Raw},     Extension{"crw", MediaKind::Raw},
    Extension{"nef", MediaKind::Raw},     Extension{"nrw", MediaKind::Raw},     Extension{"arw", MediaKind::Raw},
    Extension{"srf", MediaKind::Raw},     Extension{"sr2", MediaKind::Raw},     Extension{"raf", MediaKind::Raw},
    Extension{"rw2", MediaKind::Raw},     Extension{"orf", MediaKind::Raw},     Extension{"pef", MediaKind::Raw},
    Extension{"srw", MediaKind::Raw},     Extension{"x3f", MediaKind::Raw},     Extension{"3fr", MediaKind::Raw},
    Extension{"iiq", MediaKind::Raw},     Extension{"erf", MediaKind::Raw},     Extension{"rwl", MediaKind::Raw},
    Extension{"mov", MediaKind::Video},   Extension{"mp4", MediaKind::Video},   Extension{"m4v", MediaKind::Video},
    Extension{"mts", MediaKind::Video},   Extension{"m2ts", MediaKind::Video},  Extension{"avi", MediaKind::Video},
    Extension{"mkv", MediaKind::Video},   Extension{"3gp", MediaKind::Video},   Extension{"insv", MediaKind::Video},
    Extension{"thm", MediaKind::Sidecar}, Extension{"aae", MediaKind::Sidecar}, Extension{"xmp", MediaKind::Sidecar},
    Extension{"lrv", MediaKind::Sidecar}, Extension{"srt", MediaKind::Sidecar}, Extension{"lrf", MediaKind::Sidecar},
    Extension{"wav", MediaKind::Sidecar},
};

// Which file of a group of one stem dates the group: a JPEG first, then
// another still, a RAW, a video; a sidecar never.
int groupRank(MediaKind kind)
{
    switch (kind) {
    case MediaKind::Jpeg:
        return 0;
    case MediaKind::Still:
        return 1;
    case MediaKind::Raw:
        return 2;
    case MediaKind::Video:
        return 3;
    case MediaKind::Sidecar:
    case MediaKind::None:
        break;
    }
    return 4;
}

FileRole roleOfJpegOnly(const std::string& name)
{
    FileRole role;
    role.media = isPictureOrVideo(mediaKindOf(name));
    // The design's "*.jpg", and nothing else.
    role.take = matchesPattern(name, "*.jpg") ? FileRole::Take::Yes : FileRole::Take::No;
    return role;
}

FileRole roleOfAllMedia(const std::string& name)
{
    const MediaKind kind = mediaKindOf(name);
    FileRole role;
    role.media = isPictureOrVideo(kind);
    role.groupRank = groupRank(kind);
    role.take = role.media                     ? FileRole::Take::Yes
              : kind == MediaKind::Sidecar     ? FileRole::Take::BesideItsGroup
                                               : FileRole::Take::No;
    return role;
}

}  // namespace

MediaKind mediaKindOf(const std::string& name)
{
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot + 1 == name.size())
        return MediaKind::None;
    std::string extension = name.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    for (const Extension& known : kExtensions)
        if (known.name == extension)
            return known.kind;
    return MediaKind::None;
}

bool isPictureOrVideo(MediaKind kind)
{
    return kind != MediaKind::None && kind != MediaKind::Sidecar;
}

CameraFolderRules cameraFolderRules(bool allMedia, FolderIdentity excluded)
{
    CameraFolderRules rules;
    rules.roleOf = allMedia ? roleOfAllMedia : roleOfJpegOnly;
    rules.groupsShareADay = allMedia;
    rules.videoFoldersBesideDcim = allMedia;
    rules.excluded = excluded;
    return rules;
}

}  // namespace snimkovna
