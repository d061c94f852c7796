// SPDX-License-Identifier: GPL-3.0-or-later
#include "Mounts.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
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
    if (!run("command -v fusefat") || !run("command -v mkfs.vfat")) {
        whyNot_ = "fusefat or mkfs.vfat is not installed";
        return;
    }
    const std::string folder = makeTempFolder("card");
    if (folder.empty()) {
        whyNot_ = "cannot make a temporary folder";
        return;
    }
    image_ = folder + ".img";
    path_ = folder;
    if (!run("truncate -s " + std::to_string(sizeBytes) + " " + quoted(image_))
        || !run("mkfs.vfat " + quoted(image_))) {
        whyNot_ = "cannot make a FAT image";
        return;
    }
    if (!run("fusefat -o rw+ " + quoted(image_) + " " + quoted(path_))) {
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
        run("fusermount -u " + quoted(path_)) || run("fusermount -uz " + quoted(path_));
    if (!path_.empty())
        ::rmdir(path_.c_str());
    if (!image_.empty())
        ::unlink(image_.c_str());
}

}  // namespace snimkovna::test
