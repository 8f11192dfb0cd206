#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <cerrno>
#include <vector>

#include <signal.h>
#include <sys/types.h>

// Files a save or a render needs only for a while, made so that a kill
// leaves none of them behind, and only in places that are the user's own.

// A folder held open, so that the folder that was checked is the one used.
class Folder
{
public:
    Folder() = default;
    // Not open (fd() < 0, errno set) where it cannot be opened. A folder
    // that may be entered but not listed is held all the same (listable()
    // false): files can be made in it, but it cannot be synced or read.
    // `flags` are open()'s, added (O_NOFOLLOW: not through a link).
    static Folder open(const QByteArray &path, int flags = 0);
    ~Folder();
    Folder(Folder &&other) noexcept;
    Folder &operator=(Folder &&other) noexcept;

    bool isOpen() const { return m_fd >= 0; }
    bool listable() const { return m_listable; }
    int fd() const { return m_fd; }
    const QByteArray &path() const { return m_path; }
    QByteArray pathOf(const QByteArray &name) const;

private:
    int m_fd = -1;
    bool m_listable = false;
    QByteArray m_path;
};

// A file with no name in `folder` (O_TMPFILE) open for reading and
// writing, of `mode`; -1 with errno set on failure, which
// unnamedFilesUnsupported() tells apart where the file system has none.
int openTmpFile(int folder, mode_t mode, bool inherited = false);
bool unnamedFilesUnsupported(int error);

// An unnamed file as openTmpFile() makes, or where the file system has no
// such files a named one unlinked at once. -1 with errno set on failure.
// Not inherited by programs started later unless `inherited`.
int openUnnamed(int folder, bool inherited = false);

// An unnamed file in the folder `near` where one can be made there (a
// large file is best kept on its output's own disk; empty: none), else in
// the first temporary folder that takes it. -1 with errno set on failure.
int openTemporary(const QByteArray &near = {}, bool inherited = false);

// The user's state folder for this program ($XDG_STATE_HOME/risuem, by
// default ~/.local/state/risuem), made with mode 0700 where it is missing.
// Used only when it is a real folder (no link) of the user's with mode
// 0700; else not open.
Folder stateFolder();

// Where temporary files may go, best first: $TMPDIR, then /tmp, each only
// where no one else can remove or replace a file named in it: a folder of
// the user's own, or a sticky one of root's (as /tmp is).
std::vector<Folder> temporaryFolders();

// A random suffix for a file's name.
QByteArray randomSuffix();

// Calls `make` with `prefix` and a random suffix until it succeeds (true,
// the name it took in `name`) or fails for another reason than a name
// that is taken (false, errno set; EEXIST after 16 names taken).
template <typename Make>
bool underFreeName(const QByteArray &prefix, QByteArray &name, Make make)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QByteArray candidate = prefix + randomSuffix();
        if (make(candidate)) {
            name = candidate;
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    errno = EEXIST;
    return false;
}

// The name a save's new content takes beside its target before the
// rename, and the prefix of every name made in a folder for a while.
inline constexpr char TemporaryPrefix[] = ".risuem-";

// Marks the file open at `fd` as a save's own while it is open, so that
// removeStaleTemporaries() leaves it whatever its name.
void holdAsOwn(int fd);

// Removes from `folder` the TemporaryPrefix files that saves cut short by
// a kill left: only the user's own regular files, older than this run,
// that no save holds.
void removeStaleTemporaries(int folder);

// A name that must not outlive the process: while registered, a signal
// handler's call of removeLeftovers() unlinks it. At most a few at once;
// registering more is refused (false).
class LeftoverName
{
public:
    LeftoverName() = default;
    ~LeftoverName() { forget(); }
    LeftoverName(const LeftoverName &) = delete;
    LeftoverName &operator=(const LeftoverName &) = delete;

    bool remember(const QByteArray &path);
    void forget(); // the name is kept, or has been removed already

private:
    int m_slot = -1;
};

// Unlinks every registered name; async-signal-safe.
void removeLeftovers();

// Holds SIGINT, SIGTERM and SIGHUP back while it lives, so that a step
// that must not be cut (a rename, a write in place) ends first; a signal
// that came meanwhile is delivered when it ends.
class SignalsHeld
{
public:
    SignalsHeld();
    ~SignalsHeld();
    SignalsHeld(const SignalsHeld &) = delete;
    SignalsHeld &operator=(const SignalsHeld &) = delete;

private:
    sigset_t m_old;
};
