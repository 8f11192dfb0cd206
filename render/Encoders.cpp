// The animated formats: GIF through giflib, WebP through libwebp's
// animation encoder, APNG written here around zlib.
#include "Replay.h"

#include <QtEndian>

#include <gif_lib.h>
#include <webp/encode.h>
#include <webp/mux.h>
#include <zlib.h>

#include <stdexcept>

namespace {

[[noreturn]] void failed(const char *what)
{
    throw std::runtime_error(what);
}

void writeAll(QIODevice &out, const char *data, qint64 size)
{
    if (out.write(data, size) != size)
        failed("write error");
}

// Indexes of the palette's colours, looked up by a short linear search:
// there are at most four.
class Indexer
{
public:
    explicit Indexer(const QList<QRgb> &palette) : m_palette(palette) {}
    std::uint8_t operator()(QRgb pixel) const
    {
        pixel |= 0xFF000000;
        for (qsizetype i = 0; i < m_palette.size(); ++i)
            if (m_palette[i] == pixel)
                return std::uint8_t(i);
        failed("a colour outside the palette");
    }

private:
    QList<QRgb> m_palette;
};

// GIF: one global palette, only each frame's changed rectangle, frames in
// hundredths of a second; loops forever.
class GifWriter : public FrameSink
{
public:
    GifWriter(QIODevice &out, QSize canvas, const QList<QRgb> &palette) : m_out(out), m_index(palette)
    {
        int error = 0;
        m_gif = EGifOpen(this, &GifWriter::output, &error);
        if (!m_gif)
            failed("cannot start the GIF");
        GifColorType colours[4] = {};
        for (qsizetype i = 0; i < palette.size(); ++i)
            colours[i] = {GifByteType(qRed(palette[i])), GifByteType(qGreen(palette[i])), GifByteType(qBlue(palette[i]))};
        ColorMapObject *map = GifMakeMapObject(4, colours);
        EGifSetGifVersion(m_gif, true);
        const bool ok = EGifPutScreenDesc(m_gif, canvas.width(), canvas.height(), 2, 0, map) == GIF_OK;
        GifFreeMapObject(map);
        static const GifByteType netscape[] = "NETSCAPE2.0";
        static const GifByteType forever[] = {1, 0, 0};
        if (!ok || EGifPutExtensionLeader(m_gif, APPLICATION_EXT_FUNC_CODE) != GIF_OK
            || EGifPutExtensionBlock(m_gif, 11, netscape) != GIF_OK || EGifPutExtensionBlock(m_gif, 3, forever) != GIF_OK
            || EGifPutExtensionTrailer(m_gif) != GIF_OK)
            failed("cannot write the GIF header");
    }

    ~GifWriter() override
    {
        if (m_gif)
            EGifCloseFile(m_gif, nullptr);
    }

    void frame(const QImage &image, const QRect &changed, int durationMs) override
    {
        GraphicsControlBlock control{};
        control.DisposalMode = DISPOSE_DO_NOT;
        control.DelayTime = durationMs / 10;
        control.TransparentColor = NO_TRANSPARENT_COLOR;
        GifByteType extension[4];
        EGifGCBToExtension(&control, extension);
        if (EGifPutExtension(m_gif, GRAPHICS_EXT_FUNC_CODE, 4, extension) != GIF_OK
            || EGifPutImageDesc(m_gif, changed.left(), changed.top(), changed.width(), changed.height(), false, nullptr)
                   != GIF_OK)
            failed("cannot write a GIF frame");
        std::vector<GifPixelType> line(static_cast<std::size_t>(changed.width()));
        for (int y = changed.top(); y <= changed.bottom(); ++y) {
            const auto *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
            for (int x = 0; x < changed.width(); ++x)
                line[std::size_t(x)] = m_index(row[changed.left() + x]);
            if (EGifPutLine(m_gif, line.data(), changed.width()) != GIF_OK)
                failed("cannot write a GIF frame");
        }
    }

    void finish() override
    {
        int error = 0;
        const int closed = EGifCloseFile(std::exchange(m_gif, nullptr), &error);
        if (closed != GIF_OK || m_failed)
            failed("cannot finish the GIF");
    }

private:
    static int output(GifFileType *gif, const GifByteType *data, int size)
    {
        auto *self = static_cast<GifWriter *>(gif->UserData);
        if (self->m_out.write(reinterpret_cast<const char *>(data), size) != size) {
            self->m_failed = true;
            return 0;
        }
        return size;
    }

    QIODevice &m_out;
    Indexer m_index;
    GifFileType *m_gif = nullptr;
    bool m_failed = false;
};

// WebP: lossless, each frame added at its start time; the encoder finds
// what changed and keeps only the encoded frames.
class WebpWriter : public FrameSink
{
public:
    WebpWriter(QIODevice &out, QSize canvas) : m_out(out), m_canvas(canvas)
    {
        WebPAnimEncoderOptions options;
        if (!WebPAnimEncoderOptionsInit(&options))
            failed("libwebp does not match its headers");
        options.anim_params.loop_count = 0;
        options.allow_mixed = 0;
        m_encoder = WebPAnimEncoderNew(canvas.width(), canvas.height(), &options);
        if (!m_encoder || !WebPConfigInit(&m_config))
            failed("cannot start the WebP");
        m_config.lossless = 1;
        m_config.method = 1;
        m_config.quality = 25;
    }

    ~WebpWriter() override
    {
        if (m_encoder)
            WebPAnimEncoderDelete(m_encoder);
    }

