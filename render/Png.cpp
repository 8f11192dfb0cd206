/*
 * Turns an indexed picture into PNG bytes on a device, holding about a megabyte of compressed data
 * at a time instead of a whole frame. start() has to come first, then imageData(), which scales,
 * indexes and deflates row by row. Both send their chunks through chunk(), which frames them with
 * withCrc() and keeps the running byte position. The closing IEND is left to the caller.
 */
#include "Png.h"

#include <QtEndian>

#include <zlib.h>

#include <vector>

void PngStream::appendU32(QByteArray &to, std::uint32_t v)
{
    char b[4];
    qToBigEndian(v, b);
    to.append(b, 4);
}

void PngStream::appendU16(QByteArray &to, std::uint16_t v)
{
    char b[2];
    qToBigEndian(v, b);
    to.append(b, 2);
}

// The length counts the data alone, while the CRC covers type and data, hence the skip of the
// first 4 bytes. Empty data gives 12 bytes.
QByteArray PngStream::withCrc(const char *type, const QByteArray &data)
{
    QByteArray bytes;
    appendU32(bytes, std::uint32_t(data.size()));
    bytes.append(type, 4);
    bytes.append(data);
    const uLong crc = crc32(0, reinterpret_cast<const Bytef *>(bytes.constData() + 4), uInt(bytes.size() - 4));
    appendU32(bytes, std::uint32_t(crc));
    return bytes;
}

void PngStream::chunk(const char *type, const QByteArray &data)
{
    const QByteArray bytes = withCrc(type, data);
    if (m_out.write(bytes) != bytes.size())
        writeFailed("write error");
    m_written += bytes.size();
}

void PngStream::start(QSize size, const QList<QRgb> &palette)
{
    if (m_out.write("\x89PNG\r\n\x1a\n", 8) != 8)
        writeFailed("write error");
    m_written += 8;
    QByteArray header;
    appendU32(header, std::uint32_t(size.width()));
    appendU32(header, std::uint32_t(size.height()));
    header.append("\x08\x03\x00\x00\x00", 5); // 8 bits, palette, deflate, no filter, no interlace
    chunk("IHDR", header);
    QByteArray colours, alphas;
    for (QRgb c : palette) {
        colours.append(char(qRed(c))).append(char(qGreen(c))).append(char(qBlue(c)));
        alphas.append(char(qAlpha(c)));
    }
    chunk("PLTE", colours);
    // Only where a colour is not opaque: the entries up to the last that is.
    while (!alphas.isEmpty() && alphas.back() == char(255))
        alphas.chop(1);
    if (!alphas.isEmpty())
        chunk("tRNS", alphas);
}

void PngStream::imageData(const QImage &image, const QRect &area, int scale, PaletteIndex &index,
                          std::uint32_t *sequence)
{
    constexpr std::size_t ChunkData = std::size_t(1) << 20;
    z_stream z{};
    if (deflateInit(&z, 6) != Z_OK)
        writeFailed("cannot compress a frame");
    QByteArray out;
    std::vector<Bytef> packed(ChunkData);
    // Sends the buffer when it is full, or with `all` whatever it holds; an empty one makes no
    // chunk. 2.5 MiB of deflated data thus become chunks of 1, 1 and 0.5 MiB, each fdAT 4 bytes
    // longer for its number.
    auto emit = [&](bool all) {
        const std::size_t have = ChunkData - z.avail_out;
        if (have == 0 || (!all && z.avail_out != 0))
            return;
        QByteArray data;
        if (sequence)
            appendU32(data, (*sequence)++);
        data.append(reinterpret_cast<const char *>(packed.data()), qsizetype(have));
        chunk(sequence ? "fdAT" : "IDAT", data);
        z.next_out = packed.data();
        z.avail_out = uInt(ChunkData);
    };
    z.next_out = packed.data();
    z.avail_out = uInt(ChunkData);
    ScaledArea rows(image, area, scale);
    std::vector<Bytef> line(std::size_t(rows.width()) + 1);
    bool ok = true;
    // The turn past the last row feeds nothing and only finishes the stream.
    for (int y = 0; ok && y <= rows.height(); ++y) {
        const bool last = y == rows.height();
        if (!last) {
            line[0] = 0; // no filter
            const QRgb *row = rows.row(y);
            for (int x = 0; x < rows.width(); ++x)
                line[std::size_t(x) + 1] = index(row[x]);
            z.next_in = line.data();
            z.avail_in = uInt(line.size());
        }
        for (;;) {
            const int result = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            if (result == Z_STREAM_ERROR) {
                ok = false;
                break;
            }
            emit(false);
            // A row must be wholly consumed before `line` is refilled; the finish repeats until
            // zlib reports the stream's end, as its tail may exceed one buffer.
            if (last ? result == Z_STREAM_END : z.avail_in == 0)
                break;
        }
    }
    if (ok)
        emit(true);
    deflateEnd(&z);
    if (!ok)
        writeFailed("cannot compress a frame");
}
