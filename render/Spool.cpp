#include "Spool.h"

#include "Pixels.h"
#include "Retried.h"
#include "TempFiles.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::size_t Piece = std::size_t(1) << 20;

[[noreturn]] void cannotMakeOne(int reason)
{
    const QString why = QString::fromLocal8Bit(std::strerror(reason));
    throw OutputError(QStringLiteral("cannot make a temporary file: %1").arg(why), true);
}

} // namespace

int scratchFile(const QByteArray &near)
{
    const int fd = openTemporary(near);
    if (fd < 0)
        cannotMakeOne(errno);
    return fd;
}

void scratchFile(QFile &file, const QByteArray &near)
{
    if (!file.open(scratchFile(near), QIODevice::ReadWrite, QFileDevice::AutoCloseHandle))
        cannotMakeOne(EBADF);
}

Spool::Spool() : m_fd(scratchFile())
{
    m_buffer.reserve(Piece);
}

Spool::~Spool()
{
    ::close(m_fd);
}

void Spool::append(const void *data, std::size_t size)
{
    const auto *bytes = static_cast<const char *>(data);
    m_size += size;
    if (m_buffer.size() + size > Piece)
        flush();
    if (size >= Piece)
        writeAll(bytes, size);
    else
        m_buffer.insert(m_buffer.end(), bytes, bytes + size);
}

void Spool::flush()
{
    writeAll(m_buffer.data(), m_buffer.size());
    m_buffer.clear();
}

void Spool::writeAll(const char *at, std::size_t left)
{
    while (left > 0) {
        const ssize_t n = retried([&] { return ::write(m_fd, at, left); });
        if (n <= 0)
            writeFailed("cannot write a temporary file");
        at += n;
        left -= std::size_t(n);
    }
}

void Spool::copyTo(QIODevice &out, std::uint64_t from)
{
    flush();
    std::vector<char> piece(Piece);
    for (auto at = off_t(from); std::uint64_t(at) < m_size;) {
        const ssize_t n = retried([&] { return ::pread(m_fd, piece.data(), piece.size(), at); });
        if (n <= 0)
            writeFailed("cannot read a temporary file");
        if (out.write(piece.data(), n) != n)
            writeFailed("write error");
        at += n;
    }
}
