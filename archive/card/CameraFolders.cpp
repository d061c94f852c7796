// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/card/CameraFolders.h"

#include "archive/card/CameraFolderOpening.h"
#include "archive/card/CardNames.h"
#include "archive/card/FolderNames.h"

#include <algorithm>
#include <cerrno>
#include <set>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace snimkovna {

namespace {

// Deep enough for every camera's layout (PRIVATE/AVCHD/BDMV/STREAM/...);
// a deeper folder is only counted as not looked at.
constexpr int kDeepestCountedFolder = 16;

std::string lastPathPart(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string joined(const std::string& folder, const std::string& name)
{
    return folder.empty() ? name : folder + "/" + name;
}

// The names of one folder's listing the rules take: never a hidden one;
// a sidecar only beside a taken file of its stem.
std::vector<bool> chosenNames(const std::vector<UnmatchedName>& names, const CameraFolderRules& rules)
{
    std::vector<bool> taken(names.size(), false);
    std::vector<FileRole::Take> takes(names.size(), FileRole::Take::No);
    std::set<std::string> takenStems;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (hiddenOrSystem(names[i].name))
            continue;
        takes[i] = rules.roleOf(names[i].name).take;
        if (takes[i] == FileRole::Take::Yes) {
            taken[i] = true;
            takenStems.insert(stemKey(names[i].name));
        }
    }
    for (std::size_t i = 0; i < names.size(); ++i)
        if (takes[i] == FileRole::Take::BesideItsGroup && takenStems.count(stemKey(names[i].name)) > 0)
            taken[i] = true;
    return taken;
}

class Lister {
public:
    Lister(CameraFolderListing& listing, CameraFolderUse use, const CameraFolderRules& rules,
           PageCacheWarming* warming)
        : listing_(listing), use_(use), rules_(rules), warming_(warming)
    {
    }

    // Lists the folder as one the run takes; returns the names its rules
    // left out.
    std::vector<UnmatchedName> take(CameraFolder& folder);

    // Counts the regular files among names, a folder's listing at path,
    // and descends into its subfolders, except those taken or excluded
    // (by their identity in skipped).
    void countNames(int folderFd, const std::string& path, const std::vector<UnmatchedName>& names, int depth);

    // The folder at path (relative to the chosen one) could not be opened
    // or read to its end, for error: more may stay in it.
    void noteUncounted(const std::string& path, int error)
    {
        listing_.countIncomplete = true;
        listing_.uncountedFolders.push_back({path, error});
    }

    // The chosen folder is no card and holds no picture: which of its
    // subfolders hold some.
    void findSubfoldersWithPictures(int folderFd, const std::vector<UnmatchedName>& names);

    // The visible subfolders among names, in natural order; never the
    // excluded folder.
    std::vector<std::string> visibleFolders(int folderFd, const std::vector<UnmatchedName>& names) const;

    // How many of names the rules take.
    std::size_t takenAmong(const std::vector<UnmatchedName>& names) const;

    dev_t cardDevice = 0;
    std::vector<FolderIdentity> skipped;
    std::vector<std::string> skippedPaths;  // relative to the chosen folder

private:
    void countFolder(int parentFd, const std::string& path, const std::string& name, int depth);

    CameraFolderListing& listing_;
    const CameraFolderUse use_;
    const CameraFolderRules& rules_;
    PageCacheWarming* const warming_;
};

std::vector<UnmatchedName> Lister::take(CameraFolder& folder)
{
    std::vector<UnmatchedName> unmatched;
    if (!folder.fd)
        return unmatched;  // its searchResult says why
    if (use_ == CameraFolderUse::RouteCheck) {
        std::vector<UnmatchedName> names;
        folder.searchResult = readNames(folder.fd.get(), names) == 0 ? kNoMoreFiles : EIO;
        const std::vector<bool> taken = chosenNames(names, rules_);
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (taken[i])
                ++folder.pictures;
            else
                unmatched.push_back(std::move(names[i]));
        }
        return unmatched;
    }
    const CameraFolderRules& rules = rules_;
    folder.searchResult = beginSearch(
        folder.fd.get(), [&rules](const std::vector<UnmatchedName>& names) { return chosenNames(names, rules); },
        folder.search, &unmatched, warming_);
    if (folder.searchResult == 0) {
        if (rules_.groupsShareADay)
            dateByGroup(folder.search, [&rules](const std::string& name) {
                return EntryGroup{stemKey(name), rules.roleOf(name).groupRank};
            });
        sortSearchByDate(folder.search);
        folder.pictures = searchEntryCount(folder.search);
    }
    return unmatched;
}

void Lister::countNames(int folderFd, const std::string& path, const std::vector<UnmatchedName>& names, int depth)
{
    for (const UnmatchedName& entry : names) {
        if (hiddenOrSystem(entry.name))
            continue;
        const unsigned char type = resolvedType(folderFd, entry);
        if (type == DT_REG) {
            FilesNotTaken& files = listing_.filesNotTaken[{path, fileKind(entry.name)}];
            ++files.count;
            files.media = rules_.roleOf(entry.name).media;
        } else if (type == DT_DIR) {
            countFolder(folderFd, path, entry.name, depth + 1);
        }
    }
}

