#pragma once

#include <QByteArray>

#include <signal.h>

// Files a save or a render needs only for a while, made so that a kill
// leaves none of them behind.

// An unnamed file open for reading and writing in `folder` (O_TMPFILE);
// where the file system has no such files, a named one unlinked at once.
// -1 with errno set on failure. Not inherited by programs started later
// unless `inherited`.
int openUnnamed(const QByteArray &folder, bool inherited = false);

// The user's state folder for this program ($XDG_STATE_HOME/risuem, by
// default ~/.local/state/risuem), made if missing; empty if it cannot be.
QByteArray stateFolder();

// The folder for temporary files ($TMPDIR, else /tmp).
QByteArray temporaryFolder();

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
