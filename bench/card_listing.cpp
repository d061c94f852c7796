// SPDX-License-Identifier: GPL-3.0-or-later
// How long the move run takes to list its source before the first picture
// moves, alone, without moving anything:
//
//   snimkovna-bench-card-listing folder PATH   one folder, as a run of any other folder lists it
//   snimkovna-bench-card-listing card PATH     a card's root: every camera folder and the count of what stays
//   snimkovna-bench-card-listing folders PATH  each folder under PATH as one folder, one after another
//
// Prints the seconds taken and the pictures found, on one line.

#include "archive/MediaKinds.h"
#include "archive/card/CameraFolders.h"
#include "archive/card/DirectorySearch.h"
#include "archive/posix/FolderListing.h"
#include "archive/posix/UniqueFd.h"

#include <chrono>
#include <dirent.h>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>

using namespace snimkovna;

int main(int argc, char** argv)
{
    const std::string mode = argc == 3 ? argv[1] : "";
    if (mode != "folder" && mode != "card" && mode != "folders") {
        std::fprintf(stderr, "usage: %s folder|card|folders PATH\n", argv[0]);
        return 2;
    }
    const std::string path = argv[2];
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) {
        std::perror(argv[2]);
        return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    std::size_t pictures = 0;
    const auto listOneFolder = [](int folderFd) {
        DirectoryEntry entry;
        std::size_t found = 0;
        if (beginSearch(folderFd, "*.jpg", entry) == 0) {
            sortSearchByDate(entry);
            found = searchEntryCount(entry);
        }
        endSearch(entry);
        return found;
    };
    if (mode == "folder") {
        pictures = listOneFolder(fd.get());
    } else if (mode == "folders") {
        const FolderListing dir = openFolderListing(fd.get());
        for (const dirent* d; dir && (d = ::readdir(dir.get())) != nullptr;) {
            if (d->d_name[0] == '.')
                continue;
            const UniqueFd sub(::openat(fd.get(), d->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (sub)
                pictures += listOneFolder(sub.get());
        }
    } else {
        const CameraFolderListing listing = listCameraFolders(fd.get(), path, CameraFolderUse::MoveRun, cameraFolderRules(false));
        for (const CameraFolder& folder : listing.folders)
            pictures += folder.pictures;
    }
    const std::chrono::duration<double> taken = std::chrono::steady_clock::now() - start;
    std::printf("%.6f %zu\n", taken.count(), pictures);
    return 0;
}
