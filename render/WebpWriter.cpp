// WebP: each frame's changed rectangle encoded on its own, lossless, and
// drawn at its offset over the last: as it is, or blended, its pixels that
// stay as they were made transparent, whichever codes smaller. The
// bitstream is our own (Vp8lWriter) where a frame has at most 256 colours,
// which every replay's has; libwebp's otherwise. The container is
// written here rather than by libwebp's muxer, which walks every frame it
// holds for each one it adds: the frames go to a spool as they come, and
// the header, which holds the file's size, goes out ahead of them at the end.
#include "FrameSink.h"
#include "Pixels.h"
#include "Spool.h"
#include "Vp8lWriter.h"

#include <webp/encode.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr std::int64_t LongestDuration = (1 << 24) - 1; // ms, ANMF's 24 bits
// Method 1 analyses a frame before it codes it: from about this many pixels
// on, frames 7-15 % smaller for twice the time (a blank first frame of
// 3840x2160, 760 bytes instead of 64,762); below, under 1 % smaller for half
// again the time, which a drag's frames of a few hundred pixels cannot afford.
constexpr int AnalysedFrom = 1024;
// The most a RIFF chunk may hold, as libwebp reads one: 4 GiB less a chunk
// header and a pad byte.
constexpr std::uint64_t LargestChunk = 0xFFFFFFFFu - 8 - 1;
constexpr std::size_t FrameHeader = 24; // ANMF's tag, size and 16 bytes
constexpr std::size_t AnimationHeader = 4 + 18 + 14; // WEBP, VP8X, ANIM
// Where a blended frame's pixels stay as they were: transparent black.
constexpr std::uint32_t Clear = 0;
// Frames from this many pixels on are tried a third way; a slow drag's,
// of a few hundred, by the ten thousand, are not worth its time.
constexpr int RunsFrom = 400;

// Little-endian, as RIFF is. A value wider than its field is a fault here,
// never a number cut short.
void append(QByteArray &to, std::uint64_t value, int bytes)
{
    if (bytes < 8 && value >> (8 * bytes) != 0)
        writeFailed("a WebP field out of range");
    for (int i = 0; i < bytes; ++i)
        to.append(char(value >> (8 * i)));
}

std::uint32_t readU32(const std::uint8_t *at)
{
    return std::uint32_t(at[0]) | std::uint32_t(at[1]) << 8 | std::uint32_t(at[2]) << 16 | std::uint32_t(at[3]) << 24;
}

class WebpWriter : public FrameSink
{
public:
    WebpWriter(QIODevice &out, const OutputOptions &options) : m_out(out), m_options(options)
    {
        if (!WebPConfigInit(&m_config))
            writeFailed("cannot start the WebP");
        m_config.lossless = 1;
        m_config.quality = 25; // at method 0 the smallest of 0-100, at 1 within 0.5 % of it
        m_canvas = options.size;
        WebPMemoryWriterInit(&m_memory);
    }

    ~WebpWriter() override { WebPMemoryWriterClear(&m_memory); }

    void frame(const QImage &image, const QRect &changed, const QImage &before, std::int64_t durationMs) override
    {
        // Frames sit at even offsets: an odd edge takes the pixel before it.
        QRect area = scaledRect(changed, m_options.scale);
        area.setLeft(area.left() & ~1);
        area.setTop(area.top() & ~1);
        // Longer than WebP can say: the same picture again, two pixels
        // square that stay as they are.
        const QRect still(area.topLeft(), QSize(std::min(2, m_canvas.width() - area.left()),
                                                std::min(2, m_canvas.height() - area.top())));
        splitLongFrame(durationMs, LongestDuration, [&](std::int64_t ms, bool first) {
            if (first)
                put(image, area, changed, before, ms);
            else
                put(image, still, QRect(), QImage(), ms);
        });
    }

