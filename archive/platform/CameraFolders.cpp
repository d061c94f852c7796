// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/platform/CameraFolders.h"

#include "archive/platform/FolderListing.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace snimkovna {

namespace {

constexpr const char* kPicturePattern = "*.jpg";
// Deep enough for every camera's layout (PRIVATE/AVCHD/BDMV/STREAM/...);
// a deeper folder is only counted as not looked at.
constexpr int kDeepestCountedFolder = 16;

char upperAscii(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool hidden(const std::string& name)
{
    return !name.empty() && name.front() == '.';
}

bool namesDcim(const std::string& name)
{
    return name.size() == 4 && upperAscii(name[0]) == 'D' && upperAscii(name[1]) == 'C'
        && upperAscii(name[2]) == 'I' && upperAscii(name[3]) == 'M';
}

std::string lastPathPart(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

unsigned char typeOfMode(mode_t mode)
{
    if (S_ISDIR(mode))
        return DT_DIR;
    if (S_ISREG(mode))
        return DT_REG;
    if (S_ISLNK(mode))
        return DT_LNK;
    return DT_UNKNOWN;  // a pipe, socket or device: neither counted nor entered
}

// The type the listing gave, or the lstat's where it gave none. An entry
// gone meanwhile is of no type.
unsigned char resolvedType(int folderFd, const UnmatchedName& entry)
{
    if (entry.type != DT_UNKNOWN)
        return entry.type;
    struct stat st {};
    if (::fstatat(folderFd, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return DT_UNKNOWN;
    return typeOfMode(st.st_mode);
}

// Every name of a folder but "." and "..", read once; false when the
// listing could not be read to its end.
bool readNames(int folderFd, std::vector<UnmatchedName>& names)
{
    const FolderListing listing = openFolderListing(folderFd);
    if (!listing)
        return false;
    bool complete = true;
    for (;;) {
        errno = 0;
        const dirent* d = ::readdir(listing.get());
        if (d == nullptr) {
            complete = errno == 0;
            break;
        }
        const std::string name = d->d_name;
        if (name != "." && name != "..")
            names.push_back({name, d->d_type});
    }
    return complete;
}

int openSubfolder(int parentFd, const std::string& name)
{
    return ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

struct FolderIdentity {
    dev_t device = 0;
    ino_t inode = 0;
};

FolderIdentity identityOf(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return {};
    return {st.st_dev, st.st_ino};
}

// A camera folder that cannot be opened breaks the listing off: pictures
// may be in it.
void openCameraFolder(CameraFolder& folder, int parentFd, const std::string& name)
{
    folder.name = name;
    folder.parentFd = parentFd;
    folder.fd.reset(openSubfolder(parentFd, name));
    if (!folder.fd) {
        folder.searchResult = errno;
        return;
    }
    const FolderIdentity identity = identityOf(folder.fd.get());
    folder.device = identity.device;
    folder.inode = identity.inode;
    struct statfs volume {};
    folder.inodeIsIdentity =
        ::fstatfs(folder.fd.get(), &volume) != 0 || static_cast<unsigned long>(volume.f_type) != FUSE_SUPER_MAGIC;
}

// Whether st is the folder that was listed, as far as its volume can tell.
bool isTheListedFolder(const CameraFolder& folder, const struct stat& st)
{
    return S_ISDIR(st.st_mode) && st.st_dev == folder.device && (!folder.inodeIsIdentity || st.st_ino == folder.inode);
}

// Once listed and counted, a camera folder under DCIM lets its descriptor
// go until its turn (openAgain).
void closeUntilItsTurn(CameraFolder& folder)
{
    if (folder.underDcim)
        folder.fd.reset();
}

class Lister {
public:
    Lister(CameraFolderListing& listing, CameraFolderUse use) : listing_(listing), use_(use) {}

    // Lists the folder as one the run takes; returns the names its pattern
    // left out.
    std::vector<UnmatchedName> take(CameraFolder& folder);

    // Counts the regular files of the names; with a card, descends into
    // the folders among them except those skipped (the run takes them).
    void countNames(int folderFd, const std::vector<UnmatchedName>& names, bool descend, int depth,
                    const std::vector<std::string>& skipped = {});

    // The chosen folder is no card and holds no picture: which of its
    // subfolders hold some.
    void findSubfoldersWithPictures(int folderFd, const std::vector<UnmatchedName>& names);

    // The non-hidden subfolders among names, in natural order.
    static std::vector<std::string> visibleFolders(int folderFd, const std::vector<UnmatchedName>& names);

    dev_t cardDevice = 0;

private:
    void countFolder(int parentFd, const std::string& name, int depth);

    CameraFolderListing& listing_;
    const CameraFolderUse use_;
};

std::vector<UnmatchedName> Lister::take(CameraFolder& folder)
{
    std::vector<UnmatchedName> unmatched;
    if (!folder.fd)
        return unmatched;  // its searchResult says why
    if (use_ == CameraFolderUse::RouteCheck) {
        std::vector<UnmatchedName> names;
        folder.searchResult = readNames(folder.fd.get(), names) ? kNoMoreFiles : EIO;
        for (UnmatchedName& entry : names) {
            if (matchesPattern(entry.name, kPicturePattern))
                ++folder.pictures;
            else
                unmatched.push_back(std::move(entry));
        }
        return unmatched;
    }
    folder.searchResult = beginSearch(folder.fd.get(), kPicturePattern, folder.search, &unmatched);
    if (folder.searchResult == 0) {
        sortSearchByDate(folder.search);
        folder.pictures = searchEntryCount(folder.search);
    }
    return unmatched;
}

void Lister::countNames(int folderFd, const std::vector<UnmatchedName>& names, bool descend, int depth,
                        const std::vector<std::string>& skipped)
{
    if (use_ == CameraFolderUse::RouteCheck)
        return;
    for (const UnmatchedName& entry : names) {
        if (hidden(entry.name))
            continue;
        const unsigned char type = resolvedType(folderFd, entry);
        if (type == DT_REG)
            ++listing_.filesNotTaken[fileKind(entry.name)];
        else if (type == DT_DIR && descend
                 && std::find(skipped.begin(), skipped.end(), entry.name) == skipped.end())
            countFolder(folderFd, entry.name, depth + 1);
    }
}

void Lister::countFolder(int parentFd, const std::string& name, int depth)
{
    if (depth > kDeepestCountedFolder) {
        listing_.countIncomplete = true;
        return;
    }
    const UniqueFd fd(openSubfolder(parentFd, name));
    if (!fd) {
        // Gone since it was listed is nothing left; anything else may be.
        if (errno != ENOENT && errno != ELOOP && errno != ENOTDIR)
            listing_.countIncomplete = true;
        return;
    }
    if (identityOf(fd.get()).device != cardDevice)
        return;  // another file system mounted inside is no part of the card
    std::vector<UnmatchedName> names;
    if (!readNames(fd.get(), names))
        listing_.countIncomplete = true;
    countNames(fd.get(), names, true, depth);
}

void Lister::findSubfoldersWithPictures(int folderFd, const std::vector<UnmatchedName>& names)
{
    for (const std::string& name : visibleFolders(folderFd, names)) {
        const UniqueFd fd(openSubfolder(folderFd, name));
        std::vector<UnmatchedName> inside;
        if (!fd || !readNames(fd.get(), inside))
            continue;  // a hint only: a folder that cannot be read is not suggested
        const auto pictures = static_cast<std::size_t>(std::count_if(
            inside.begin(), inside.end(),
            [](const UnmatchedName& entry) { return matchesPattern(entry.name, kPicturePattern); }));
        if (pictures > 0)
            listing_.subfoldersWithPictures.emplace_back(name, pictures);
    }
}

std::vector<std::string> Lister::visibleFolders(int folderFd, const std::vector<UnmatchedName>& names)
{
    std::vector<std::string> folders;
    for (const UnmatchedName& entry : names)
        if (!hidden(entry.name) && resolvedType(folderFd, entry) == DT_DIR)
            folders.push_back(entry.name);
    std::sort(folders.begin(), folders.end(), naturallyBefore);
    return folders;
}

// The card's root above a chosen DCIM folder: the folder above when it is
// the root of its file system. A descriptor for the caller to close, or -1.
int cardRootAbove(int dcimFd)
{
    UniqueFd parent(::openat(dcimFd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent)
        return -1;
    const UniqueFd grandparent(::openat(parent.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const FolderIdentity dcim = identityOf(dcimFd);
    const FolderIdentity above = identityOf(parent.get());
    const FolderIdentity further = grandparent ? identityOf(grandparent.get()) : FolderIdentity{};
    const bool root = grandparent && above.device == dcim.device
        && (above.device != further.device || above.inode == further.inode);
    return root ? parent.release() : -1;
}

}  // namespace

FolderAgain underItsName(const CameraFolder& folder)
{
    if (folder.parentFd < 0)
        return FolderAgain::Opened;
    struct stat st {};
    if (::fstatat(folder.parentFd, folder.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? FolderAgain::Gone : FolderAgain::Failed;
    return isTheListedFolder(folder, st) ? FolderAgain::Opened : FolderAgain::Renamed;
}

FolderAgain openAgain(CameraFolder& folder)
{
    if (folder.fd)
        return underItsName(folder);
    folder.fd.reset(openSubfolder(folder.parentFd, folder.name));
    if (!folder.fd) {
        if (errno == ENOENT)
            return FolderAgain::Gone;
        return errno == ENOTDIR || errno == ELOOP ? FolderAgain::Renamed : FolderAgain::Failed;
    }
    struct stat now {};
    if (::fstat(folder.fd.get(), &now) != 0 || !isTheListedFolder(folder, now)) {
        folder.fd.reset();
        return FolderAgain::Renamed;
    }
    return FolderAgain::Opened;
}

std::string fileKind(const std::string& name)
{
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return {};
    std::string kind = name.substr(dot + 1);
    std::transform(kind.begin(), kind.end(), kind.begin(), upperAscii);
    return kind;
}

bool naturallyBefore(const std::string& a, const std::string& b)
{
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            std::size_t iEnd = i;
            std::size_t jEnd = j;
            while (iEnd < a.size() && isDigit(a[iEnd]))
                ++iEnd;
            while (jEnd < b.size() && isDigit(b[jEnd]))
                ++jEnd;
            // By value: leading zeros aside, the longer run is the larger.
            std::size_t iSignificant = i;
            std::size_t jSignificant = j;
            while (iSignificant + 1 < iEnd && a[iSignificant] == '0')
                ++iSignificant;
            while (jSignificant + 1 < jEnd && b[jSignificant] == '0')
                ++jSignificant;
            const std::size_t iLength = iEnd - iSignificant;
            const std::size_t jLength = jEnd - jSignificant;
            if (iLength != jLength)
                return iLength < jLength;
            const int digits = a.compare(iSignificant, iLength, b, jSignificant, jLength);
            if (digits != 0)
                return digits < 0;
            i = iEnd;
            j = jEnd;
            continue;
        }
        const char ca = upperAscii(a[i]);
        const char cb = upperAscii(b[j]);
        if (ca != cb)
            return static_cast<unsigned char>(ca) < static_cast<unsigned char>(cb);
        ++i;
        ++j;
    }
    if (i < a.size() || j < b.size())
        return j < b.size();
    return a < b;  // equal but for case or leading zeros: any fixed order
}

CameraFolderListing listCameraFolders(int chosenFd, const std::string& chosenPath, CameraFolderUse use)
{
    CameraFolderListing listing;
    Lister lister(listing, use);
    lister.cardDevice = identityOf(chosenFd).device;

    CameraFolder& chosen = listing.folders.emplace_back();
    chosen.fd.reset(::fcntl(chosenFd, F_DUPFD_CLOEXEC, 0));
    if (!chosen.fd)
        chosen.searchResult = errno;
    std::vector<UnmatchedName> chosenNames = lister.take(chosen);

    if (namesDcim(lastPathPart(chosenPath))) {
        listing.card = true;
        const std::vector<std::string> cameraFolders = Lister::visibleFolders(chosenFd, chosenNames);
        for (const std::string& name : cameraFolders) {
            CameraFolder& folder = listing.folders.emplace_back();
            folder.path = name;
            folder.underDcim = true;
            openCameraFolder(folder, chosenFd, name);
            lister.countNames(folder.fd.get(), lister.take(folder), true, 1);
            closeUntilItsTurn(folder);
        }
        lister.countNames(chosenFd, chosenNames, true, 0, cameraFolders);
        const UniqueFd root(cardRootAbove(chosenFd));
        if (root) {
            // The rest of the card: every folder beside DCIM.
            std::vector<UnmatchedName> rootNames;
            if (!readNames(root.get(), rootNames))
                listing.countIncomplete = true;
            const FolderIdentity dcim = identityOf(chosenFd);
            std::vector<std::string> skipped;
            for (const UnmatchedName& entry : rootNames) {
                struct stat st {};
                if (::fstatat(root.get(), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0
                    && st.st_dev == dcim.device && st.st_ino == dcim.inode)
                    skipped.push_back(entry.name);
            }
            lister.countNames(root.get(), rootNames, true, 0, skipped);
        }
        return listing;
    }

    std::string dcimName;
    for (const std::string& name : Lister::visibleFolders(chosenFd, chosenNames))
        if (namesDcim(name)) {
            dcimName = name;
            break;
        }
    if (dcimName.empty()) {
        lister.countNames(chosenFd, chosenNames, false, 0);
        if (chosen.searchResult == kNoMoreFiles && chosen.pictures == 0 && use == CameraFolderUse::MoveRun)
            lister.findSubfoldersWithPictures(chosenFd, chosenNames);
        return listing;
    }

    listing.card = true;
    CameraFolder& dcim = listing.folders.emplace_back();
    dcim.path = dcimName;
    openCameraFolder(dcim, chosenFd, dcimName);
    const std::vector<UnmatchedName> dcimNames = lister.take(dcim);
    std::vector<std::string> cameraFolders;
    if (dcim.fd)
        cameraFolders = Lister::visibleFolders(dcim.fd.get(), dcimNames);
    for (const std::string& name : cameraFolders) {
        CameraFolder& folder = listing.folders.emplace_back();
        folder.path = dcimName + "/" + name;
        folder.underDcim = true;
        openCameraFolder(folder, dcim.fd.get(), name);
        lister.countNames(folder.fd.get(), lister.take(folder), true, 2);
        closeUntilItsTurn(folder);
    }
    if (dcim.fd)
        lister.countNames(dcim.fd.get(), dcimNames, true, 1, cameraFolders);
    lister.countNames(chosenFd, chosenNames, true, 0, {dcimName});
    return listing;
}

}  // namespace snimkovna
