#pragma once

#include <QString>

#include <memory>

class QSaveFile;

// Writes a file as Save does: a new file, or a regular file with one name,
// is replaced whole once all is written, keeping its mode and owner; a
// device, a FIFO or a file with other names is written in place, as is a
// file in a folder where nothing can be made beside it. Throws FileError
// "Cannot create file %s" or "Stream write error". Without commit() a
// replaced file stays as it was.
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
    std::unique_ptr<QSaveFile> m_replacement;
    int m_fd = -1;
};
