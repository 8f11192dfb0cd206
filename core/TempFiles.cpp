/*
 * Makes short-lived files, picks the folders they may go in and removes names that would outlast
 * their use. A folder is opened first and checked through its descriptor, and files are made
 * relative to that descriptor, so a path swapped meanwhile does not redirect them. openTemporary()
 * works through Folder and openUnnamed() down to openTmpFile(). For cleaning up,
 * removeStaleTemporaries() goes by g_runStart and file locks, while LeftoverName and
 * removeLeftovers() share g_leftovers, whose atomic states let a signal handler read it.
 */
#include "TempFiles.h"

#include "Retried.h"

#include <QList>
#include <QRandomGenerator>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// On the clock that file times are taken from, so that a file written
// after the start is never older than it.
timespec coarseNow()
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return now;
}

const timespec g_runStart = coarseNow();

bool olderThanTheRun(const timespec &t)
{
    // Equal times count as not older: with a start of 100 s 500 ns, a file of 100 s 499 ns is
    // older and one of 100 s 500 ns is not.
    return t.tv_sec < g_runStart.tv_sec || (t.tv_sec == g_runStart.tv_sec && t.tv_nsec < g_runStart.tv_nsec);
}

// mkdir -p with mode 0700 for what it makes.
bool makeFolders(const QByteArray &path)
{
    struct stat st;
    if (::stat(path.constData(), &st) == 0)
        return S_ISDIR(st.st_mode);
    const qsizetype slash = path.lastIndexOf('/');
    if (slash > 0 && !makeFolders(path.left(slash)))
        return false;
    // EEXIST is success because another process may have made the folder since the stat() above.
    return ::mkdir(path.constData(), 0700) == 0 || errno == EEXIST;
}

// A folder in which no one else can remove or replace what is named.
bool keepsNames(const Folder &folder)
{
    struct stat st;
    // In a sticky folder only a file's owner, the folder's owner or root can remove or rename it,
    // hence root's sticky folders pass as well as the user's own.
    return folder.isOpen() && ::fstat(folder.fd(), &st) == 0 && S_ISDIR(st.st_mode)
           && (st.st_uid == ::geteuid() || (st.st_uid == 0 && (st.st_mode & S_ISVTX)));
}

// A fixed array, since a signal handler may neither allocate nor take a lock.
constexpr int Slots = 8;
struct Slot
{
    std::atomic<int> state{0}; // 0 free, 1 being filled, 2 a name to remove
    char path[PATH_MAX];
};
Slot g_leftovers[Slots];

} // namespace

Folder Folder::open(const QByteArray &path, int flags)
{
    Folder folder;
    folder.m_path = path;
    folder.m_listable = true;
    folder.m_fd = retried([&] { return ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | flags); });
    if (folder.m_fd < 0 && errno == EACCES) { // may be entered but not listed
        folder.m_listable = false;
        // O_PATH needs no read permission on the folder, and the descriptor still serves openat()
        // and fstat().
        folder.m_fd = retried([&] { return ::open(path.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC | flags); });
    }
    return folder;
}

Folder::~Folder()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

// The source is left with -1, so its destructor does not close the descriptor that moved here.
Folder::Folder(Folder &&other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_listable(other.m_listable), m_path(std::move(other.m_path))
{
}

Folder &Folder::operator=(Folder &&other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_listable = other.m_listable;
        m_path = std::move(other.m_path);
    }
    return *this;
}

QByteArray Folder::pathOf(const QByteArray &name) const
{
    // The root folder already ends in a slash: "/" and "a" give "/a", not "//a".
    return m_path.endsWith('/') ? m_path + name : m_path + '/' + name;
}

int openTmpFile(int folder, mode_t mode, bool inherited)
{
    const int cloexec = inherited ? 0 : O_CLOEXEC;
    return retried([&] { return ::openat(folder, ".", O_TMPFILE | O_RDWR | cloexec, mode); });
}

