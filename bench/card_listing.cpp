// SPDX-License-Identifier: GPL-3.0-or-later
// How long the move run takes to list its source before the first picture
// moves, alone, without moving anything:
//
//   snimkovna-bench-card-listing folder PATH   one folder, as a run of any other folder lists it
//   snimkovna-bench-card-listing card PATH     a card's root: every camera folder and the count of what stays
//
// Prints the seconds taken and the pictures found, on one line.

#include "archive/platform/CameraFolders.h"
#include "archive/platform/DirectorySearch.h"
#include "archive/platform/UniqueFd.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>

using namespace snimkovna;

int main(int argc, char** argv)
{
    if (argc != 3 || (std::strcmp(argv[1], "folder") != 0 && std::strcmp(argv[1], "card") != 0)) {
        std::fprintf(stderr, "usage: %s folder|card PATH\n", argv[0]);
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
    if (std::strcmp(argv[1], "folder") == 0) {
        DirectoryEntry entry;
        if (beginSearch(fd.get(), "*.jpg", kEveryEntry, entry) == 0) {
            sortSearchByDate(entry);
            pictures = searchEntryCount(entry);
        }
        endSearch(entry);
    } else {
        const CameraFolderListing listing = listCameraFolders(fd.get(), path, CameraFolderUse::MoveRun);
        for (const CameraFolder& folder : listing.folders)
            pictures += folder.pictures;
    }
    const std::chrono::duration<double> taken = std::chrono::steady_clock::now() - start;
    std::printf("%.6f %zu\n", taken.count(), pictures);
    return 0;
}