void Lister::countFolder(int parentFd, const std::string& path, const std::string& name, int depth)
{
    if (depth > kDeepestCountedFolder) {
        listing_.countIncomplete = true;
        return;
    }
    // A folder the run takes is told by its path before it is opened: one
    // that cannot be opened is named among the unread camera folders.
    const std::string inside = joined(path, name);
    if (std::find(skippedPaths.begin(), skippedPaths.end(), inside) != skippedPaths.end())
        return;
    const UniqueFd fd(openSubfolder(parentFd, name));
    if (!fd) {
        // Gone since it was listed is nothing left; anything else may be.
        if (errno != ENOENT && errno != ELOOP && errno != ENOTDIR)
            noteUncounted(inside, errno);
        return;
    }
    const FolderIdentity identity = identityOf(fd.get());
    if (identity.device != cardDevice)
        return;  // another file system mounted inside is no part of the card
    if (std::find(skipped.begin(), skipped.end(), identity) != skipped.end())
        return;  // taken by the run, or the archive folder
    std::vector<UnmatchedName> names;
    if (const int error = readNames(fd.get(), names); error != 0)
        noteUncounted(inside, error);
    countNames(fd.get(), inside, names, depth);
}

std::size_t Lister::takenAmong(const std::vector<UnmatchedName>& names) const
{
    const std::vector<bool> taken = chosenNames(names, rules_);
    return static_cast<std::size_t>(std::count(taken.begin(), taken.end(), true));
}

void Lister::findSubfoldersWithPictures(int folderFd, const std::vector<UnmatchedName>& names)
{
    for (const std::string& name : visibleFolders(folderFd, names)) {
        const UniqueFd fd(openSubfolder(folderFd, name));
        std::vector<UnmatchedName> inside;
        if (!fd || readNames(fd.get(), inside) != 0)
            continue;  // a hint only: a folder that cannot be read is not suggested
        const std::size_t pictures = takenAmong(inside);
        if (pictures > 0)
            listing_.subfoldersWithPictures.emplace_back(name, pictures);
    }
}