    void finish() override
    {
        if (m_frames == 0)
            writeFailed("cannot finish the WebP");
        QByteArray header("RIFF");
        if (m_frames == 1 && m_firstFillsCanvas) {
            // One frame is a still picture: its bitstream alone, as the encoder wrote it.
            append(header, 4 + m_spool.size() - FrameHeader, 4);
            header.append("WEBP");
        } else {
            append(header, AnimationHeader + m_spool.size(), 4);
            header.append("WEBPVP8X");
            append(header, 10, 4);
            append(header, m_alpha ? 0x12 : 0x02, 4); // animation (and alpha)
            append(header, std::uint64_t(m_canvas.width() - 1), 3);
            append(header, std::uint64_t(m_canvas.height() - 1), 3);
            header.append("ANIM");
            append(header, 6, 4);
            append(header, m_options.background, 4); // as B, G, R, A: white unless asked
            append(header, std::uint64_t(m_options.plays), 2); // 0: for ever
        }
        if (m_out.write(header) != header.size())
            writeFailed("write error");
        m_spool.copyTo(m_out, m_frames == 1 && m_firstFillsCanvas ? FrameHeader : 0);
    }

private:
    // `area` is in scaled pixels; the frame before differs from `image`
    // only within `changed`, and there as `before` has it.
    void put(const QImage &image, const QRect &area, const QRect &changed, const QImage &before,
             std::int64_t durationMs)
    {
        const bool blend = encode(image, area, changed, before);
        const std::uint8_t *chunk = m_chunk.data();
        const std::size_t size = m_chunk.size();
        if (AnimationHeader + m_spool.size() + FrameHeader + size > LargestChunk)
            writeFailed("the WebP would pass 4 GiB, the most it can hold");
        QByteArray header("ANMF");
        append(header, 16 + size, 4);
        append(header, std::uint64_t(area.left() / 2), 3);
        append(header, std::uint64_t(area.top() / 2), 3);
        append(header, std::uint64_t(area.width() - 1), 3);
        append(header, std::uint64_t(area.height() - 1), 3);
        append(header, std::uint64_t(durationMs), 3);
        header.append(blend ? '\0' : '\2'); // blended or not; no disposal
        m_spool.append(header.constData(), std::size_t(header.size()));
        m_spool.append(chunk, size);
        if (m_frames++ == 0)
            m_firstFillsCanvas = area.size() == m_canvas;
        m_alpha = m_alpha || (readU32(chunk + 9) >> 28 & 1) != 0;
    }

    // The area's VP8L chunk into m_chunk, its header and pad byte included;
    // whether it is to be blended.
    bool encode(const QImage &image, const QRect &area, const QRect &changed, const QImage &before)
    {
        const int w = area.width(), h = area.height();
        bool blend = read(image, area, changed, before), coded = false;
        if (blend) {
            // The pixels that stay, each as it was or transparent, in a
            // few ways; the smallest kept.
            for (Way way : {Way::Transparent, Way::Spans, Way::Runs}) {
                if (way == Way::Runs && w * h < RunsFrom)
                    continue;
                fill(way, w, h);
                m_trial.assign(8, 0);
                if (m_vp8l.write(m_pixels.data(), w, h, w, m_trial) && (!coded || m_trial.size() < m_chunk.size())) {
                    m_chunk.swap(m_trial);
                    coded = true;
                }
            }
        }
        if (!coded) {
            // Too many colours, blended or not, are libwebp's, as they are.
            blend = false;
            m_chunk.assign(8, 0);
            if (!m_vp8l.write(m_written.data(), w, h, w, m_chunk)) {
                encodeWithLibwebp(area.size());
                return false;
            }
        }
        const std::size_t payload = m_chunk.size() - 8;
        std::copy_n("VP8L", 4, m_chunk.begin());
        for (std::size_t i = 0; i < 4; ++i)
            m_chunk[4 + i] = std::uint8_t(payload >> (8 * i));
        if (payload % 2 != 0)
            m_chunk.push_back(0);
        return blend;
    }

    // What a blended frame's pixels that stay as they were are written as.
    enum class Way {
        Transparent, // all transparent
        Spans,       // their colour between the first and last pixel of the row that changes, else transparent
        Runs,        // as the pixel to their left is, where they can, else as the one above, else transparent
    };

    void fill(Way way, int w, int h)
    {
        m_pixels.resize(m_written.size());
        const std::uint32_t *written = m_written.data();
        const std::uint8_t *same = m_same.data();
        std::uint32_t *pixel = m_pixels.data();
        for (int y = 0; y < h; ++y, written += w, same += w, pixel += w) {
            int first = 0, last = w - 1;
            if (way == Way::Spans) {
                while (first < w && same[first])
                    ++first;
                while (last >= first && same[last])
                    --last;
            }
            for (int x = 0; x < w; ++x) {
                if (!same[x]) {
                    pixel[x] = written[x];
                    continue;
                }
                switch (way) {
                case Way::Transparent:
                    pixel[x] = Clear;
                    break;
                case Way::Spans:
                    pixel[x] = x >= first && x <= last ? written[x] : Clear;
                    break;
                case Way::Runs: {
                    const std::uint32_t left = x > 0 ? pixel[x - 1] : Clear, up = y > 0 ? pixel[x - w] : Clear;
                    pixel[x] = left == written[x] || left == Clear ? left
                               : up == written[x] || up == Clear   ? up
                                                                   : Clear;
                    break;
                }
                }
            }
        }
    }

