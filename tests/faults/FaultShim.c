// SPDX-License-Identifier: GPL-3.0-or-later
/* See FaultShim.h. Each wrapper asks fault_hit() first; the real function is
 * looked up with RTLD_NEXT, which is the C library (or, in a sanitizer build,
 * the sanitizer's own interceptor, which then calls the C library). */

#define _GNU_SOURCE
#include "FaultShim.h"

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

/* The run's calls may come from several threads at once (the read-ahead's
 * readers beside the run): the counts, the arming and the firing are
 * atomic, so the Nth call of a kind is the Nth to be counted, whichever
 * thread makes it, and exactly one call fires. The settings (plan, hooks)
 * are written while no run is going on and only read during one. */
static _Atomic int armed;
static enum fault_kind plan_kind;
static long plan_nth;
static int plan_error;
static int plan_kill;
static _Atomic int fired;
static _Atomic long counts[FAULT_KIND_COUNT];
static _Atomic long all_calls;
static void (*after_fsync)(int fd);
static void (*before_close)(int fd);
static int refuse_direct;
static int folder_fsync_error;
static char folder_fsync_name[256];
static _Atomic int folder_fsync_failed;
static fault_hook_fn hook;
static void* hook_arg;
/* Set while a hook runs on this thread: its own calls go straight through,
 * uncounted, while the other threads' calls are still counted. */
static _Thread_local int in_hook;

void fault_arm(enum fault_kind kind, long nth, int error, int kill)
{
    atomic_store(&armed, 0);
    for (int i = 0; i < FAULT_KIND_COUNT; ++i)
        atomic_store(&counts[i], 0);
    atomic_store(&all_calls, 0);
    plan_kind = kind;
    plan_nth = nth;
    plan_error = error;
    plan_kill = kill;
    atomic_store(&fired, 0);
    atomic_store(&armed, 1);
}

void fault_disarm(void) { atomic_store(&armed, 0); }

void fault_set_hook(fault_hook_fn fn, void* arg)
{
    hook = fn;
    hook_arg = arg;
}

long fault_calls(enum fault_kind kind)
{
    return kind == FAULT_ANY ? atomic_load(&all_calls) : atomic_load(&counts[kind]);
}

int fault_fired(void) { return atomic_load(&fired); }

void fault_after_fsync(void (*fn)(int fd)) { after_fsync = fn; }

void fault_refuse_direct_io(int how) { refuse_direct = how; }

void fault_before_close(void (*fn)(int fd)) { before_close = fn; }

void fault_fail_folder_fsync(int error, const char* name)
{
    folder_fsync_error = 0;
    snprintf(folder_fsync_name, sizeof folder_fsync_name, "%s", name != NULL ? name : "");
    if (error == 0)
        return; /* fault_fired() still tells what the run met */
    atomic_store(&folder_fsync_failed, 0);
    atomic_store(&fired, 0);
    folder_fsync_error = error;
}

const char* fault_kind_name(enum fault_kind kind)
{
    // Must stay in the order of enum fault_kind, with "any" last at the index of FAULT_ANY. A new
    // kind needs its name at the same position.
    static const char* const names[] = {"open", "read", "write", "fsync", "rename", "link", "unlink", "mkdir",
                                        "readdir", "stat", "times", "allocate", "chmod", "seek", "advise", "memory", "any"};
    return names[kind];
}

/* 1 when this call is to fail (errno is then set). fd is what the call
 * works on (see fault_set_hook). */
static int fault_hit(enum fault_kind kind, int fd)
{
    if (in_hook || !atomic_load(&armed))
        return 0;
    const long nth = atomic_fetch_add(&counts[kind], 1) + 1;
    const long nth_of_all = atomic_fetch_add(&all_calls, 1) + 1;
    if (hook != NULL) {
        /* The hook's own calls go straight through, uncounted. */
        const int saved = errno;
        in_hook = 1;
        hook(kind, nth, fd, hook_arg);
        in_hook = 0;
        errno = saved;
    }
    if (plan_nth <= 0)
        return 0;
    if (plan_kill) {
        if (nth_of_all == plan_nth) {
            atomic_store(&fired, 1);
            raise(SIGKILL);
        }
        return 0;
    }
    /* One call only is given this count: it alone fails. */
    if (kind == plan_kind && nth == plan_nth) {
        atomic_store(&fired, 1);
        errno = plan_error;
        return 1;
    }
    return 0;
}

static void* real(const char* name)
{
    void* f = dlsym(RTLD_NEXT, name);
    if (f == NULL) {
        fprintf(stderr, "fault shim: no real %s\n", name);
        abort();
    }
    return f;
}

/* Looked up at the first call; threads that race for it store the same
 * pointer. */
