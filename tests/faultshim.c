/* Faults for the save tests, put before the C library with LD_PRELOAD.
 *
 *   RISUEM_FAULT=fail:N[:ERRNO]  the Nth write to a regular file fails
 *                                (ENOSPC unless ERRNO is given)
 *   RISUEM_FAULT=fail:N+[:ERRNO] the Nth and every later one fails
 *   RISUEM_FAULT=exit:N          the Nth write writes half of its bytes,
 *                                then the process ends at once (_exit 99)
 *   RISUEM_FAULT_RENAME=ERRNO    the first rename fails so
 *   RISUEM_FAULT_DIRSYNC=ERRNO   every fsync of a folder fails so
 *   RISUEM_CHUNK=BYTES           no write takes more than this, so that a
 *                                file is written in several
 *   RISUEM_FAULT_TMPFILE=ERRNO[:FOLDER]
 *                                every open of an unnamed file (O_TMPFILE),
 *                                or of one in FOLDER only, fails so
 *                                (EOPNOTSUPP: a file system that has none,
 *                                ENOSPC: one that is full)
 *   RISUEM_TRACE=PATH            each file made is told in PATH, a line
 *                                each: "unnamed FOLDER" or "named FILE"
 *
 * Writes are write, pwrite and copy_file_range calls that reach a regular
 * file; pipes, terminals and devices are not counted. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

static int g_kind = -1; /* 0 fail, 1 exit */
static long g_at = 0, g_count = 0, g_chunk = 0;
static int g_onward = 0; /* fail from the Nth on */
static int g_error = ENOSPC, g_renameError = 0, g_dirSyncError = 0, g_tmpfileError = 0;
static const char *g_trace = NULL, *g_tmpfileFolder = NULL;

__attribute__((constructor)) static void configure(void)
{
    const char *fault = getenv("RISUEM_FAULT");
    if (fault && strncmp(fault, "fail:", 5) == 0) {
        g_kind = 0;
        char *end = NULL;
        g_at = strtol(fault + 5, &end, 10);
        if (end && *end == '+') {
            g_onward = 1;
            ++end;
        }
        if (end && *end == ':')
            g_error = atoi(end + 1);
    } else if (fault && strncmp(fault, "exit:", 5) == 0) {
        g_kind = 1;
        g_at = strtol(fault + 5, NULL, 10);
    }
    const char *rename = getenv("RISUEM_FAULT_RENAME");
    if (rename)
        g_renameError = atoi(rename);
    const char *dirSync = getenv("RISUEM_FAULT_DIRSYNC");
    if (dirSync)
        g_dirSyncError = atoi(dirSync);
    const char *chunk = getenv("RISUEM_CHUNK");
    if (chunk)
        g_chunk = strtol(chunk, NULL, 10);
    const char *tmpfile = getenv("RISUEM_FAULT_TMPFILE");
    if (tmpfile) {
        g_tmpfileError = atoi(tmpfile);
        const char *colon = strchr(tmpfile, ':');
        g_tmpfileFolder = colon ? colon + 1 : NULL;
    }
    g_trace = getenv("RISUEM_TRACE");
}

