#pragma once

#include "LineIndexer.h"

#include <QByteArray>
#include <QByteArrayView>

#include <algorithm>

#include <cstdint>
#include <vector>

// Builds a normalised, indexed text from raw pieces, never holding much
// more than the capacity: every CR LF stays, every other CR or LF becomes
// CR LF, and a NUL ends the text. A text already in normal form (as every
// file the program saves is) is read straight into place and only
// checked; from the first piece that needs it on, pieces are normalised
// into place instead. Throws FileError "Text exceeds memo capacity" once
// the text is over the capacity.
class TextBuilder
{
public:
    static constexpr qsizetype Chunk = qsizetype(1) << 20;

    TextBuilder(qsizetype capacity, qsizetype expected);

    // True once a NUL has ended the text: nothing after it counts.
    bool ended() const { return m_ended; }

    // Room for the next raw piece, at most Chunk bytes and never so much
    // that more than the capacity plus one byte is read in normal form.
    qsizetype roomSize() const { return std::max<qsizetype>(1, std::min(Chunk, m_capacity + 1 - m_text.size())); }
    char *room(qsizetype n);
    // The first n bytes of the room hold the next raw piece.
    void take(qsizetype n);

    void append(QByteArrayView raw);

    // The text, the start of every IndexStride-th line and the line count.
    void finish(QByteArray &text, std::vector<std::uint32_t> &starts, std::int32_t &count);

private:
    void leaveNormal(bool pendingCr);
    void checkCapacity();
    void reserveText(qsizetype needed);
    void normalise(const char *in, qsizetype n);

    const qsizetype m_capacity;
    QByteArray m_text;
    QByteArray m_raw;
    std::vector<std::uint32_t> m_starts;
    LineIndexer m_indexer;
    qsizetype m_filled = 0;  // bytes of text before the current room
    qsizetype m_scanned = 0; // bytes of text checked in normal form
    bool m_normal = true;
    bool m_pendingCr = false; // the last normalised byte is a CR awaiting its LF
    bool m_ended = false;
};
