/*
 * Opens scratch files that leave no name behind, finds folders to put them in, and tracks names
 * that may need removing. LeftoverName enters a path in a fixed table shared by the whole process,
 * and removeLeftovers unlinks what the table still lists. A slot's state becomes 2 only after its
 * path is copied, so a half-written path is passed over.
 */
#include "TempFiles.h"

#include <QRandomGenerator>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int openRetrying(const char *path, int flags, mode_t mode)
{
    int fd;
    do
        fd = ::open(path, flags, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// A file system without O_TMPFILE says so in one of these ways.
bool noUnnamedFiles(int error)
{
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

// mkdir -p with mode 0700 for what it makes.
bool makeFolders(const QByteArray &path)
{
    struct stat st;
    if (::stat(path.constData(), &st) == 0)
        return S_ISDIR(st.st_mode);
    const qsizetype slash = path.lastIndexOf('/');
    // Parents come first; the recursion ends at an existing folder, or when no slash is left
    // beyond a leading one.
    if (slash > 0 && !makeFolders(path.left(slash)))
        return false;
    // EEXIST passes, as another process may have made the folder since the stat.
    return ::mkdir(path.constData(), 0700) == 0 || errno == EEXIST;
}

constexpr int Slots = 8;
struct Slot
{
    std::atomic<int> state{0}; // 0 free, 1 being filled, 2 a name to remove
    char path[PATH_MAX];
};
Slot g_leftovers[Slots];

} // namespace

int openUnnamed(const QByteArray &folder, bool inherited)
{
    const int cloexec = inherited ? 0 : O_CLOEXEC;
    int fd = openRetrying(folder.constData(), O_TMPFILE | O_RDWR | cloexec, 0600);
    if (fd >= 0 || !noUnnamedFiles(errno))
        return fd;
    // Here the file gets a name for a moment and loses it at once; the descriptor keeps it alive.
    // O_EXCL refuses a name already taken, and only that refusal draws another.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QByteArray name =
            folder + "/.risuem-" + QByteArray::number(QRandomGenerator::global()->generate(), 36);
        fd = openRetrying(name.constData(), O_RDWR | O_CREAT | O_EXCL | cloexec, 0600);
        if (fd >= 0) {
            ::unlink(name.constData());
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

QByteArray stateFolder()
{
    QByteArray base = qgetenv("XDG_STATE_HOME");
    // An unset or relative value falls back to HOME; without an absolute HOME the result is empty.
    if (!base.startsWith('/')) {
        const QByteArray home = qgetenv("HOME");
        if (!home.startsWith('/'))
            return {};
        base = home + "/.local/state";
    }
    const QByteArray folder = base + "/risuem";
    return makeFolders(folder) ? folder : QByteArray();
}

QByteArray temporaryFolder()
{
    const QByteArray given = qgetenv("TMPDIR");
    return given.startsWith('/') ? given : QByteArray("/tmp");
}

bool LeftoverName::remember(const QByteArray &path)
{
    forget();
    // The copy below needs one more byte for the closing NUL.
    if (path.size() >= PATH_MAX)
        return false;
    for (int i = 0; i < Slots; ++i) {
        int free = 0;
        // The exchange claims the slot, so two threads cannot fill the same one.
        if (g_leftovers[i].state.compare_exchange_strong(free, 1)) {
            std::memcpy(g_leftovers[i].path, path.constData(), std::size_t(path.size()) + 1);
            g_leftovers[i].state.store(2);
            m_slot = i;
            return true;
        }
    }
    return false;
}

void LeftoverName::forget()
{
    // Resetting m_slot keeps a second call from freeing a slot that has since gone to another
    // owner.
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
    pthread_sigmask(SIG_BLOCK, &held, &m_old);
}

SignalsHeld::~SignalsHeld()
{
    // Puts back the saved mask instead of unblocking, so signals held before stay held when these
    // objects nest.
    pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
}
