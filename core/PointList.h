#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include "LineIndexer.h"

#include <cstdint>
#include <vector>

// The recording: text lines separated by CR LF in one byte buffer.
// Count and Line(i) are constant time whatever the size, so playback can
// read the list on every tick: a sparse index keeps the start of every
// IndexStride-th line, and a read skips at most IndexStride - 1 lines.
// Lines are what lies between breaks; nothing re-splits them at a width.
class PointList
{
public:
    static constexpr std::int32_t MaxLineLength = 4096;
    static constexpr qsizetype DefaultCapacity = 2147483647;
    static constexpr std::int32_t IndexStride = ::IndexStride;

    PointList() = default;

    void Clear();
    // Appends one line; s must hold no CR, LF or NUL.
    void Add(QByteArrayView s);
    std::int32_t Count() const { return m_count; }
    // At most MaxLineLength bytes of line i; empty outside 0..Count()-1.
    // The view stays valid until the list changes.
    QByteArrayView Line(std::int32_t i) const;
    const QByteArray &Text() const { return m_text; }

    // Replaces the whole buffer after normalising its line breaks; throws
    // FileError "Text exceeds memo capacity" and keeps the list when the
    // normalised text is larger than capacity(). Load reads regular files
    // only, piece by piece, and stops at a NUL or once over the capacity.
    void SetText(QByteArrayView raw);

    void Save(const QString &path) const;
    void Load(const QString &path);
    // Load by a name as the file system takes it, shown as `shown`.
    void loadFile(const QByteArray &path, const QString &shown);
    // Reads a pipe or a FIFO to its end, as Load reads a file (bounded by
    // the capacity); throws FileError "Stream read error".
    void loadStream(int fd);

    void recordPosition(std::int32_t x, std::int32_t y);

    qsizetype capacity() const { return m_capacity; }
    void setCapacity(qsizetype bytes) { m_capacity = bytes; }

    // Bytes held by the buffer and its index, for memory accounting.
    qsizetype memoryUsed() const;

    // Every CR LF stays, every other CR or LF becomes CR LF, the text ends
    // at its first NUL.
    static QByteArray normalise(QByteArrayView raw);

private:
    void adopt(QByteArray &text, std::vector<std::uint32_t> &starts, std::int32_t count);
    void readFrom(int fd, qsizetype size);
    void reserveLines(int lines, qsizetype bytes);

    QByteArray m_text;
    std::vector<std::uint32_t> m_starts; // start of line k * IndexStride
    std::int32_t m_count = 0;
    // The line read last and where it starts: playback reads lines in
    // order, so the next one is found from here.
    mutable std::int32_t m_lastLine = -1;
    mutable qsizetype m_lastStart = 0;
    qsizetype m_capacity = DefaultCapacity;
};
