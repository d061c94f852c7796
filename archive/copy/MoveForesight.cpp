// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/copy/MoveForesight.h"

#include "archive/copy/EntryMover.h"
#include "archive/posix/FileSizeLimit.h"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <string_view>
#include <sstream>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace snimkovna {

namespace {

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
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0)
                low = 0xA0;
            else if (lead == 0xED)
                high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0)
                low = 0x90;
            else if (lead == 0xF4)
                high = 0x8F;
        } else {
            return false;
        }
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

// The type, the source and the options of the file system mounted as
// device, from the last mount of it in /proc/self/mountinfo (a later mount
// hides an earlier).
bool mountOf(dev_t device, std::string& type, std::string& source, std::string& options)
{
    std::ifstream mounts("/proc/self/mountinfo");
    const std::string wanted = std::to_string(major(device)) + ":" + std::to_string(minor(device));
    bool found = false;
    std::string line;
    while (std::getline(mounts, line)) {
        std::istringstream fields(line);
        std::string id, parent, numbers;
        if (!(fields >> id >> parent >> numbers) || numbers != wanted)
            continue;
        const std::size_t separator = line.find(" - ");
        if (separator == std::string::npos)
            continue;
        std::istringstream tail(line.substr(separator + 3));
        type.clear();
        source.clear();
        options.clear();
        tail >> type >> source >> options;
        found = true;
    }
    return found;
}

bool hasOption(const std::string& options, const std::string& option)
{
    return ("," + options + ",").find("," + option + ",") != std::string::npos;
}

// mountinfo writes a blank, a tab, a newline and a backslash of a field as
// three octal digits after a backslash.
std::string unescapedField(const std::string& field)
{
    std::string text;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3') {
            text += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            text += field[i];
        }
    }
    return text;
}

enum class VolumeFormat { Other, Fat, Exfat };

// The format the first sector of the file or device at path shows: FAT,
// exFAT or another. Read only; Other where it cannot be read.
VolumeFormat volumeFormat(const std::string& path)
{
    // Nothing but a file or a disk is opened: opening some devices acts.
    struct stat st {};
    if (path.empty() || path.front() != '/' || ::stat(path.c_str(), &st) != 0
        || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)))
        return VolumeFormat::Other;
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd || ::fstat(fd.get(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)))
        return VolumeFormat::Other;
    char boot[512];
    if (::pread(fd.get(), boot, sizeof boot, 0) != static_cast<ssize_t>(sizeof boot))
        return VolumeFormat::Other;
    const std::string_view sector(boot, sizeof boot);
    if (static_cast<unsigned char>(boot[510]) != 0x55 || static_cast<unsigned char>(boot[511]) != 0xAA)
        return VolumeFormat::Other;
    if (sector.substr(3, 8) == "EXFAT   ")
        return VolumeFormat::Exfat;
    if (sector.substr(54, 5) == "FAT12" || sector.substr(54, 5) == "FAT16" || sector.substr(54, 8) == "FAT     "
        || sector.substr(82, 5) == "FAT32")
        return VolumeFormat::Fat;
    return VolumeFormat::Other;
}

}  // namespace

std::uint64_t largestFileOn(dev_t device)
{
    std::string type, source, options;
    if (!mountOf(device, type, source, options))
        return UINT64_MAX;
    const bool fuse = type == "fuse" || type == "fuseblk" || type.rfind("fuse.", 0) == 0;
    // FAT keeps a file's size in 32 bits; exFAT, NTFS and the rest have
    // room for any video.
    const bool fat = type == "vfat" || type == "msdos" || type == "fuse.fusefat"
                  || (fuse && volumeFormat(unescapedField(source)) == VolumeFormat::Fat);
    return fat ? kLargestFatFile : UINT64_MAX;
}

