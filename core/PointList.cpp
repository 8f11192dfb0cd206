#include "PointList.h"

#include "Failure.h"
#include "FileSaver.h"
#include "IntText.h"
#include "TextBuilder.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

void PointList::Clear()
{
    m_text.clear();
    m_starts.clear();
    m_count = 0;
    m_lastLine = -1;
}

void PointList::reserveLines(int lines, qsizetype bytes)
{
    if (m_starts.capacity() - m_starts.size() < std::size_t(lines))
        m_starts.reserve(std::max<std::size_t>(m_starts.capacity() * 2, 16));
    const qsizetype needed = m_text.size() + bytes;
    if (needed > m_text.capacity())
        m_text.reserve(std::max(needed, m_text.capacity() * 2));
}

void PointList::Add(QByteArrayView s)
{
    Q_ASSERT(!s.contains('\r') && !s.contains('\n') && !s.contains('\0'));
    // Room first, so that running out of memory leaves the list as it was.
    reserveLines(1, s.size() + 2);
    const bool broken = m_text.isEmpty() || m_text.endsWith("\r\n");
    if (!broken) // the last line came from a file without a final break: it keeps having none
        m_text.append("\r\n", 2);
    if (m_count % IndexStride == 0)
        m_starts.push_back(static_cast<std::uint32_t>(m_text.size()));
    ++m_count;
    m_text.append(s.data(), s.size());
    if (broken)
        m_text.append("\r\n", 2);
}

QByteArrayView PointList::Line(std::int32_t i) const
{
    if (i < 0 || i >= m_count)
        return {};
    const char *const base = m_text.constData();
    const char *const end = base + m_text.size();
    const std::int32_t indexed = i - i % IndexStride;
    const char *p;
    if (m_lastLine >= indexed && m_lastLine <= i)
        p = skipLines(base + m_lastStart, end, i - m_lastLine);
    else
        p = skipLines(base + m_starts[static_cast<std::size_t>(i / IndexStride)], end, i % IndexStride);
    m_lastLine = i;
    m_lastStart = p - base;
    const auto *lf = static_cast<const char *>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    const char *lineEnd = lf ? lf - 1 : end;
    return QByteArrayView(p, std::min<qsizetype>(lineEnd - p, MaxLineLength));
}

QByteArray PointList::normalise(QByteArrayView raw)
{
    TextBuilder builder(std::numeric_limits<qsizetype>::max() / 4, raw.size());
    builder.append(raw);
    QByteArray text;
    std::vector<std::uint32_t> starts;
    std::int32_t count = 0;
    builder.finish(text, starts, count);
    return text;
}

void PointList::adopt(QByteArray &text, std::vector<std::uint32_t> &starts, std::int32_t count)
{
    if (text == m_text)
        return; // the same text: the buffer stays as it is
    m_text = std::move(text);
    m_starts = std::move(starts);
    m_count = count;
    m_lastLine = -1;
}

void PointList::SetText(QByteArrayView raw)
{
    if (raw == QByteArrayView(m_text))
        return;
    TextBuilder builder(m_capacity, raw.size());
    builder.append(raw);
    QByteArray text;
    std::vector<std::uint32_t> starts;
    std::int32_t count = 0;
    builder.finish(text, starts, count);
    adopt(text, starts, count);
}

namespace {

class FileHandle
{
public:
    explicit FileHandle(int fd) : m_fd(fd) {}
    ~FileHandle()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileHandle(const FileHandle &) = delete;
    FileHandle &operator=(const FileHandle &) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

} // namespace

void PointList::Save(const QString &path) const
{
    FileSaver::save(path, m_text);
}

void PointList::Load(const QString &path)
{
    loadFile(QFile::encodeName(path), path);
}

void PointList::loadFile(const QByteArray &path, const QString &shown)
{
    // Without waiting: a FIFO with no writer would block in open().
    FileHandle file(::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    // Only regular files: a FIFO, a socket or a device may never end.
    if (file.fd() < 0 || ::fstat(file.fd(), &st) != 0)
        throw FileError(QStringLiteral("Cannot open file %1").arg(shown), errno);
    if (!S_ISREG(st.st_mode))
        throw FileError(QStringLiteral("Cannot open file %1").arg(shown), S_ISDIR(st.st_mode) ? EISDIR : 0);
    // No further than the size it had when opened: a file that another
    // program keeps appending to is not chased. One that says it has
    // nothing (as the kernel's own files do) is read to its end.
    readFrom(file.fd(), st.st_size > 0 ? qsizetype(st.st_size) : -1);
}

void PointList::loadStream(int fd)
{
    readFrom(fd, -1);
}

// Up to `size` bytes of fd, or all of it for -1.
void PointList::readFrom(int fd, qsizetype size)
{
    qsizetype left = size < 0 ? std::numeric_limits<qsizetype>::max() : size;
    TextBuilder builder(m_capacity, std::max<qsizetype>(size, 0));
    while (!builder.ended() && left > 0) {
        const qsizetype want = std::min(builder.roomSize(), left);
        char *room = builder.room(want);
        const ssize_t n = ::read(fd, room, static_cast<std::size_t>(want));
        if (n < 0 && errno == EINTR) {
            builder.take(0);
            continue;
        }
        if (n < 0)
            throw FileError(QStringLiteral("Stream read error"), errno);
        builder.take(n);
        if (n == 0)
            break; // shorter now than it was, or at its end
        left -= n;
    }
    QByteArray text;
    std::vector<std::uint32_t> starts;
    std::int32_t count = 0;
    builder.finish(text, starts, count);
    adopt(text, starts, count);
}

void PointList::recordPosition(std::int32_t x, std::int32_t y)
{
    const QByteArray xText = intToStr(x), yText = intToStr(y);
    reserveLines(2, xText.size() + yText.size() + 4); // both lines or neither
    Add(xText);
    Add(yText);
}

qsizetype PointList::memoryUsed() const
{
    return m_text.capacity() + static_cast<qsizetype>(m_starts.capacity() * sizeof(std::uint32_t));
}
