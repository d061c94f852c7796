// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
/* Fault injection for the file-system calls the archiving code makes.
 *
 * The definitions in FaultShim.c stand in for the C library's wrappers
 * (open, read, write, fsync, renameat2, ...) in any program they are linked
 * into, the way an LD_PRELOAD library would, and pass every call on to the
 * real one unless armed. Linking them in instead of preloading them keeps the
 * sanitizer runtime first in line, so the same cases run under ASan/UBSan.
 *
 * Armed, the shim counts the calls of each kind and makes the Nth call of one
 * kind fail with a chosen errno, or kills the process at the Nth call of any
 * kind (SIGKILL, before the call is made). Calls may come from several
 * threads: the Nth call is then the Nth counted, in whatever order the
 * threads make them, which differs from run to run. A run whose Nth call
 * must be the same call every time reads ahead on its own thread
 * (RunOptions::readAheadOnRunThread). */

#ifdef __cplusplus
extern "C" {
#endif

enum fault_kind {
    FAULT_OPEN,      /* open, openat */
    FAULT_READ,      /* read */
    FAULT_WRITE,     /* write */
    FAULT_FSYNC,     /* fsync */
    FAULT_RENAME,    /* renameat2 */
    FAULT_LINK,      /* linkat */
    FAULT_UNLINK,    /* unlinkat */
    FAULT_MKDIR,     /* mkdirat */
    FAULT_READDIR,   /* fdopendir, readdir */
    FAULT_STAT,      /* fstat, fstatat */
    FAULT_TIMES,     /* futimens */
    FAULT_ALLOCATE,  /* fallocate */
    FAULT_CHMOD,     /* fchmod */
    FAULT_SEEK,      /* lseek */
    FAULT_ADVISE,    /* posix_fadvise */
    FAULT_MEMORY,    /* aligned_alloc, mmap: the memory of the move's buffers and mappings */
    FAULT_KIND_COUNT,
    FAULT_ANY = FAULT_KIND_COUNT
};

/* Starts counting from zero. nth == 0 only counts. With kill set, the nth
 * call of any kind (kind ignored) kills the process instead of failing. */
void fault_arm(enum fault_kind kind, long nth, int error, int kill);
void fault_disarm(void);

/* Called, while armed, at every call the shim sees, after counting it and
 * before it is made (or fails): nth is the count of its kind so far, fd the
 * descriptor it works on: the file, or the folder of a name (for link and
 * rename the folder that gets the new name, for mmap the file mapped), -1
 * for none. Calls the hook
 * makes itself go straight to the C library, uncounted. NULL removes it.
 * Calls of several threads call it at once, each on its own thread. */
typedef void (*fault_hook_fn)(enum fault_kind kind, long nth, int fd, void* arg);
void fault_set_hook(fault_hook_fn fn, void* arg);

long fault_calls(enum fault_kind kind); /* FAULT_ANY: all kinds together */
int fault_fired(void);                  /* the planned fault happened */
const char* fault_kind_name(enum fault_kind kind);

/* Calls hook with the descriptor after every fsync that succeeded, armed or
 * not, until it is set to NULL: the place to change what the disk holds
 * behind the file system's back, right after a copy was made durable. */
void fault_after_fsync(void (*hook)(int fd));

/* Calls hook with the descriptor before every close, armed or not, until it
 * is set to NULL: the place to look at what still holds a file just before a
 * copy is freed. The hook's own calls go straight through, uncounted. */
void fault_before_close(void (*hook)(int fd));

/* How a file system that cannot read around the page cache refuses it:
 * FAULT_DIRECT_AT_SWITCH makes fcntl(F_SETFL) with O_DIRECT fail with
 * EINVAL; FAULT_DIRECT_AT_READ lets that through and fails every read of a
 * descriptor with O_DIRECT set with EINVAL instead; FAULT_DIRECT_AT_WRITE
 * fails every write of one so (reads go through). 0 refuses nothing. */
enum { FAULT_DIRECT_AT_SWITCH = 1, FAULT_DIRECT_AT_READ = 2, FAULT_DIRECT_AT_WRITE = 3 };
void fault_refuse_direct_io(int how);

/* Fails the first fsync of a folder with error, armed or not, whichever
 * thread makes it: a descriptor is a folder by fstat (S_ISDIR), and with
 * name set only one whose path (as /proc/self/fd tells it) ends in that
 * name is taken. The fault then does not hang on the order in which
 * threads make their calls, as the Nth call of fault_arm does. Sets
 * fault_fired() when it fails one. error 0 ends it. */
void fault_fail_folder_fsync(int error, const char* name);

#ifdef __cplusplus
}
#endif