    // The area's pixels as written into m_written, and into m_same which
    // of them stay as they were. Whether the area may be blended: there is
    // a frame before, something stays, and nothing changes to transparent,
    // which blending could not draw.
    bool read(const QImage &image, const QRect &area, const QRect &changed, const QImage &before)
    {
        const int s = m_options.scale, w = area.width();
        m_written.resize(std::size_t(w) * std::size_t(area.height()));
        m_same.assign(m_written.size(), 1);
        const bool mapped = m_options.paper != m_options.background; // the surface as some background
        const bool first = m_frames == 0;
        bool opaque = true, anySame = false;
        for (int y = 0; y < area.height(); ++y) {
            const int sy = (area.top() + y) / s;
            const auto *row = reinterpret_cast<const QRgb *>(image.constScanLine(sy));
            std::uint32_t *to = m_written.data() + std::ptrdiff_t(y) * w;
            std::uint8_t *same = m_same.data() + std::ptrdiff_t(y) * w;
            if (s == 1 && !mapped)
                std::copy_n(row + area.left(), w, to); // Format_RGB32 is opaque ARGB already
            else
                for (int x = 0; x < w; ++x)
                    to[x] = m_options.written(row[(area.left() + x) / s]);
            if (first)
                continue;
            const bool inRows = sy >= changed.top() && sy <= changed.bottom();
            const auto *was = inRows && !before.isNull()
                                  ? reinterpret_cast<const QRgb *>(before.constScanLine(sy - changed.top()))
                                  : nullptr;
            for (int x = 0; x < w; ++x) {
                const int sx = s == 1 ? area.left() + x : (area.left() + x) / s;
                if (inRows && sx >= changed.left() && sx <= changed.right() && (!was || was[sx - changed.left()] != row[sx])) {
                    same[x] = 0;
                    opaque = opaque && to[x] >> 24 == 0xFF;
                } else {
                    anySame = true;
                }
            }
        }
        return !first && opaque && anySame;
    }

    // A frame of more colours than Vp8lWriter takes, by libwebp.
    void encodeWithLibwebp(QSize size)
    {
        WebPPicture picture;
        WebPPictureInit(&picture);
        picture.use_argb = 1;
        picture.width = size.width();
        picture.height = size.height();
        if (!WebPPictureAlloc(&picture))
            throw std::bad_alloc();
        for (int y = 0; y < size.height(); ++y)
            std::copy_n(m_written.data() + std::ptrdiff_t(y) * size.width(), size.width(),
                        picture.argb + std::ptrdiff_t(y) * picture.argb_stride);
        m_memory.size = 0; // its memory kept for the next frame
        picture.writer = WebPMemoryWrite;
        picture.custom_ptr = &m_memory;
        m_config.method = size.width() * size.height() >= AnalysedFrom ? 1 : 0;
        const bool encoded = WebPEncode(&m_config, &picture) != 0;
        WebPPictureFree(&picture);
        // RIFF, its size, WEBP, then the one chunk VP8L.
        const std::uint8_t *file = m_memory.mem;
        if (!encoded || m_memory.size < 12 + 8 + 5 || std::memcmp(file, "RIFF", 4) != 0
            || std::memcmp(file + 8, "WEBPVP8L", 8) != 0)
            writeFailed("cannot encode a WebP frame");
        const std::uint32_t payload = readU32(file + 16);
        const std::size_t chunk = 8 + std::size_t(payload) + (payload & 1);
        if (12 + chunk != m_memory.size)
            writeFailed("cannot encode a WebP frame");
        m_chunk.assign(file + 12, file + 12 + chunk);
    }

    QIODevice &m_out;
    OutputOptions m_options;
    QSize m_canvas;
    WebPConfig m_config;
    WebPMemoryWriter m_memory;
    Spool m_spool;
    Vp8lWriter m_vp8l;
    std::vector<std::uint32_t> m_written, m_pixels; // the area as written; as coded
    std::vector<std::uint8_t> m_same, m_chunk, m_trial;
    std::uint32_t m_frames = 0;
    bool m_firstFillsCanvas = false;
    bool m_alpha = false;
};

} // namespace

std::unique_ptr<FrameSink> webpWriter(QIODevice &out, const OutputOptions &options)
{
    return std::make_unique<WebpWriter>(out, options);
}