static int regular(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

/* -1: fail now; 0: go on with `*size` (perhaps halved, then exit). */
static int before(int fd, size_t *size, int *exitAfter)
{
    *exitAfter = 0;
    if (!regular(fd))
        return 0;
    if (g_chunk > 0 && *size > (size_t)g_chunk)
        *size = (size_t)g_chunk;
    ++g_count;
    if (g_kind < 0 || (g_onward && g_kind == 0 ? g_count < g_at : g_count != g_at))
        return 0;
    if (g_kind == 0) {
        errno = g_error;
        return -1;
    }
    *size /= 2;
    *exitAfter = 1;
    return 0;
}

ssize_t write(int fd, const void *data, size_t size)
{
    static ssize_t (*real)(int, const void *, size_t);
    if (!real)
        real = (ssize_t (*)(int, const void *, size_t))dlsym(RTLD_NEXT, "write");
    int exitAfter;
    if (before(fd, &size, &exitAfter) < 0)
        return -1;
    const ssize_t n = size > 0 ? real(fd, data, size) : 0;
    if (exitAfter)
        _exit(99);
    return n;
}

ssize_t pwrite(int fd, const void *data, size_t size, off_t offset)
{
    static ssize_t (*real)(int, const void *, size_t, off_t);
    if (!real)
        real = (ssize_t (*)(int, const void *, size_t, off_t))dlsym(RTLD_NEXT, "pwrite");
    int exitAfter;
    if (before(fd, &size, &exitAfter) < 0)
        return -1;
    const ssize_t n = size > 0 ? real(fd, data, size, offset) : 0;
    if (exitAfter)
        _exit(99);
    return n;
}

ssize_t pwrite64(int fd, const void *data, size_t size, off_t offset)
{
    return pwrite(fd, data, size, offset);
}

ssize_t copy_file_range(int in, off_t *inOffset, int out, off_t *outOffset, size_t size, unsigned flags)
{
    static ssize_t (*real)(int, off_t *, int, off_t *, size_t, unsigned);
    if (!real)
        real = (ssize_t (*)(int, off_t *, int, off_t *, size_t, unsigned))dlsym(RTLD_NEXT, "copy_file_range");
    int exitAfter;
    if (before(out, &size, &exitAfter) < 0)
        return -1;
    const ssize_t n = size > 0 ? real(in, inOffset, out, outOffset, size, flags) : 0;
    if (exitAfter)
        _exit(99);
    return n;
}

static int renameRefused(void)
{
    if (g_renameError == 0)
        return 0;
    errno = g_renameError;
    g_renameError = 0;
    return 1;
}

int renameat(int fromFolder, const char *from, int toFolder, const char *to)
{
    static int (*real)(int, const char *, int, const char *);
    if (!real)
        real = (int (*)(int, const char *, int, const char *))dlsym(RTLD_NEXT, "renameat");
    return renameRefused() ? -1 : real(fromFolder, from, toFolder, to);
}

int rename(const char *from, const char *to)
{
    static int (*real)(const char *, const char *);
    if (!real)
        real = (int (*)(const char *, const char *))dlsym(RTLD_NEXT, "rename");
    return renameRefused() ? -1 : real(from, to);
}

int fsync(int fd)
{
    static int (*real)(int);
    if (!real)
        real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    struct stat st;
    if (g_dirSyncError != 0 && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = g_dirSyncError;
        return -1;
    }
    return real(fd);
}

/* The real path of the folder `path` is relative to, where it is. */
static void folderOf(int folder, const char *path, char *where, size_t size)
{
    where[0] = '\0';
    if (path[0] != '/' && folder != AT_FDCWD) {
        char link[64];
        snprintf(link, sizeof link, "/proc/self/fd/%d", folder);
        const ssize_t n = readlink(link, where, size - 1);
        where[n > 0 ? n : 0] = '\0';
    }
}

/* The trace's line, written past the write() above so that it counts for
 * no fault. */
static void trace(const char *what, int folder, const char *path)
{
    if (!g_trace)
        return;
    char where[PATH_MAX];
    folderOf(folder, path, where, sizeof where);
    char line[2 * PATH_MAX + 32];
    const int n = snprintf(line, sizeof line, "%s %s%s%s\n", what, where, where[0] && strcmp(path, ".") ? "/" : "",
                           strcmp(path, ".") ? path : "");
    const int fd = (int)syscall(SYS_openat, AT_FDCWD, g_trace, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd >= 0) {
        syscall(SYS_write, fd, line, (size_t)n);
        syscall(SYS_close, fd);
    }
}

static int opened(int folder, const char *path, int flags, mode_t mode)
{
    if ((flags & O_TMPFILE) == O_TMPFILE && g_tmpfileError) {
        char where[PATH_MAX];
        folderOf(folder, path, where, sizeof where);
        if (!g_tmpfileFolder || strcmp(where[0] ? where : path, g_tmpfileFolder) == 0) {
            errno = g_tmpfileError;
            return -1;
        }
    }
    const int fd = (int)syscall(SYS_openat, folder, path, flags, mode);
    if (fd < 0)
        return -1;
    if ((flags & O_TMPFILE) == O_TMPFILE)
        trace("unnamed", folder, path);
    else if ((flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL))
        trace("named", folder, path);
    return fd;
}

static mode_t modeOf(int flags, va_list args)
{
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? (mode_t)va_arg(args, int) : 0;
}

int open(const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    return opened(AT_FDCWD, path, flags, mode);
}

int open64(const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    return opened(AT_FDCWD, path, flags, mode);
}

int openat(int folder, const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    return opened(folder, path, flags, mode);
}

int openat64(int folder, const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    return opened(folder, path, flags, mode);
}