#define REAL(type, name) \
    static type _Atomic shared_##name; \
    type real_##name = atomic_load_explicit(&shared_##name, memory_order_relaxed); \
    if (real_##name == NULL) { \
        *(void**)(&real_##name) = real(#name); \
        atomic_store_explicit(&shared_##name, real_##name, memory_order_relaxed); \
    }

typedef int (*open_fn)(const char*, int, ...);
typedef int (*openat_fn)(int, const char*, int, ...);

// O_TMPFILE consists of several bits, one shared with O_DIRECTORY, so all of them must match.
// Testing for any bit would take a plain directory open for one that passes a mode.
static int needs_mode(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

int open(const char* path, int flags, ...)
{
    mode_t mode = 0;
    // The mode argument is read only when the flags require one, since fetching a variadic
    // argument that was not passed is undefined.
    if (needs_mode(flags)) {
        va_list ap;
        va_start(ap, flags);
        mode = (mode_t)va_arg(ap, int);
        va_end(ap);
    }
    REAL(open_fn, open);
    if (fault_hit(FAULT_OPEN, -1))
        return -1;
    return real_open(path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...)
{
    mode_t mode = 0;
    if (needs_mode(flags)) {
        va_list ap;
        va_start(ap, flags);
        mode = (mode_t)va_arg(ap, int);
        va_end(ap);
    }
    REAL(openat_fn, openat);
    if (fault_hit(FAULT_OPEN, dirfd))
        return -1;
    return real_openat(dirfd, path, flags, mode);
}

typedef ssize_t (*read_fn)(int, void*, size_t);
typedef int (*fcntl_fn)(int, int, ...);

ssize_t read(int fd, void* buf, size_t count)
{
    REAL(read_fn, read);
    if (fault_hit(FAULT_READ, fd))
        return -1;
    // Works whether armed or not. While armed, a read refused here has already been counted.
    if (refuse_direct == FAULT_DIRECT_AT_READ) {
        REAL(fcntl_fn, fcntl);
        const int flags = real_fcntl(fd, F_GETFL);
        // For a bad descriptor F_GETFL gives -1, whose bits would all match O_DIRECT. The sign
        // check lets the real read report that error instead.
        if (flags >= 0 && (flags & O_DIRECT) != 0) {
            errno = EINVAL;
            return -1;
        }
    }
    return real_read(fd, buf, count);
}

typedef ssize_t (*write_fn)(int, const void*, size_t);
ssize_t write(int fd, const void* buf, size_t count)
{
    REAL(write_fn, write);
    if (fault_hit(FAULT_WRITE, fd))
        return -1;
    if (refuse_direct == FAULT_DIRECT_AT_WRITE) {
        REAL(fcntl_fn, fcntl);
        const int flags = real_fcntl(fd, F_GETFL);
        if (flags >= 0 && (flags & O_DIRECT) != 0) {
            errno = EINVAL;
            return -1;
        }
    }
    return real_write(fd, buf, count);
}

typedef int (*fd_fn)(int);
typedef int (*fstat_fn)(int, struct stat*);

/* 1 when fd is the folder fault_fail_folder_fsync waits for. */
static int planned_folder(int fd)
{
    REAL(fstat_fn, fstat);
    struct stat st;
    if (real_fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode))
        return 0;
    if (folder_fsync_name[0] == '\0')
        return 1;
    char link[64];
    char path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, path, sizeof path - 1);
    if (length <= 0)
        return 0;
    path[length] = '\0';
    const size_t nameLength = strlen(folder_fsync_name);
    const size_t pathLength = (size_t)length;
    return pathLength >= nameLength + 1 && path[pathLength - nameLength - 1] == '/'
        && strcmp(path + pathLength - nameLength, folder_fsync_name) == 0;
}

int fsync(int fd)
{
    REAL(fd_fn, fsync);
    if (fault_hit(FAULT_FSYNC, fd))
        return -1;
    const int folderError = folder_fsync_error;
    if (folderError != 0 && !in_hook && planned_folder(fd) && atomic_exchange(&folder_fsync_failed, 1) == 0) {
        atomic_store(&fired, 1);
        errno = folderError;
        return -1;
    }
    const int result = real_fsync(fd);
    if (result == 0 && after_fsync != NULL)
        after_fsync(fd);
    return result;
}

int close(int fd)
{
    REAL(fd_fn, close);
    if (before_close != NULL && !in_hook) {
        const int saved = errno;
        in_hook = 1;
        before_close(fd);
        in_hook = 0;
        errno = saved;
    }
    return real_close(fd);
}

typedef int (*renameat2_fn)(int, const char*, int, const char*, unsigned);
int renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, unsigned flags)
{
    REAL(renameat2_fn, renameat2);
    if (fault_hit(FAULT_RENAME, newdirfd))
        return -1;
    return real_renameat2(olddirfd, oldpath, newdirfd, newpath, flags);
}

typedef int (*linkat_fn)(int, const char*, int, const char*, int);
int linkat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, int flags)
{
    REAL(linkat_fn, linkat);
    if (fault_hit(FAULT_LINK, newdirfd))
        return -1;
    return real_linkat(olddirfd, oldpath, newdirfd, newpath, flags);
}

