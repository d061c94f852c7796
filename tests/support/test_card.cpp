// SPDX-License-Identifier: GPL-3.0-or-later
// A memory card for the tests that fails on demand: a FUSE passthrough of a
// folder, served the way a FAT card through FUSE is (no status-change time:
// it reads as the last-write time), with faults a real driver shows only
// now and then:
//
//   snimkovna-test-card [--corrupt-reads] [--new-inode-per-lookup]
//                       [--rewrite-after-read=NAME] BACKING MOUNTPOINT
//
// --corrupt-reads: every read request hands out its bytes with the first
// one changed, differently each time, as fusefat does under two readers:
// full-length reads of the right size with wrong bytes in them.
// --new-inode-per-lookup: every lookup of a name gives a new inode number,
// as fusefat does once the kernel has forgotten an inode; an open file
// keeps the number it was opened under.
// --rewrite-after-read=NAME: once a read has reached the end of the file
// NAME (in any folder), its bytes are rewritten in place behind the
// kernel's back, of the same size, with its times put back: a change no
// size, time or lease shows.
//
// Runs in the foreground until unmounted; offers reading, listing and
// removing, everything else answers "read-only file system".

#define FUSE_USE_VERSION 34
#include <fuse_lowlevel.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace {

int backingFd = -1;
bool corruptReads = false;
bool newInodePerLookup = false;
std::string rewriteAfterRead;
bool rewritten = false;

std::mutex nodesMutex;
std::map<fuse_ino_t, std::string> pathOfNode = {{FUSE_ROOT_ID, "."}};
std::map<std::string, fuse_ino_t> nodeOfPath = {{".", FUSE_ROOT_ID}};
fuse_ino_t nextNode = FUSE_ROOT_ID + 1;
unsigned readCount = 0;

std::string pathOf(fuse_ino_t node)
{
    const std::lock_guard<std::mutex> lock(nodesMutex);
    const auto it = pathOfNode.find(node);
    return it == pathOfNode.end() ? std::string() : it->second;
}

std::string childPath(fuse_ino_t parent, const char* name)
{
    const std::string folder = pathOf(parent);
    if (folder.empty())
        return {};
    return folder == "." ? std::string(name) : folder + "/" + name;
}

// The number a name goes by: its own for good, or a new one at every lookup.
fuse_ino_t nodeFor(const std::string& path)
{
    const std::lock_guard<std::mutex> lock(nodesMutex);
    if (!newInodePerLookup) {
        if (const auto it = nodeOfPath.find(path); it != nodeOfPath.end())
            return it->second;
    }
    const fuse_ino_t node = nextNode++;
    pathOfNode[node] = path;
    nodeOfPath[path] = node;
    return node;
}

