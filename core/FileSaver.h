#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include "TempFiles.h"

struct stat;

// Writes a file as Save does, so that no failure, full disk or kill
// leaves it torn or emptied.
//
// Everything is first written to an unnamed file, and the target is not
// touched until commit(). A new file, or a regular file with one name,
// is then replaced by it whole, keeping the file's mode, owner and group;
// a symbolic link stays a link (a dangling one gets its target made).
// A regular file whose identity a replacement would change (one with
// other names, or whose owner, group or mode the replacement cannot
// take, or whose folder refuses new files or the rename) is written in
// place instead, once all of it is there: its old bytes are copied first
// (beside it where its folder allows, else into the state folder), and
// the copy is removed once the new content is on disk; a write that
// fails puts the old bytes back. A device or a FIFO is written straight
// through, never waiting for a reader.
//
// Throws FileError "Cannot create file %s" or "Stream write error", with
// the system's reason.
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

    // Where the old content is kept when a write in place failed and its
    // bytes could not be put back; empty otherwise.
    const QByteArray &keptCopy() const { return m_keptCopy; }

private:
    enum class Way { Stream, Replace, InPlace };

    void resolveTarget(struct stat &st);
    void openStream();
    void openFolder();
    bool startReplacement(const struct stat *existing);
    void openInPlace();
    int spool();
    void replace();
    void writeInPlace(const QByteArrayView *fromMemory);
    int makeCopy(qsizetype size, QByteArray &name);
    static int copyInto(const QByteArray &folder, const QByteArray &prefix, int source, qsizetype size,
                        QByteArray &name);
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
    QByteArray m_keptCopy;
};
