// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/platform/MoveForesight.h"

#include "archive/platform/EntryMover.h"
#include "archive/platform/FileSizeLimit.h"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace snimkovna {

namespace {

// Foretells a move by read-only checks, from the certain obstacles to the finer ones. Each
// judgement first brings the remembered day folder up to date, then looks for a taken name, a name
// promised to an earlier picture, a folder that cannot be written and, for a copy between volumes,
// limits on type, name and size. A picture that passes them all reserves its name, so the answers
// depend on the order of the calls. The day folder and the name rules of each volume are cached,
// so later changes to them go unseen while the cache is used.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Well-formed UTF-8: no overlong form, no surrogate, nothing past U+10FFFF.
bool validUtf8(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;  // the second byte's range
        // C0 and C1 are left out because they could only begin an overlong form of an ASCII
        // character.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            // E0 80 80 would spell U+0000 in three bytes, and ED A0 80 is the surrogate U+D800;
            // the narrowed range of the second byte refuses both.
            if (lead == 0xE0)
                low = 0xA0;
            else if (lead == 0xED)
                high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            // F0 80 80 80 would be overlong, and F4 90 80 80 would be U+110000, one past the last
            // code point.
            if (lead == 0xF0)
                low = 0x90;
            else if (lead == 0xF4)
                high = 0x8F;
        } else {
            return false;
        }
        // A sequence cut off by the end of the name is refused here, which also keeps the reads
        // below inside the string.
        if (i + length > text.size())
            return false;
        const auto second = static_cast<unsigned char>(text[i + 1]);
        if (second < low || second > high)
            return false;
        for (std::size_t k = 2; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0u) != 0x80u)
                return false;
        i += length;
    }
    return true;
}

// What Windows file systems refuse in a name: the kernel's vfat and exfat
// and fusefat answer EINVAL or EPERM.
bool hasWindowsForbiddenCharacter(const std::string& name)
{
    for (char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        // Compared as an unsigned byte: with a signed char, the bytes of a UTF-8 letter would be
        // negative and count as control characters.
        if (byte < 0x20)
            return true;
        switch (c) {
        case '"':
        case '*':
        case ':':
        case '<':
        case '>':
        case '?':
        case '\\':
        case '|':
            return true;
        default:
            break;
        }
    }
    return false;
}

// The type and the options of the file system mounted as device, from the
// last mount of it in /proc/self/mountinfo (a later mount hides an earlier).
bool mountOf(dev_t device, std::string& type, std::string& options)
{
    std::ifstream mounts("/proc/self/mountinfo");
    // The third field of a mountinfo line is the device as major:minor, for example 8:1.
    const std::string wanted = std::to_string(major(device)) + ":" + std::to_string(minor(device));
    bool found = false;
    std::string line;
    while (std::getline(mounts, line)) {
        std::istringstream fields(line);
        std::string id, parent, numbers;
        if (!(fields >> id >> parent >> numbers) || numbers != wanted)
            continue;
        // The number of optional fields before this separator varies, so the type is found by the
        // separator and not by counting.
        const std::size_t separator = line.find(" - ");
        if (separator == std::string::npos)
            continue;
        std::istringstream tail(line.substr(separator + 3));
        std::string source;
        // Emptied for each match, so that a short later line cannot leave values of an earlier
        // mount behind.
        type.clear();
        options.clear();
        tail >> type >> source >> options;
        found = true;
    }
    return found;
}

bool hasOption(const std::string& options, const std::string& option)
{
    // Commas on both sides make only whole options match: utf8 is found in "rw,utf8" but not in
    // "rw,iocharset=utf8".
    return ("," + options + ",").find("," + option + ",") != std::string::npos;
}

}  // namespace

std::optional<StayReason> MoveForesight::judge(int sourceFd, const std::string& name, const struct stat& listed,
                                               int archiveFd, const std::vector<std::string>& dayFolder)
{
    lookUp(archiveFd, dayFolder);
    if (day_.refused)
        return day_.refused;
    // A day folder not made yet holds no name.
    const int folderFd = day_.deepest.get();
    // When the chain is incomplete, deepest is only an ancestor of the day folder, and a name
    // found there would say nothing about the picture.
    if (day_.whole) {
        struct stat target {};
        if (::fstatat(folderFd, name.c_str(), &target, AT_SYMLINK_NOFOLLOW) == 0)
            return mover_.judgeTakenName(sourceFd, name, listed, folderFd);
        if (errno != ENOENT)
            return errno == EINVAL || errno == EILSEQ ? StayReason::NameNotAllowedOnArchive : stayReasonForErrno(errno);
    }
    const std::string reservation = day_.key + "/" + name;
    // Nothing is really moved, so a second picture of the same name would find the place free; the
    // reservation stands in for the first one. Contents are not compared here.
    if (reserved_.count(reservation) != 0)
        return StayReason::DifferentFileUnderName;
    // Asked after the name checks, so a taken name is reported as such even on a read-only
    // archive.
    if (day_.unwritable)
        return day_.unwritable;
    // Within one volume the move is a rename, which writes no file content and can take a folder
    // along, so these limits concern copies only.
    if (listed.st_dev != day_.device) {
        if (S_ISDIR(listed.st_mode))
            return StayReason::FolderAcrossVolumes;
        if (!S_ISREG(listed.st_mode))
            return StayReason::NotARegularFile;
        const NameRules& rules = nameRules(day_.device);
        if ((rules.utf8Only && !validUtf8(name)) || (rules.windowsCharacters && hasWindowsForbiddenCharacter(name)))
            return StayReason::NameNotAllowedOnArchive;
        if (exceedsFileSizeLimit(static_cast<std::uint64_t>(listed.st_size)))
            return StayReason::FileSizeLimitOfProcess;
    }
    // Reached only by a picture judged to move; one that stays must not block the name for a later
    // one.
    reserved_.insert(reservation);
    return std::nullopt;
}