    void frame(const QImage &image, const QRect &, int durationMs) override
    {
        WebPPicture picture;
        WebPPictureInit(&picture);
        picture.use_argb = 1;
        picture.width = image.width();
        picture.height = image.height();
        const bool ok = WebPPictureImportBGRX(&picture, image.constBits(), int(image.bytesPerLine()))
                        && WebPAnimEncoderAdd(m_encoder, &picture, m_time, &m_config);
        WebPPictureFree(&picture);
        if (!ok)
            failed("cannot add a WebP frame");
        m_time += durationMs;
    }

    void finish() override
    {
        WebPData data;
        WebPDataInit(&data);
        if (!WebPAnimEncoderAdd(m_encoder, nullptr, m_time, nullptr) || !WebPAnimEncoderAssemble(m_encoder, &data))
            failed("cannot finish the WebP");
        const bool written = m_out.write(reinterpret_cast<const char *>(data.bytes), qint64(data.size)) == qint64(data.size);
        WebPDataClear(&data);
        if (!written)
            failed("write error");
    }

private:
    QIODevice &m_out;
    QSize m_canvas;
    WebPAnimEncoder *m_encoder = nullptr;
    WebPConfig m_config;
    int m_time = 0;
};

// APNG: a PNG whose chunks acTL, fcTL and fdAT make frames; indexed
// colour, each frame only its changed rectangle, drawn over the last.
class ApngWriter : public FrameSink
{
public:
    ApngWriter(QIODevice &out, QSize canvas, const QList<QRgb> &palette, int frames)
        : m_out(out), m_canvas(canvas), m_index(palette)
    {
        writeAll(m_out, "\x89PNG\r\n\x1a\n", 8);
        QByteArray header;
        appendU32(header, std::uint32_t(canvas.width()));
        appendU32(header, std::uint32_t(canvas.height()));
        header.append("\x08\x03\x00\x00\x00", 5); // 8 bits, palette, deflate, no filter, no interlace
        chunk("IHDR", header);
        QByteArray colours;
        for (QRgb c : palette)
            colours.append(char(qRed(c))).append(char(qGreen(c))).append(char(qBlue(c)));
        chunk("PLTE", colours);
        QByteArray control;
        appendU32(control, std::uint32_t(frames));
        appendU32(control, 0); // plays forever
        chunk("acTL", control);
    }

    void frame(const QImage &image, const QRect &changed, int durationMs) override
    {
        QByteArray control;
        appendU32(control, m_sequence++);
        appendU32(control, std::uint32_t(changed.width()));
        appendU32(control, std::uint32_t(changed.height()));
        appendU32(control, std::uint32_t(changed.left()));
        appendU32(control, std::uint32_t(changed.top()));
        appendU16(control, std::uint16_t(std::min(durationMs / 10, 65535)));
        appendU16(control, 100); // hundredths of a second
        control.append('\0'); // dispose: none
        control.append('\0'); // blend: source
        chunk("fcTL", control);

        QByteArray rows;
        rows.reserve(qsizetype(changed.height()) * (changed.width() + 1));
        for (int y = changed.top(); y <= changed.bottom(); ++y) {
            rows.append('\0'); // no filter
            const auto *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
            for (int x = changed.left(); x <= changed.right(); ++x)
                rows.append(char(m_index(row[x])));
        }
        uLongf size = compressBound(uLong(rows.size()));
        QByteArray packed(qsizetype(size), Qt::Uninitialized);
        if (compress2(reinterpret_cast<Bytef *>(packed.data()), &size, reinterpret_cast<const Bytef *>(rows.constData()),
                      uLong(rows.size()), 6)
            != Z_OK)
            failed("cannot compress a frame");
        packed.truncate(qsizetype(size));
        if (m_first) {
            chunk("IDAT", packed); // the first frame is the image itself
            m_first = false;
        } else {
            QByteArray data;
            appendU32(data, m_sequence++);
            chunk("fdAT", data + packed);
        }
    }

    void finish() override { chunk("IEND", {}); }

private:
    static void appendU32(QByteArray &to, std::uint32_t v)
    {
        char b[4];
        qToBigEndian(v, b);
        to.append(b, 4);
    }
    static void appendU16(QByteArray &to, std::uint16_t v)
    {
        char b[2];
        qToBigEndian(v, b);
        to.append(b, 2);
    }

    void chunk(const char *type, const QByteArray &data)
    {
        QByteArray bytes;
        appendU32(bytes, std::uint32_t(data.size()));
        bytes.append(type, 4);
        bytes.append(data);
        const uLong crc = crc32(0, reinterpret_cast<const Bytef *>(bytes.constData() + 4), uInt(bytes.size() - 4));
        appendU32(bytes, std::uint32_t(crc));
        writeAll(m_out, bytes.constData(), bytes.size());
    }

    QIODevice &m_out;
    QSize m_canvas;
    Indexer m_index;
    std::uint32_t m_sequence = 0;
    bool m_first = true;
};

} // namespace

std::unique_ptr<FrameSink> gifWriter(QIODevice &out, QSize canvas, const QList<QRgb> &palette)
{
    return std::make_unique<GifWriter>(out, canvas, palette);
}

std::unique_ptr<FrameSink> webpWriter(QIODevice &out, QSize canvas)
{
    return std::make_unique<WebpWriter>(out, canvas);
}

std::unique_ptr<FrameSink> apngWriter(QIODevice &out, QSize canvas, const QList<QRgb> &palette, int frames)
{
    return std::make_unique<ApngWriter>(out, canvas, palette, frames);
}