bool unnamedFilesUnsupported(int error)
{
    // EISDIR comes from kernels that do not know O_TMPFILE and see only a folder opened for
    // writing.
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

int openUnnamed(int folder, bool inherited)
{
    int fd = openTmpFile(folder, 0600, inherited);
    if (fd >= 0 || !unnamedFilesUnsupported(errno))
        return fd;
    // O_EXCL turns a taken name into EEXIST, the one error on which underFreeName() tries another.
    const int flags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | (inherited ? 0 : O_CLOEXEC);
    QByteArray name;
    const bool made = underFreeName(TemporaryPrefix, name, [&](const QByteArray &candidate) {
        fd = retried([&] { return ::openat(folder, candidate.constData(), flags, 0600); });
        return fd >= 0;
    });
    if (!made)
        return -1;
    ::unlinkat(folder, name.constData(), 0);
    // The data lives on without a name until the last descriptor is closed.
    return fd;
}

int openTemporary(const QByteArray &near, bool inherited)
{
    // Stands when no folder could even be tried; otherwise the last failure replaces it.
    int reason = ENOENT;
    const auto tryIn = [&](const Folder &folder) {
        const int fd = folder.isOpen() ? openUnnamed(folder.fd(), inherited) : -1;
        if (fd < 0)
            reason = errno;
        return fd;
    };
    if (!near.isEmpty())
        if (const int fd = tryIn(Folder::open(near)); fd >= 0)
            return fd;
    for (const Folder &folder : temporaryFolders())
        if (const int fd = tryIn(folder); fd >= 0)
            return fd;
    // Set again because closing the folders on the way may have changed errno.
    errno = reason;
    return -1;
}

Folder stateFolder()
{
    QByteArray base = qgetenv("XDG_STATE_HOME");
    // An unset variable reads as empty and so falls back to HOME, as a relative path does.
    if (!base.startsWith('/')) {
        const QByteArray home = qgetenv("HOME");
        if (!home.startsWith('/'))
            return {};
        base = home + "/.local/state";
    }
    if (!makeFolders(base))
        return {};
    const QByteArray path = base + "/risuem";
    // Not through a link: the folder itself must be the user's.
    Folder folder = Folder::open(path, O_NOFOLLOW);
    bool made = false;
    if (!folder.isOpen() && errno == ENOENT) {
        made = ::mkdir(path.constData(), 0700) == 0;
        // EEXIST here means another process made the folder first; it is opened, but its mode is
        // then only checked, not set.
        if (made || errno == EEXIST)
            folder = Folder::open(path, O_NOFOLLOW);
    }
    // A folder that was there before is never repaired: one of mode 0750 is refused, and so is
    // 02700, as the mask covers the special bits too.
    struct stat st;
    // Made so whatever the umask took away.
    if (!folder.isOpen() || (made && ::fchmod(folder.fd(), 0700) != 0) || ::fstat(folder.fd(), &st) != 0
        || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 07777) != 0700)
        return {};
    return folder;
}

std::vector<Folder> temporaryFolders()
{
    std::vector<Folder> folders;
    const QByteArray given = qgetenv("TMPDIR");
    QList<QByteArray> paths;
    if (given.startsWith('/'))
        paths << given;
    if (given != "/tmp")
        paths << QByteArray("/tmp");
    for (const QByteArray &path : paths)
        if (Folder folder = Folder::open(path); keepsNames(folder))
            folders.push_back(std::move(folder));
    return folders;
}

QByteArray randomSuffix()
{
    // 32 random bits in base 36 give at most seven characters, digits and lower-case letters.
    return QByteArray::number(QRandomGenerator::global()->generate(), 36);
}

// The lock belongs to the open file, so the kernel drops it once the last descriptor closes, even
// after a kill.
void holdAsOwn(int fd)
{
    ::flock(fd, LOCK_EX | LOCK_NB);
}

void removeStaleTemporaries(int folder)
{
    // A fresh descriptor, because closedir() closes the one it was given and `folder` stays the
    // caller's.
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0)
        return;
    DIR *entries = ::fdopendir(listing);
    if (!entries) {
        ::close(listing);
        return;
    }
    const uid_t me = ::geteuid();
    while (const dirent *entry = ::readdir(entries)) {
        const char *name = entry->d_name;
        struct stat st;
        // The name is tested first to spare a stat for unrelated entries. DT_UNKNOWN passes since
        // some file systems report no type; S_ISREG then decides.
        if (std::strncmp(name, TemporaryPrefix, sizeof TemporaryPrefix - 1) != 0
            || (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN)
            || ::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) || st.st_uid != me
            || !olderThanTheRun(st.st_mtim))
            continue;
        // O_NONBLOCK keeps the open from hanging should a FIFO have taken the name since the
        // check.
        const int fd = ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        // Held by no save, and still the file looked at.
        struct stat held;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 && held.st_dev == st.st_dev
            && held.st_ino == st.st_ino)
            ::unlinkat(folder, name, 0);
        ::close(fd);
    }
    ::closedir(entries);
}

bool LeftoverName::remember(const QByteArray &path)
{
    forget();
    if (path.size() >= PATH_MAX)
        return false;
    for (int i = 0; i < Slots; ++i) {
        int free = 0;
        // Claiming with 1 keeps other threads and the handler off the slot while the path is
        // copied. `free` is set anew each round because a failed exchange overwrites it.
        if (g_leftovers[i].state.compare_exchange_strong(free, 1)) {
            std::memcpy(g_leftovers[i].path, path.constData(), std::size_t(path.size()) + 1);
            // Stored only after the copy, so whoever reads 2 finds a whole path.
            g_leftovers[i].state.store(2);
            m_slot = i;
            return true;
        }
    }
    return false;
}

void LeftoverName::forget()
{
    // Resetting m_slot makes a second call harmless, such as the destructor's after an explicit
    // forget().
    if (m_slot >= 0)
        g_leftovers[std::exchange(m_slot, -1)].state.store(0);
}

void removeLeftovers()
{
    for (Slot &slot : g_leftovers)
        if (slot.state.load() == 2)
            ::unlink(slot.path);
}

SignalsHeld::SignalsHeld()
{
    sigset_t held;
    sigemptyset(&held);
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&held, s);
    // The mask is the calling thread's alone.
    pthread_sigmask(SIG_BLOCK, &held, &m_old);
}

SignalsHeld::~SignalsHeld()
{
    // Restores the earlier mask rather than unblocking, so an inner object's end leaves the
    // signals held for an outer one.
    pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
}
