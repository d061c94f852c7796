// SPDX-License-Identifier: GPL-3.0-or-later
#include "Mounts.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace snimkovna::test {

namespace {

std::string makeTempFolder(const char* what)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/snimkovna-" + what + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        return {};
    return pattern;
}

bool run(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

std::string quoted(const std::string& text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace

std::string findTool(const std::string& name)
{
    // Debian keeps the tools for making and mounting file systems among the
    // administrator's programs, which a normal user's PATH leaves out.
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "";
    folders += ":/usr/local/sbin:/usr/sbin:/sbin:/usr/local/bin:/usr/bin:/bin";
    std::size_t from = 0;
    while (from <= folders.size()) {
        std::size_t to = folders.find(':', from);
        if (to == std::string::npos)
            to = folders.size();
        const std::string folder = folders.substr(from, to - from);
        from = to + 1;
        if (folder.empty())
            continue;
        const std::string candidate = folder + "/" + name;
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

TmpfsMount::TmpfsMount(std::uint64_t sizeBytes) : path_(makeTempFolder("tmpfs"))
{
    mount(sizeBytes);
}

TmpfsMount::TmpfsMount(const std::string& where, std::uint64_t sizeBytes) : path_(where), ownsFolder_(false)
{
    ::mkdir(path_.c_str(), 0755);
    mount(sizeBytes);
}

void TmpfsMount::mount(std::uint64_t sizeBytes)
{
    if (::geteuid() != 0) {
        whyNot_ = "mounting a tmpfs needs root";
        return;
    }
    const std::string options = "size=" + std::to_string(sizeBytes) + ",mode=0755";
    if (path_.empty() || ::mount("snimkovna-test", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        whyNot_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
        return;
    }
    mounted_ = true;
}

bool TmpfsMount::remountReadOnly()
{
    return mounted_
        && ::mount("snimkovna-test", path_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr)
               == 0;
}

void TmpfsMount::detach()
{
    if (mounted_ && ::umount2(path_.c_str(), MNT_DETACH) == 0)
        mounted_ = false;
}

TmpfsMount::~TmpfsMount()
{
    detach();
    if (ownsFolder_ && !path_.empty())
        ::rmdir(path_.c_str());
}

FatCardMount::FatCardMount(std::uint64_t sizeBytes)
{
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        whyNot_ = "no usable /dev/fuse";
        return;
    }
    const std::string fusefat = findTool("fusefat");
    const std::string mkfs = findTool("mkfs.vfat");
    fusermount_ = findTool("fusermount");
    const std::pair<const char*, const std::string*> tools[] = {
        {"fusefat", &fusefat}, {"mkfs.vfat", &mkfs}, {"fusermount", &fusermount_}};
    for (const auto& [tool, where] : tools) {
        if (where->empty()) {
            whyNot_ = std::string(tool) + " is not installed";
            return;
        }
    }
    const std::string folder = makeTempFolder("card");
    if (folder.empty()) {
        whyNot_ = "cannot make a temporary folder";
        return;
    }
    image_ = folder + ".img";
    path_ = folder;
    if (!run("truncate -s " + std::to_string(sizeBytes) + " " + quoted(image_))
        || !run(quoted(mkfs) + " " + quoted(image_))) {
        whyNot_ = "cannot make a FAT image";
        return;
    }
    if (!run(quoted(fusefat) + " -o rw+ " + quoted(image_) + " " + quoted(path_))) {
        whyNot_ = "fusefat cannot mount the image";
        return;
    }
    // fusefat returns before the mount is in place on some systems.
    for (int i = 0; i < 100; ++i) {
        struct stat inside {}, outside {};
        const std::string parent = path_ + "/..";
        if (::stat(path_.c_str(), &inside) == 0 && ::stat(parent.c_str(), &outside) == 0
            && inside.st_dev != outside.st_dev) {
            mounted_ = true;
            return;
        }
        ::usleep(20000);
    }
    whyNot_ = "the FAT image did not appear as a mount";
}

FatCardMount::~FatCardMount()
{
    if (mounted_)
        run(quoted(fusermount_) + " -u " + quoted(path_)) || run(quoted(fusermount_) + " -uz " + quoted(path_));
    if (!path_.empty())
        ::rmdir(path_.c_str());
    if (!image_.empty())
        ::unlink(image_.c_str());
}

}  // namespace snimkovna::test
