#include "FileSaver.h"

#include "Failure.h"

#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include <fcntl.h>
#include <libgen.h>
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

QByteArray folderOf(const QByteArray &file)
{
    QByteArray copy = file;
    return QByteArray(::dirname(copy.data()));
}

QByteArray baseNameOf(const QByteArray &file)
{
    QByteArray copy = file;
    return QByteArray(::basename(copy.data()));
}

mode_t creationMask()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

[[noreturn]] void writeError()
{
    throw FileError(QStringLiteral("Stream write error"));
}

} // namespace

FileSaver::FileSaver(const QString &path) : m_path(path), m_target(QFile::encodeName(path))
{
    struct stat st;
    const bool exists = ::stat(m_target.constData(), &st) == 0;
    // A device, a FIFO or a file with other names would no longer be what
    // it was if it were replaced.
    if (exists && (!S_ISREG(st.st_mode) || st.st_nlink > 1)) {
        openInPlace();
        return;
    }
    if (exists) {
        // Through a link, the file it names is replaced; the link stays.
        char real[PATH_MAX];
        if (::realpath(m_target.constData(), real))
            m_target = real;
    }
    if (!startReplacement(exists ? &st : nullptr))
        openInPlace();
}

bool FileSaver::startReplacement(const struct stat *existing)
{
    const QByteArray stem = folderOf(m_target) + "/." + baseNameOf(m_target) + ".";
    for (int attempt = 0; attempt < 16 && m_fd < 0; ++attempt) {
        m_temp = stem + QByteArray::number(QRandomGenerator::global()->generate(), 36);
        m_fd = ::open(m_temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (m_fd < 0 && errno != EEXIST)
            break;
    }
    if (m_fd < 0) {
        m_temp.clear();
        return false; // nothing can be made here: the file is written in place
    }
    // The replacement must come out as the file was (or as a new file
    // would be made); where it cannot, the file is written in place.
    bool same = true;
    if (existing) {
        if ((existing->st_uid != ::geteuid() || existing->st_gid != ::getegid())
            && ::fchown(m_fd, existing->st_uid, existing->st_gid) != 0)
            same = false;
        // After chown, which drops set-id bits.
        same = same && ::fchmod(m_fd, existing->st_mode & 07777) == 0;
    } else {
        same = ::fchmod(m_fd, 0666 & ~creationMask()) == 0;
    }
    if (!same)
        dropReplacement();
    return same;
}

void FileSaver::openInPlace()
{
    // Without waiting: a FIFO nobody reads would block open() for good.
    m_fd = ::open(m_target.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
    if (m_fd < 0)
        throw FileError(QStringLiteral("Cannot create file %1").arg(m_path));
    const int flags = ::fcntl(m_fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(m_fd, F_SETFL, flags & ~O_NONBLOCK); // then written as any file
    struct stat st;
    m_regular = ::fstat(m_fd, &st) == 0 && S_ISREG(st.st_mode);
}

void FileSaver::dropReplacement()
{
    if (m_fd >= 0)
        ::close(std::exchange(m_fd, -1));
    if (!m_temp.isEmpty())
        ::unlink(std::exchange(m_temp, QByteArray()).constData());
}

FileSaver::~FileSaver()
{
    dropReplacement();
}

void FileSaver::write(const char *data, qsizetype size)
{
    if (!writeAll(m_fd, data, size))
        writeError();
}

// The rename was refused: the replacement's bytes go into the file itself.
void FileSaver::copyReplacementInPlace()
{
    const int from = ::open(m_temp.constData(), O_RDONLY | O_CLOEXEC);
    if (from < 0) {
        dropReplacement();
        writeError();
    }
    try {
        openInPlace();
    } catch (...) {
        ::close(from);
        dropReplacement();
        throw;
    }
    char buffer[1 << 16];
    bool ok = true;
    for (ssize_t n; ok && (n = ::read(from, buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0 && writeAll(m_fd, buffer, n);
    }
    ::close(from);
    ::unlink(std::exchange(m_temp, QByteArray()).constData());
    if (!ok)
        writeError();
}

void FileSaver::commit()
{
    if (!m_temp.isEmpty()) {
        // On disk before it takes the name: a failed sync keeps the old file.
        const bool written = ::fdatasync(m_fd) == 0;
        const bool closed = ::close(std::exchange(m_fd, -1)) == 0;
        if (!written || !closed) {
            dropReplacement();
            writeError();
        }
        if (::rename(m_temp.constData(), m_target.constData()) != 0) {
            if (errno != EPERM && errno != EACCES) {
                dropReplacement();
                writeError();
            }
            copyReplacementInPlace(); // as in a sticky folder
        } else {
            m_temp.clear();
            // So that the new name lasts as well.
            const int folder = ::open(folderOf(m_target).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (folder >= 0) {
                ::fsync(folder);
                ::close(folder);
            }
            return;
        }
    }
    const bool written = !m_regular || ::fdatasync(m_fd) == 0;
    const bool closed = ::close(std::exchange(m_fd, -1)) == 0;
    if (!written || !closed)
        writeError();
}