std::vector<std::string> Lister::visibleFolders(int folderFd, const std::vector<UnmatchedName>& names) const
{
    std::vector<std::string> folders;
    for (const UnmatchedName& entry : names) {
        if (hiddenOrSystem(entry.name) || resolvedType(folderFd, entry) != DT_DIR)
            continue;
        if (rules_.excluded.device != 0 || rules_.excluded.inode != 0) {
            struct stat st {};
            if (::fstatat(folderFd, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0
                && FolderIdentity{st.st_dev, st.st_ino} == rules_.excluded)
                continue;
        }
        folders.push_back(entry.name);
    }
    std::sort(folders.begin(), folders.end(), naturallyBefore);
    return folders;
}

// The subfolder of parentFd whose name is name in any ASCII letter case,
// as the listing spells it; "" where there is none.
std::string subfolderNamed(int parentFd, const std::string& name)
{
    std::vector<UnmatchedName> names;
    readNames(parentFd, names);
    for (const UnmatchedName& entry : names)
        if (sameIgnoringCase(entry.name, name) && resolvedType(parentFd, entry) == DT_DIR)
            return entry.name;
    return {};
}

// The folders cameras keep their videos in beside DCIM, below the card's
// root: Sony's XAVC S (PRIVATE/M4ROOT/CLIP), AVCHD under PRIVATE (Sony)
// or at the root (Panasonic, Canon), and the folders of MP_ROOT (Sony's
// older MPEG-4). Paths below the root, as the card spells them.
std::vector<std::string> videoFoldersBesideDcim(int rootFd, const Lister& lister)
{
    static const std::vector<std::vector<std::string>> kVideoFolders = {
        {"PRIVATE", "M4ROOT", "CLIP"},
        {"PRIVATE", "AVCHD", "BDMV", "STREAM"},
        {"AVCHD", "BDMV", "STREAM"},
    };
    std::vector<std::string> found;
    for (const std::vector<std::string>& parts : kVideoFolders) {
        UniqueFd at(::fcntl(rootFd, F_DUPFD_CLOEXEC, 0));
        std::string path;
        for (const std::string& part : parts) {
            const std::string spelled = at ? subfolderNamed(at.get(), part) : std::string();
            if (spelled.empty()) {
                path.clear();
                break;
            }
            at.reset(openSubfolder(at.get(), spelled));
            path = joined(path, spelled);
        }
        if (!path.empty() && at)
            found.push_back(path);
    }
    const std::string mpRoot = subfolderNamed(rootFd, "MP_ROOT");
    if (!mpRoot.empty()) {
        const UniqueFd fd(openSubfolder(rootFd, mpRoot));
        std::vector<UnmatchedName> names;
        if (fd && readNames(fd.get(), names) == 0)
            for (const std::string& name : lister.visibleFolders(fd.get(), names))
                found.push_back(mpRoot + "/" + name);
    }
    return found;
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

CameraFolderListing listCameraFolders(int chosenFd, const std::string& chosenPath, CameraFolderUse use,
                                      const CameraFolderRules& rules, PageCacheWarming* warming)
{
    CameraFolderListing listing;
    Lister lister(listing, use, rules, warming);
    lister.cardDevice = identityOf(chosenFd).device;
    // What the chosen folder and DCIM left out, counted once every folder
    // the run takes is known.
    std::vector<std::vector<UnmatchedName>> leftOut;

    CameraFolder& chosen = listing.folders.emplace_back();
    chosen.fd.reset(::fcntl(chosenFd, F_DUPFD_CLOEXEC, 0));
    if (!chosen.fd)
        chosen.searchResult = errno;
    leftOut.push_back(lister.take(chosen));
    const std::vector<UnmatchedName> chosenNames = leftOut.front();

    // The DCIM folder (its descriptor and path) and the card's root above
    // it, where there is a card.
    int dcimFd = -1;
    std::string dcimPath;
    UniqueFd rootAbove;
    int rootFd = -1;
    std::string rootPath;
    if (namesDcim(lastPathPart(chosenPath))) {
        listing.card = true;
        dcimFd = chosenFd;
        rootAbove.reset(cardRootAbove(chosenFd));
        rootFd = rootAbove.get();
        rootPath = "..";
    } else {
        for (const std::string& name : lister.visibleFolders(chosenFd, chosenNames))
            if (namesDcim(name)) {
                dcimPath = name;
                break;
            }
        if (!dcimPath.empty()) {
            listing.card = true;
            rootFd = chosenFd;
            CameraFolder& dcim = listing.folders.emplace_back();
            dcim.path = dcimPath;
            openCameraFolder(dcim, chosenFd, dcimPath);
            leftOut.push_back(lister.take(dcim));
            dcimFd = dcim.fd.get();
        }
    }

    // Every folder the run takes, known before any is counted: what stays
    // is counted from each taken folder down, and on a card from its root
    // down, never in a taken folder twice. The folders that stay open are
    // told by their identity, the others by their path (a FUSE card may
    // give a folder let go a new inode number).
    std::vector<std::string> cameraFolders;
    if (listing.card && dcimFd >= 0)
        cameraFolders = lister.visibleFolders(dcimFd, leftOut.back());
    std::vector<std::string> videoFolders;
    if (listing.card && rootFd >= 0 && rules.videoFoldersBesideDcim)
        videoFolders = videoFoldersBesideDcim(rootFd, lister);
    if (!dcimPath.empty())
        lister.skippedPaths.push_back(dcimPath);
    for (const std::string& name : cameraFolders)
        lister.skippedPaths.push_back(joined(dcimPath, name));
    for (const std::string& path : videoFolders)
        lister.skippedPaths.push_back(joined(rootPath, path));
    if (rules.excluded.device != 0 || rules.excluded.inode != 0)
        lister.skipped.push_back(rules.excluded);
    for (const CameraFolder& folder : listing.folders)
        if (folder.fd)
            lister.skipped.push_back(identityOf(folder.fd.get()));
    for (std::size_t i = 0; i < listing.folders.size(); ++i)
        if (listing.folders[i].fd)
            lister.countNames(listing.folders[i].fd.get(), listing.folders[i].path, leftOut[i], 0);

    for (const std::string& name : cameraFolders) {
        CameraFolder& folder = listing.folders.emplace_back();
        folder.path = joined(dcimPath, name);
        folder.underDcim = true;
        openCameraFolder(folder, dcimFd, name);
        const std::vector<UnmatchedName> names = lister.take(folder);
        if (folder.fd)
            lister.countNames(folder.fd.get(), folder.path, names, 0);
        closeUntilItsTurn(folder);
    }
    // Few, and deep below the root: open for the whole run.
    for (const std::string& path : videoFolders) {
        CameraFolder& folder = listing.folders.emplace_back();
        folder.path = joined(rootPath, path);
        folder.besideDcim = true;
        folder.fd.reset(::openat(rootFd, path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!folder.fd) {
            folder.searchResult = errno;
            continue;
        }
        const std::vector<UnmatchedName> names = lister.take(folder);
        lister.countNames(folder.fd.get(), folder.path, names, 0);
    }
    if (rootAbove) {
        std::vector<UnmatchedName> rootNames;
        if (const int error = readNames(rootAbove.get(), rootNames); error != 0)
            lister.noteUncounted(rootPath, error);
        lister.countNames(rootAbove.get(), rootPath, rootNames, 0);
    }

    if (!listing.card && chosen.searchResult == kNoMoreFiles && chosen.pictures == 0
        && use == CameraFolderUse::MoveRun)
        lister.findSubfoldersWithPictures(chosenFd, chosenNames);
    return listing;
}

}  // namespace snimkovna