void MoveForesight::lookUp(int archiveFd, const std::vector<std::string>& dayFolder)
{
    std::string key;
    for (const std::string& name : dayFolder)
        key.append(key.empty() ? "" : "/").append(name);
    // Pictures of one day in a row share a single lookup. A fresh object has an empty key too, so
    // the second condition makes even an empty chain be looked up once. archiveFd is not compared:
    // one object serves one archive folder.
    if (key == day_.key && (day_.deepest || day_.refused))
        return;
    day_.key = key;
    day_.deepest.reset(::fcntl(archiveFd, F_DUPFD_CLOEXEC, 0));
    day_.whole = true;
    day_.refused.reset();
    day_.unwritable.reset();
    day_.device = 0;
    if (!day_.deepest) {
        day_.refused = stayReasonForErrno(errno);
        return;
    }
    for (const std::string& name : dayFolder) {
        const int next = ::openat(day_.deepest.get(), name.c_str(), kFolderFlags);
        if (next >= 0) {
            day_.deepest.reset(next);
            continue;
        }
        // Saved because the fstatat below may overwrite errno.
        const int error = errno;
        if (error == ENOENT) {  // a run would make it, and the rest below it
            day_.whole = false;
            break;
        }
        struct stat st {};
        if ((error == ELOOP || error == ENOTDIR)
            && ::fstatat(day_.deepest.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            day_.refused = S_ISLNK(st.st_mode) ? StayReason::DatedFolderIsLink : StayReason::FileWhereFolderBelongs;
        else
            day_.refused = error == EINVAL || error == EILSEQ ? StayReason::FolderNameNotAllowedOnArchive
                                                             : stayReasonForErrno(error);
        // With a refusal set, no descriptor is kept; judge returns the refusal before it would use
        // one.
        day_.deepest.reset();
        return;
    }
    struct stat st {};
    if (::fstat(day_.deepest.get(), &st) != 0) {
        day_.refused = stayReasonForErrno(errno);
        day_.deepest.reset();
        return;
    }
    // Missing folders would be made inside the deepest one, so its device stands for the day
    // folder's as well.
    day_.device = st.st_dev;
    // Where the next folder would be made, or the picture would go.
    struct statvfs volume {};
    if (::fstatvfs(day_.deepest.get(), &volume) == 0 && (volume.f_flag & ST_RDONLY) != 0)
        day_.unwritable = StayReason::ArchiveReadOnly;
    else if (::faccessat(day_.deepest.get(), ".", W_OK | X_OK, AT_EACCESS) != 0 && errno == EACCES)
        day_.unwritable = StayReason::AccessDenied;
}

// Told only where the mount says so for certain; elsewhere the run itself
// finds out. ntfs-3g started on an image file mounts as plain "fuse",
// like any FUSE program, and is not told.
const MoveForesight::NameRules& MoveForesight::nameRules(dev_t device)
{
    const auto known = rules_.find(device);
    if (known != rules_.end())
        return known->second;
    NameRules rules;
    std::string type, options;
    if (mountOf(device, type, options)) {
        if (type == "vfat" || type == "msdos" || type == "exfat") {
            rules.windowsCharacters = true;
            // UTF-8 is demanded only where the mount options name it, since another character set
            // may accept other bytes.
            rules.utf8Only = hasOption(options, "utf8") || hasOption(options, "iocharset=utf8");
        } else if (type == "fuse.fusefat") {
            rules.windowsCharacters = true;
            rules.utf8Only = true;
        } else if (type == "fuseblk" || type == "fuse.ntfs-3g" || type == "fuse.exfat" || type == "ntfs3") {
            rules.utf8Only = true;  // names kept as UTF-16
        }
    }
    // An unknown mount is stored with rules that refuse nothing, so it is not searched for again.
    // The reference stays valid because a map does not move its entries when others are added.
    return rules_.emplace(device, rules).first->second;
}

}  // namespace snimkovna
