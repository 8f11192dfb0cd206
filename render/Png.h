#pragma once

#include "Pixels.h"

#include <QByteArray>
#include <QIODevice>

#include <cstdint>

// PNG's chunks, written as they come: an indexed image of the replay's
// colours, its rows deflated as they are read.
class PngStream
{
public:
    explicit PngStream(QIODevice &out) : m_out(out) {}

    // Signature, IHDR, PLTE and, for colours that are not opaque, tRNS.
    void start(QSize size, const QList<QRgb> &palette);
    void chunk(const char *type, const QByteArray &data);
    // The rows of `area` (scaled) as IDAT chunks, or as fdAT chunks with
    // sequence numbers from `sequence` on.
    void imageData(const QImage &image, const QRect &area, int scale, PaletteIndex &index,
                   std::uint32_t *sequence = nullptr);
    // Where the next byte goes.
    qint64 written() const { return m_written; }

    static void appendU32(QByteArray &to, std::uint32_t v);
    static void appendU16(QByteArray &to, std::uint16_t v);
    static QByteArray withCrc(const char *type, const QByteArray &data);

private:
    QIODevice &m_out;
    qint64 m_written = 0;
};
