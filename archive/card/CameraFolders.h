// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Which folders a move run takes from the chosen card folder, and what the
// card holds besides. Cameras and phones keep their pictures in numbered
// folders under DCIM (DCIM/100CANON, DCIM/101CANON, DCIM/Camera): when the
// chosen folder is a DCIM folder or holds one, the run takes the chosen
// folder's own pictures, then those of DCIM, then those of each folder one
// level under DCIM, in the natural order of their names; with the rules'
// video folders also those cameras keep beside DCIM (PRIVATE/M4ROOT/CLIP,
// PRIVATE/AVCHD/BDMV/STREAM, AVCHD/BDMV/STREAM, each folder of MP_ROOT).
// Any other folder is taken alone. Which files a folder gives is the
// core's choice (archive/MediaKinds.h), handed down as CameraFolderRules.
//
// Every folder is listed once, here, before the first picture moves: the
// pictures' snapshots come from the same reading of a folder as the count
// of the files that stay behind.

#include "archive/card/CardNames.h"
#include "archive/card/DirectorySearch.h"
#include "archive/posix/UniqueFd.h"

#include <cstddef>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace snimkovna {

struct FolderIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FolderIdentity&) const = default;
};

// What the run does with a file of a camera folder, by its name.
struct FileRole {
    enum class Take {
        No,
        Yes,
        // Only where the folder holds a file of the same stem that is
        // taken (a sidecar beside its picture or video).
        BesideItsGroup,
    };
    Take take = Take::No;
    // Among the taken files of one stem in one folder, the one of the
    // lowest rank gives every one of them its day folder.
    int groupRank = 0;
    // A picture or a video: counted as such where it stays.
    bool media = false;
};

struct CameraFolderRules {
    FileRole (*roleOf)(const std::string& name) = nullptr;
    // The files of one stem in one folder go to one day folder.
    bool groupsShareADay = false;
    // A card's video folders beside DCIM are taken too.
    bool videoFoldersBesideDcim = false;
    // A folder (the archive's) that is never taken or counted.
    FolderIdentity excluded{};
};

// Files a run leaves in one folder, of one kind.
struct FilesNotTaken {
    std::size_t count = 0;
    bool media = false;  // pictures or videos
};

// A folder the run takes pictures from.
struct CameraFolder {
    // Relative to the chosen folder, bytes as on disk: "" for the chosen
    // folder itself, "DCIM", "DCIM/100CANON".
    std::string path;
    // Open while the run lasts for the chosen folder, DCIM and the video
    // folders beside it; a camera folder under DCIM is open only while it is
    // listed, and again while its turn lasts (openAgain): a card may hold
    // more of them than a process may hold descriptors. None when it could
    // not be opened.
    UniqueFd fd;
    // Its name in its parent, the parent's descriptor (the chosen folder's
    // or DCIM's, open as long as the listing), and the identity it was
    // listed with: what opens it again, and tells it was renamed meanwhile.
    // (No parent for the folders that stay open.)
    std::string name;
    int parentFd = -1;
    dev_t device = 0;
    ino_t inode = 0;
    // FUSE gives a folder a new inode number whenever the kernel forgot it
    // (fusefat does): there only the name and the kind of entry are checked.
    bool inodeIsIdentity = true;
    // The entries it gives (see CameraFolderRules), sorted by date, as
    // beginSearch left them: open on the first entry when searchResult is 0.
    DirectoryEntry search;
    int searchResult = kNoMoreFiles;  // 0, kNoMoreFiles or an errno value
    std::size_t pictures = 0;         // how many entries it gives
    bool underDcim = false;           // one level under DCIM (not the chosen folder, not DCIM)
    bool besideDcim = false;          // a camera's video folder beside DCIM
};

// A folder whose files are not all counted, with the errno why.
struct UncountedFolder {
    std::string folder;
    int error = 0;
};

struct CameraFolderListing {
    // The chosen folder is a card's root (it holds DCIM) or its DCIM.
    bool card = false;
    // In the order the run takes them, the chosen folder first. (A deque:
    // an open folder is not copied or moved.)
    std::deque<CameraFolder> folders;
    // Regular files the run does not take, by folder (relative to the
    // chosen one, ".." for a card's root above a chosen DCIM) and kind (see
    // fileKind): on a card every one from the card's root down, otherwise
    // those of the chosen folder and its subfolders. Hidden and system
    // entries (names starting with a dot, "System Volume Information") and
    // the excluded folder are not counted.
    std::map<std::pair<std::string, std::string>, FilesNotTaken> filesNotTaken;
    // Some folder of the card could not be listed, or lay deeper than the
    // count goes: more may stay there.
    bool countIncomplete = false;
    // Of those, the ones the system refused or failed to open or read
    // (relative to the chosen folder, as in filesNotTaken), with the errno
    // why; never one that was gone by then.
    std::vector<UncountedFolder> uncountedFolders;
    // Only for a chosen folder that is no card and holds no "*.jpg" at
    // all: its subfolders (one level down) that hold some, with how many,
    // in the natural order of their names.
    std::vector<std::pair<std::string, std::size_t>> subfoldersWithPictures;
};

enum class CameraFolderUse {
    MoveRun,     // snapshots with each picture's lstat
    RouteCheck,  // only the folders and how many files each gives
};

// What a camera folder's name leads to now.
enum class FolderAgain {
    Opened,    // the very folder listed (open in fd, for openAgain)
    Gone,      // nothing: it was removed, renamed or moved away, or its card went
    Renamed,   // another folder: the listed one was renamed or replaced
    Failed,    // it could not be looked at (errno says why)
};

// Opens folder again for its turn, by its name in its parent, and checks it
// is the folder that was listed. The folders that stay open are just
// checked.
FolderAgain openAgain(CameraFolder& folder);

// Whether the folder's name still leads to the folder that was listed (a
// folder without a parent here always does): Opened.
FolderAgain underItsName(const CameraFolder& folder);

// Lists the chosen folder (chosenFd, kept open by the caller; chosenPath is
// its path text, whose last part says whether it is a DCIM folder). For
// RouteCheck no folder has a search, only its count of pictures. A name
// starting with a dot is never taken.
//
// With DCIM chosen, "the card" is the folder above it when that is the root
// of its file system (a card's DCIM sits at its root); otherwise DCIM and
// what is below it. Nothing below a folder of another file system, a
// symbolic link or a name starting with a dot is looked at.
//
// With warming given (MoveRun only), the pictures looked up are read into
// the page cache while the rest of their folder is (see PageCacheWarming.h).
CameraFolderListing listCameraFolders(int chosenFd, const std::string& chosenPath, CameraFolderUse use,
                                      const CameraFolderRules& rules, PageCacheWarming* warming = nullptr);

// The identity of an open folder; none where fstat fails.
FolderIdentity identityOf(int fd);

}  // namespace snimkovna