// As FAT keeps them: no status-change time of its own.
bool statOf(const std::string& path, fuse_ino_t node, struct stat& st)
{
    if (::fstatat(backingFd, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    st.st_ino = node;
    st.st_ctim = st.st_mtim;
    return true;
}

void lookup(fuse_req_t req, fuse_ino_t parent, const char* name)
{
    const std::string path = childPath(parent, name);
    struct fuse_entry_param entry {};
    struct stat st {};
    if (path.empty() || ::fstatat(backingFd, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        fuse_reply_err(req, path.empty() ? ENOENT : errno);
        return;
    }
    entry.ino = nodeFor(path);
    statOf(path, entry.ino, entry.attr);
    // Nothing kept: every lookup of a name comes here.
    entry.attr_timeout = 0;
    entry.entry_timeout = 0;
    fuse_reply_entry(req, &entry);
}

void forget(fuse_req_t req, fuse_ino_t, uint64_t)
{
    fuse_reply_none(req);
}

void getattr(fuse_req_t req, fuse_ino_t node, struct fuse_file_info*)
{
    struct stat st {};
    const std::string path = pathOf(node);
    if (path.empty() || !statOf(path, node, st)) {
        fuse_reply_err(req, path.empty() ? ENOENT : errno);
        return;
    }
    fuse_reply_attr(req, &st, 0);
}

struct Listing {
    std::vector<std::pair<std::string, struct stat>> entries;
};

void opendir(fuse_req_t req, fuse_ino_t node, struct fuse_file_info* fi)
{
    const std::string path = pathOf(node);
    const int fd = path.empty() ? -1 : ::openat(backingFd, path.c_str(), O_RDONLY | O_DIRECTORY);
    DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
    if (dir == nullptr) {
        if (fd >= 0)
            ::close(fd);
        fuse_reply_err(req, path.empty() ? ENOENT : errno);
        return;
    }
    auto* listing = new Listing;
    while (const dirent* entry = ::readdir(dir)) {
        struct stat st {};
        st.st_ino = entry->d_ino;
        st.st_mode = static_cast<mode_t>(DTTOIF(entry->d_type));
        listing->entries.emplace_back(entry->d_name, st);
    }
    ::closedir(dir);
    fi->fh = reinterpret_cast<uint64_t>(listing);
    fuse_reply_open(req, fi);
}

void readdir(fuse_req_t req, fuse_ino_t, size_t size, off_t offset, struct fuse_file_info* fi)
{
    const auto* listing = reinterpret_cast<const Listing*>(fi->fh);
    std::vector<char> buffer(size);
    std::size_t used = 0;
    for (std::size_t i = static_cast<std::size_t>(offset); i < listing->entries.size(); ++i) {
        const auto& [name, st] = listing->entries[i];
        const std::size_t needed = fuse_add_direntry(req, buffer.data() + used, size - used, name.c_str(), &st,
                                                     static_cast<off_t>(i + 1));
        if (needed > size - used)
            break;
        used += needed;
    }
    fuse_reply_buf(req, buffer.data(), used);
}

void releasedir(fuse_req_t req, fuse_ino_t, struct fuse_file_info* fi)
{
    delete reinterpret_cast<Listing*>(fi->fh);
    fuse_reply_err(req, 0);
}

void open(fuse_req_t req, fuse_ino_t node, struct fuse_file_info* fi)
{
    if ((fi->flags & O_ACCMODE) != O_RDONLY) {
        fuse_reply_err(req, EROFS);
        return;
    }
    const std::string path = pathOf(node);
    const int fd = path.empty() ? -1 : ::openat(backingFd, path.c_str(), O_RDONLY | O_NOFOLLOW);
    if (fd < 0) {
        fuse_reply_err(req, path.empty() ? ENOENT : errno);
        return;
    }
    fi->fh = static_cast<uint64_t>(fd);
    fi->keep_cache = 1;
    fuse_reply_open(req, fi);
}

std::string baseName(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file's bytes turned over in place, its times put back.
void rewriteInPlace(const std::string& path)
{
    const int fd = ::openat(backingFd, path.c_str(), O_RDWR | O_NOFOLLOW);
    if (fd < 0)
        return;
    struct stat st {};
    if (::fstat(fd, &st) == 0) {
        std::vector<char> bytes(static_cast<std::size_t>(st.st_size));
        if (::pread(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size())) {
            for (char& byte : bytes)
                byte = static_cast<char>(~byte);
            if (::pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size())) {
                const struct timespec times[2] = {st.st_atim, st.st_mtim};
                ::futimens(fd, times);
            }
        }
    }
    ::close(fd);
}

void read(fuse_req_t req, fuse_ino_t node, size_t size, off_t offset, struct fuse_file_info* fi)
{
    std::vector<char> buffer(size);
    const ssize_t got = ::pread(static_cast<int>(fi->fh), buffer.data(), size, offset);
    if (got < 0) {
        fuse_reply_err(req, errno);
        return;
    }
    if (corruptReads && got > 0) {
        const std::lock_guard<std::mutex> lock(nodesMutex);
        // 1 to 255, never the same for two reads in a row (nor for two
        // reads fewer than 255 apart).
        readCount = readCount % 255 + 1;
        buffer[0] = static_cast<char>(buffer[0] ^ readCount);
    }
    fuse_reply_buf(req, buffer.data(), static_cast<std::size_t>(got));
    if (!rewriteAfterRead.empty() && !rewritten) {
        struct stat st {};
        const std::string path = pathOf(node);
        if (::fstat(static_cast<int>(fi->fh), &st) == 0 && offset + got >= st.st_size
            && baseName(path) == rewriteAfterRead) {
            rewritten = true;
            rewriteInPlace(path);
        }
    }
}

void release(fuse_req_t req, fuse_ino_t, struct fuse_file_info* fi)
{
    ::close(static_cast<int>(fi->fh));
    fuse_reply_err(req, 0);
}

void unlink(fuse_req_t req, fuse_ino_t parent, const char* name)
{
    const std::string path = childPath(parent, name);
    fuse_reply_err(req, path.empty() ? ENOENT : ::unlinkat(backingFd, path.c_str(), 0) == 0 ? 0 : errno);
}

void statfs(fuse_req_t req, fuse_ino_t)
{
    struct statvfs st {};
    if (::fstatvfs(backingFd, &st) != 0) {
        fuse_reply_err(req, errno);
        return;
    }
    fuse_reply_statfs(req, &st);
}

void refuse(fuse_req_t req)
{
    fuse_reply_err(req, EROFS);
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> places;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--corrupt-reads")
            corruptReads = true;
        else if (argument == "--new-inode-per-lookup")
            newInodePerLookup = true;
        else if (argument.rfind("--rewrite-after-read=", 0) == 0)
            rewriteAfterRead = argument.substr(std::strlen("--rewrite-after-read="));
        else
            places.push_back(argument);
    }
    if (places.size() != 2) {
        std::fprintf(stderr, "usage: snimkovna-test-card [--corrupt-reads] [--new-inode-per-lookup] "
                             "[--rewrite-after-read=NAME] BACKING MOUNTPOINT\n");
        return 2;
    }
    backingFd = ::open(places[0].c_str(), O_RDONLY | O_DIRECTORY);
    if (backingFd < 0) {
        std::perror(places[0].c_str());
        return 1;
    }
    struct fuse_lowlevel_ops ops {};
    ops.lookup = lookup;
    ops.forget = forget;
    ops.getattr = getattr;
    ops.opendir = opendir;
    ops.readdir = readdir;
    ops.releasedir = releasedir;
    ops.open = open;
    ops.read = read;
    ops.release = release;
    ops.unlink = unlink;
    ops.statfs = statfs;
    ops.mkdir = [](fuse_req_t req, fuse_ino_t, const char*, mode_t) { refuse(req); };
    ops.rmdir = [](fuse_req_t req, fuse_ino_t, const char*) { refuse(req); };
    ops.create = [](fuse_req_t req, fuse_ino_t, const char*, mode_t, struct fuse_file_info*) { refuse(req); };
    ops.setattr = [](fuse_req_t req, fuse_ino_t, struct stat*, int, struct fuse_file_info*) { refuse(req); };
    ops.rename = [](fuse_req_t req, fuse_ino_t, const char*, fuse_ino_t, const char*, unsigned) { refuse(req); };

    char program[] = "snimkovna-test-card";
    char* fuseArgv[] = {program, nullptr};
    struct fuse_args args = FUSE_ARGS_INIT(1, fuseArgv);
    struct fuse_session* session = fuse_session_new(&args, &ops, sizeof ops, nullptr);
    if (session == nullptr)
        return 1;
    int status = 1;
    if (fuse_set_signal_handlers(session) == 0) {
        if (fuse_session_mount(session, places[1].c_str()) == 0) {
            status = fuse_session_loop(session) == 0 ? 0 : 1;
            fuse_session_unmount(session);
        }
        fuse_remove_signal_handlers(session);
    }
    fuse_session_destroy(session);
    fuse_opt_free_args(&args);
    return status;
}