typedef int (*unlinkat_fn)(int, const char*, int);
int unlinkat(int dirfd, const char* path, int flags)
{
    REAL(unlinkat_fn, unlinkat);
    if (fault_hit(FAULT_UNLINK, dirfd))
        return -1;
    return real_unlinkat(dirfd, path, flags);
}

typedef int (*mkdirat_fn)(int, const char*, mode_t);
int mkdirat(int dirfd, const char* path, mode_t mode)
{
    REAL(mkdirat_fn, mkdirat);
    if (fault_hit(FAULT_MKDIR, dirfd))
        return -1;
    return real_mkdirat(dirfd, path, mode);
}

typedef DIR* (*fdopendir_fn)(int);
DIR* fdopendir(int fd)
{
    REAL(fdopendir_fn, fdopendir);
    // On failure the descriptor still belongs to the caller, as with the real function.
    if (fault_hit(FAULT_READDIR, fd))
        return NULL;
    return real_fdopendir(fd);
}

typedef struct dirent* (*readdir_fn)(DIR*);
struct dirent* readdir(DIR* dir)
{
    REAL(readdir_fn, readdir);
    // NULL means both end of folder and error, and only errno tells them apart, so the planned
    // error must be nonzero to be noticed. The count is shared with fdopendir(): for one folder,
    // nth 1 fails its opening and nth 2 its first entry.
    if (fault_hit(FAULT_READDIR, -1))
        return NULL;
    return real_readdir(dir);
}

int fstat(int fd, struct stat* st)
{
    REAL(fstat_fn, fstat);
    if (fault_hit(FAULT_STAT, fd))
        return -1;
    return real_fstat(fd, st);
}

typedef int (*fstatat_fn)(int, const char*, struct stat*, int);
int fstatat(int dirfd, const char* path, struct stat* st, int flags)
{
    REAL(fstatat_fn, fstatat);
    if (fault_hit(FAULT_STAT, dirfd))
        return -1;
    return real_fstatat(dirfd, path, st, flags);
}

typedef int (*futimens_fn)(int, const struct timespec[2]);
int futimens(int fd, const struct timespec times[2])
{
    REAL(futimens_fn, futimens);
    if (fault_hit(FAULT_TIMES, fd))
        return -1;
    return real_futimens(fd, times);
}

typedef int (*fallocate_fn)(int, int, off_t, off_t);
int fallocate(int fd, int mode, off_t offset, off_t len)
{
    REAL(fallocate_fn, fallocate);
    if (fault_hit(FAULT_ALLOCATE, fd))
        return -1;
    return real_fallocate(fd, mode, offset, len);
}

typedef int (*fchmod_fn)(int, mode_t);
int fchmod(int fd, mode_t mode)
{
    REAL(fchmod_fn, fchmod);
    if (fault_hit(FAULT_CHMOD, fd))
        return -1;
    return real_fchmod(fd, mode);
}

typedef off_t (*lseek_fn)(int, off_t, int);
off_t lseek(int fd, off_t offset, int whence)
{
    REAL(lseek_fn, lseek);
    if (fault_hit(FAULT_SEEK, fd))
        return -1;
    return real_lseek(fd, offset, whence);
}

/* Every fcntl argument is an int, a long or a pointer; the C library
 * passes it on as a pointer-sized word the same way. */
int fcntl(int fd, int cmd, ...)
{
    va_list ap;
    va_start(ap, cmd);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    REAL(fcntl_fn, fcntl);
    // Refused before the real call, so the descriptor keeps its flags. Other commands, F_GETFL
    // included, pass through, and fcntl is not counted at all.
    if (refuse_direct == FAULT_DIRECT_AT_SWITCH && cmd == F_SETFL && ((long)arg & O_DIRECT) != 0) {
        errno = EINVAL;
        return -1;
    }
    return real_fcntl(fd, cmd, arg);
}

typedef int (*fadvise_fn)(int, off_t, off_t, int);
int posix_fadvise(int fd, off_t offset, off_t len, int advice)
{
    REAL(fadvise_fn, posix_fadvise);
    if (fault_hit(FAULT_ADVISE, fd))
        return plan_error; /* returns the error number, leaves errno alone */
    return real_posix_fadvise(fd, offset, len, advice);
}

/* The move allocates its large buffers with aligned_alloc and maps copies
 * with mmap; malloc and operator new stay the sanitizer's and the C
 * library's own (the C library's malloc maps memory through its own
 * internal call, which does not come here). */
typedef void* (*aligned_alloc_fn)(size_t, size_t);
void* aligned_alloc(size_t alignment, size_t size)
{
    REAL(aligned_alloc_fn, aligned_alloc);
    // Shares its count with mmap(), so nth follows the order of both calls together.
    if (fault_hit(FAULT_MEMORY, -1))
        return NULL;
    return real_aligned_alloc(alignment, size);
}

typedef void* (*mmap_fn)(void*, size_t, int, int, int, off_t);
void* mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset)
{
    REAL(mmap_fn, mmap);
    if (fault_hit(FAULT_MEMORY, fd))
        return MAP_FAILED;
    return real_mmap(addr, length, prot, flags, fd, offset);
}
