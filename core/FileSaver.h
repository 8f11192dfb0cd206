#pragma once

#include <QByteArray>
#include <QString>

// Writes a file as Save does. A new file, or a regular file with one
// name, is replaced whole once all is written and synced, keeping its
// mode, owner and group; a symbolic link stays a link to the replaced
// file. Everything whose identity a replacement would change is written
// in place instead: a device, a FIFO (never waiting for a reader), a file
// with other names, a file whose owner, group or mode the replacement
// cannot take, or one that cannot be replaced (a folder where nothing can
// be made, or a refused rename). Throws FileError "Cannot create file %s"
// or "Stream write error". Without commit() a replaced file stays as it
// was.
class FileSaver
{
public:
    explicit FileSaver(const QString &path);
    ~FileSaver();
    FileSaver(const FileSaver &) = delete;
    FileSaver &operator=(const FileSaver &) = delete;

    void write(const char *data, qsizetype size);
    void commit();

private:
    bool startReplacement(const struct stat *existing);
    void openInPlace();
    void dropReplacement();
    void copyReplacementInPlace();

    QString m_path;      // as given, for messages
    QByteArray m_target; // the file to write, links resolved
    QByteArray m_temp;   // the replacement while it is written; empty when in place
    int m_fd = -1;
    bool m_regular = false; // written in place into a regular file: synced too
};
