#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QByteArrayView>
#include <QString>

#include "Failure.h"
#include "TempFiles.h"

struct stat;

// A write in place failed and the old content could not be put back: the
// copy made of it first is kept, at copy(). The message is the one of the
// failed write; the copy is said after it.
//
// Like FolderNotSynced, a failure of its own kind rather than a FileError,
// since it tells more than that the write failed.
class CopyKept : public Failure
{
public:
    CopyKept(const QString &message, int reason, const QByteArray &copy)
        : Failure(message), m_reason(reason), m_copy(copy)
    {
    }

    int reason() const { return m_reason; }
    const QByteArray &copy() const { return m_copy; }

private:
    int m_reason;
    QByteArray m_copy;
};

// The new content took the file's name, but its folder could not be
// synced: the file holds the new content, and a power cut could still
// take the new name away. The message is "Stream write error".
class FolderNotSynced : public Failure
{
public:
    explicit FolderNotSynced(int reason) : Failure(QStringLiteral("Stream write error")), m_reason(reason) {}

    int reason() const { return m_reason; }

private:
    int m_reason;
};

// Writes a file as Save does, so that no failure, full disk or kill
// leaves it torn or emptied.
//
// Everything is first written to an unnamed file, and the target is not
// touched until commit(). A new file, or a regular file with one name,
// is then replaced by it whole, keeping the file's mode, owner and group;
// a symbolic link stays a link (a dangling one gets its target made).
// A link in a sticky folder that others may write is followed only where
// it is the user's or the folder owner's (the kernel's protected_symlinks
// rule, which cannot see the links followed here); any other is refused.
// A regular file whose identity a replacement would change (one with
// other names, or whose owner, group or mode the replacement cannot
// take, or whose folder refuses new files or the rename) is written in
// place instead, once all of it is there: its old bytes are copied first
// (beside it where its folder allows, else into the state folder, else
// into a temporary folder), and the copy is removed once the new content
// is on disk; a write that fails puts the old bytes back, and where they
// cannot be, throws CopyKept. A device or a FIFO is written straight
// through, never waiting for a reader.
//
// Throws FileError "Cannot create file %s" or "Stream write error", with
// the system's reason; CopyKept; FolderNotSynced.
class FileSaver
{
public:
    // `path` as the file system takes it; `shown` for messages.
    FileSaver(const QByteArray &path, const QString &shown);
    explicit FileSaver(const QString &path);
    ~FileSaver();
    FileSaver(const FileSaver &) = delete;
    FileSaver &operator=(const FileSaver &) = delete;

    void write(const char *data, qsizetype size);
    void commit();

    // Saves all of `content` at once: written in place, it goes straight
    // from memory.
    static void save(const QString &path, QByteArrayView content);

    // The copies of old content that writes in place cut short left beside
    // the file `path` names (its links followed as a save follows them):
    // its folder's .NAME.backup-* files, as paths. Nothing removes them.
    static QByteArrayList copiesLeftBeside(const QByteArray &path);

private:
    enum class Way { Stream, Replace, InPlace };
    class Copy;

    void openStream();
    void openFolder();
    bool startReplacement(const struct stat *existing);
    void openInPlace();
    int spool();
    void replace();
    void writeInPlace(const QByteArrayView *fromMemory);
    Copy makeCopy(qsizetype size);
    bool putBack(int copy, qsizetype size);
    [[noreturn]] void cannotCreate(int reason);
    [[noreturn]] void writeFailed(int reason);

    QString m_shown;
    QByteArray m_target; // the file to write, links resolved
    QByteArray m_folder, m_base;
    bool m_exists = false;
    Way m_way = Way::Replace;
    int m_folderFd = -1;
    int m_tempFd = -1;     // the new content, unnamed or named m_tempName
    QByteArray m_tempName; // set when the file system has no unnamed files
    LeftoverName m_leftover;
    int m_targetFd = -1;   // the target itself: a stream or written in place
};