std::optional<StayReason> MoveForesight::judge(int sourceFd, const std::string& name, const struct stat& listed,
                                               int archiveFd, const std::vector<std::string>& dayFolder)
{
    lookUp(archiveFd, dayFolder);
    if (day_.refused)
        return day_.refused;
    // A day folder not made yet holds no name.
    const int folderFd = day_.deepest.get();
    if (day_.whole) {
        struct stat target {};
        if (::fstatat(folderFd, name.c_str(), &target, AT_SYMLINK_NOFOLLOW) == 0)
            return mover_.judgeTakenName(sourceFd, name, listed, folderFd);
        if (errno != ENOENT)
            return errno == EINVAL || errno == EILSEQ ? StayReason::NameNotAllowedOnArchive : stayReasonForErrno(errno);
    }
    const std::string reservation = day_.key + "/" + name;
    if (reserved_.count(reservation) != 0)
        return StayReason::DifferentFileUnderName;
    if (day_.unwritable)
        return day_.unwritable;
    if (listed.st_dev != day_.device && nameRules(day_.device).lookupRefusesNonUtf8 && !validUtf8(name))
        return StayReason::NameNotAllowedOnArchive;
    // In the order a move meets them: a copy is refused at the size limit
    // before it starts, then for want of a rename that cannot replace, and
    // a name the file system refuses only when the copy is published.
    if (listed.st_dev != day_.device) {
        if (S_ISDIR(listed.st_mode))
            return StayReason::FolderAcrossVolumes;
        if (!S_ISREG(listed.st_mode))
            return StayReason::NotARegularFile;
        if (exceedsFileSizeLimit(static_cast<std::uint64_t>(listed.st_size)))
            return StayReason::FileSizeLimitOfProcess;
        const NameRules& rules = nameRules(day_.device);
        if (static_cast<std::uint64_t>(listed.st_size) > rules.largestFile)
            return StayReason::FileTooLargeForArchive;
        if (!rules.publishesWithoutReplacing)
            return StayReason::NoSafeRename;
        if ((rules.utf8Only && !validUtf8(name)) || (rules.windowsCharacters && hasWindowsForbiddenCharacter(name)))
            return StayReason::NameNotAllowedOnArchive;
    } else if (!nameRules(day_.device).publishesWithoutReplacing) {
        return StayReason::NoSafeRename;
    }
    reserved_.insert(reservation);
    return std::nullopt;
}

void MoveForesight::lookUp(int archiveFd, const std::vector<std::string>& dayFolder)
{
    std::string key;
    for (const std::string& name : dayFolder)
        key.append(key.empty() ? "" : "/").append(name);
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
        day_.deepest.reset();
        return;
    }
    struct stat st {};
    if (::fstat(day_.deepest.get(), &st) != 0) {
        day_.refused = stayReasonForErrno(errno);
        day_.deepest.reset();
        return;
    }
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
//
// FAT and exFAT through FUSE (fusefat, exfat-fuse) know neither a rename
// that refuses to replace nor hard links: a move there finds that out by a
// trial in the day folder, which a dry run must not make. Their mount says
// so instead: fusefat by its type, exfat-fuse (plain "fuse", or "fuseblk"
// on a device, like ntfs-3g) by the first sector of the image or device it
// serves, which is only read. The kernel's own vfat and exfat have both.
const MoveForesight::NameRules& MoveForesight::nameRules(dev_t device)
{
    const auto known = rules_.find(device);
    if (known != rules_.end())
        return known->second;
    NameRules rules;
    std::string type, source, options;
    if (mountOf(device, type, source, options)) {
        const bool fuse = type == "fuse" || type == "fuseblk" || type.rfind("fuse.", 0) == 0;
        const VolumeFormat format = type == "fuse.fusefat" ? VolumeFormat::Fat
                                  : fuse                   ? volumeFormat(unescapedField(source))
                                                           : VolumeFormat::Other;
        if (format != VolumeFormat::Other)
            rules.publishesWithoutReplacing = false;
        // exfat-fuse refuses a name that is not UTF-8 already when it is
        // looked up, before a move gets to the copy.
        if (format == VolumeFormat::Exfat)
            rules.utf8Only = rules.lookupRefusesNonUtf8 = true;
        rules.largestFile = largestFileOn(device);
        if (type == "vfat" || type == "msdos" || type == "exfat") {
            rules.windowsCharacters = true;
            rules.utf8Only = hasOption(options, "utf8") || hasOption(options, "iocharset=utf8");
        } else if (type == "fuse.fusefat") {
            rules.windowsCharacters = true;
            rules.utf8Only = true;
        } else if (type == "fuseblk" || type == "fuse.ntfs-3g" || type == "fuse.exfat" || type == "ntfs3") {
            rules.utf8Only = true;  // names kept as UTF-16
        }
    }
    return rules_.emplace(device, rules).first->second;
}

}  // namespace snimkovna
