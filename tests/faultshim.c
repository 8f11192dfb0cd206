/* Faults for the save tests, put before the C library with LD_PRELOAD.
 *
 *   RISUEM_FAULT=fail:N[:ERRNO]  the Nth write to a regular file fails
 *                                (ENOSPC unless ERRNO is given)
 *   RISUEM_FAULT=exit:N          the Nth write writes half of its bytes,
 *                                then the process ends at once (_exit 99)
 *   RISUEM_FAULT_RENAME=ERRNO    the first rename fails so
 *   RISUEM_FAULT_DIRSYNC=ERRNO   every fsync of a folder fails so
 *   RISUEM_CHUNK=BYTES           no write takes more than this, so that a
 *                                file is written in several
 *
 * Writes are write, pwrite and copy_file_range calls that reach a regular
 * file; pipes, terminals and devices are not counted. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int g_kind = -1; /* 0 fail, 1 exit */
static long g_at = 0, g_count = 0, g_chunk = 0;
static int g_error = ENOSPC, g_renameError = 0, g_dirSyncError = 0;

__attribute__((constructor)) static void configure(void)
{
    const char *fault = getenv("RISUEM_FAULT");
    if (fault && strncmp(fault, "fail:", 5) == 0) {
        g_kind = 0;
        char *end = NULL;
        g_at = strtol(fault + 5, &end, 10);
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
    if (g_kind < 0 || ++g_count != g_at)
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
