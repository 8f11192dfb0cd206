#include "FileSaver.h"

#include "Failure.h"

#include <QFile>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Writes all of it to fd; false on any failure.
bool writeAll(int fd, const char *data, qsizetype left)
{
    while (left > 0) {
        const ssize_t n = ::write(fd, data, static_cast<std::size_t>(std::min<qsizetype>(left, qsizetype(1) << 30)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        left -= n;
    }
    return true;
}

} // namespace

FileSaver::FileSaver(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st;
    const bool exists = ::stat(name.constData(), &st) == 0;
    // A device, a FIFO or a file with other names would no longer be what
    // it was if it were replaced: those are written in place.
    if (exists && (!S_ISREG(st.st_mode) || st.st_nlink > 1)) {
        m_fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (m_fd < 0)
            throw FileError(QStringLiteral("Cannot create file %1").arg(path));
        return;
    }
    // Otherwise the target is replaced only once the whole text is on disk,
    // so a failed save leaves the previous file as it was. Where no file
    // can be made beside it, the existing file is written in place.
    m_replacement = std::make_unique<QSaveFile>(path);
    m_replacement->setDirectWriteFallback(true);
    // Unbuffered: every write reaches the kernel here and its failure is
    // seen, instead of a flush inside commit() that may go unreported.
    if (!m_replacement->open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        throw FileError(QStringLiteral("Cannot create file %1").arg(path));
    m_fd = m_replacement->handle();
    if (exists && (st.st_uid != ::geteuid() || st.st_gid != ::getegid())) {
        // Keep the owner where we may; chown drops set-id bits, so the mode again.
        if (::fchown(m_fd, st.st_uid, st.st_gid) == 0)
            ::fchmod(m_fd, st.st_mode & 07777);
    }
}

FileSaver::~FileSaver()
{
    if (m_replacement)
        m_replacement->cancelWriting();
    else if (m_fd >= 0)
        ::close(m_fd);
}

void FileSaver::write(const char *data, qsizetype size)
{
    if (!writeAll(m_fd, data, size))
        throw FileError(QStringLiteral("Stream write error"));
}

void FileSaver::commit()
{
    if (m_replacement) {
        const bool committed = m_replacement->commit();
        m_replacement.reset();
        m_fd = -1;
        if (!committed)
            throw FileError(QStringLiteral("Stream write error"));
        return;
    }
    if (::close(std::exchange(m_fd, -1)) != 0)
        throw FileError(QStringLiteral("Stream write error"));
}

