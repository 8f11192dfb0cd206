#include "PointList.h"

#include "Failure.h"
#include "IntText.h"

#include <QFile>
#include <QSaveFile>

#include <algorithm>
#include <cstring>

namespace {

bool endsWithBreak(const QByteArray &text)
{
    return text.endsWith("\r\n");
}

} // namespace

void PointList::Clear()
{
    m_text.clear();
    m_starts.clear();
    m_count = 0;
}

void PointList::noteLineStart(qsizetype offset)
{
    if (m_count % IndexStride == 0)
        m_starts.push_back(static_cast<std::uint32_t>(offset));
    ++m_count;
}

void PointList::Add(QByteArrayView s)
{
    Q_ASSERT(!s.contains('\r') && !s.contains('\n') && !s.contains('\0'));
    if (m_text.isEmpty() || endsWithBreak(m_text)) {
        noteLineStart(m_text.size());
        m_text.append(s.data(), s.size());
        m_text.append("\r\n", 2);
    } else {
        // The last line came from a file without a final break: it keeps
        // having none.
        m_text.append("\r\n", 2);
        noteLineStart(m_text.size());
        m_text.append(s.data(), s.size());
    }
}

QByteArrayView PointList::Line(std::int32_t i) const
{
    if (i < 0 || i >= m_count)
        return {};
    const char *const base = m_text.constData();
    const char *const end = base + m_text.size();
    const char *p = base + m_starts[static_cast<std::size_t>(i / IndexStride)];
    for (int skip = i % IndexStride; skip > 0; --skip) {
        p = static_cast<const char *>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        ++p; // the line exists, so its predecessor has a break
    }
    const auto *lf = static_cast<const char *>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    const char *lineEnd = lf ? lf - 1 : end;
    return QByteArrayView(p, std::min<qsizetype>(lineEnd - p, MaxLineLength));
}

QByteArray PointList::Normalise(QByteArrayView raw)
{
    const qsizetype nul = raw.indexOf('\0');
    if (nul >= 0)
        raw = raw.first(nul);

    const char *const in = raw.data();
    const qsizetype n = raw.size();

    // Most files already use CR LF throughout: find the first byte that
    // needs a change and copy only from there on.
    qsizetype i = 0;
    for (; i < n; ++i) {
        const char c = in[i];
        if (c == '\r') {
            if (i + 1 < n && in[i + 1] == '\n') {
                ++i;
                continue;
            }
            break;
        }
        if (c == '\n')
            break;
    }
    if (i == n)
        return raw.toByteArray();

    QByteArray out;
    out.reserve(n + (n - i) / 2 + 2);
    out.append(in, i);
    for (; i < n; ++i) {
        const char c = in[i];
        if (c == '\r') {
            out.append("\r\n", 2);
            if (i + 1 < n && in[i + 1] == '\n')
                ++i;
        } else if (c == '\n') {
            out.append("\r\n", 2);
        } else {
            out.append(c);
        }
    }
    return out;
}

void PointList::rebuildIndex()
{
    m_starts.clear();
    m_count = 0;
    const char *const base = m_text.constData();
    const char *const end = base + m_text.size();
    const char *p = base;
    while (p < end) {
        noteLineStart(p - base);
        const auto *lf = static_cast<const char *>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        if (!lf)
            break;
        p = lf + 1;
    }
}

void PointList::SetText(QByteArrayView raw)
{
    QByteArray text = Normalise(raw);
    if (text.size() > m_capacity)
        throw FileError(QStringLiteral("Text exceeds memo capacity"));
    if (text == m_text)
        return;
    m_text = std::move(text);
    rebuildIndex();
}

void PointList::Save(const QString &path) const
{
    // The target is replaced only once the whole text is on disk, so a
    // failed save leaves the previous file as it was.
    QSaveFile file(path);
    // Unbuffered: every write reaches the kernel here and its failure is
    // seen, instead of a flush inside commit() that may go unreported.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        throw FileError(QStringLiteral("Cannot create file %1").arg(path));
    const char *data = m_text.constData();
    qsizetype left = m_text.size();
    while (left > 0) {
        const qint64 written = file.write(data, left);
        if (written <= 0) {
            file.cancelWriting();
            throw FileError(QStringLiteral("Stream write error"));
        }
        data += written;
        left -= written;
    }
    if (!file.commit())
        throw FileError(QStringLiteral("Stream write error"));
}

void PointList::Load(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileError(QStringLiteral("Cannot open file %1").arg(path));
    const QByteArray raw = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw FileError(QStringLiteral("Stream read error"));
    SetText(raw);
}

void PointList::RecordPosition(std::int32_t x, std::int32_t y)
{
    Add(IntToStr(x));
    Add(IntToStr(y));
}

qsizetype PointList::MemoryUsed() const
{
    return m_text.capacity() + static_cast<qsizetype>(m_starts.capacity() * sizeof(std::uint32_t));
}
