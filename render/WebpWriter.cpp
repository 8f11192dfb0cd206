// WebP: each frame's changed rectangle encoded on its own, lossless, and
// drawn at its offset over the last without blending. The container is
// written here rather than by libwebp's muxer, which walks every frame it
// holds for each one it adds: the frames go to a spool as they come, and
// the header, which holds the file's size, goes out ahead of them at the end.
#include "FrameSink.h"
#include "Pixels.h"
#include "Spool.h"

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

    void frame(const QImage &image, const QRect &changed, const QImage &, std::int64_t durationMs) override
    {
        // Frames sit at even offsets: an odd edge takes the pixel before it.
        QRect area = scaledRect(changed, m_options.scale);
        area.setLeft(area.left() & ~1);
        area.setTop(area.top() & ~1);
        // Longer than WebP can say: the same picture again, two pixels
        // square that stay as they are.
        const QRect still(area.topLeft(), QSize(std::min(2, m_canvas.width() - area.left()),
                                                std::min(2, m_canvas.height() - area.top())));
        splitLongFrame(durationMs, LongestDuration,
                       [&](std::int64_t ms, bool first) { put(image, first ? area : still, ms); });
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
    // `area` is in scaled pixels.
    void put(const QImage &image, const QRect &area, std::int64_t durationMs)
    {
        const auto [chunk, size] = encode(image, area);
        if (AnimationHeader + m_spool.size() + FrameHeader + size > LargestChunk)
            writeFailed("the WebP would pass 4 GiB, the most it can hold");
        QByteArray header("ANMF");
        append(header, 16 + size, 4);
        append(header, std::uint64_t(area.left() / 2), 3);
        append(header, std::uint64_t(area.top() / 2), 3);
        append(header, std::uint64_t(area.width() - 1), 3);
        append(header, std::uint64_t(area.height() - 1), 3);
        append(header, std::uint64_t(durationMs), 3);
        header.append('\2'); // no blending, no disposal
        m_spool.append(header.constData(), std::size_t(header.size()));
        m_spool.append(chunk, size);
        if (m_frames++ == 0)
            m_firstFillsCanvas = area.size() == m_canvas;
        m_alpha = m_alpha || (readU32(chunk + 9) >> 28 & 1) != 0;
    }

    // The area's VP8L chunk, its header and pad byte included, as the
    // encoder writes it into a file of its own; valid until the next call.
    std::pair<const std::uint8_t *, std::size_t> encode(const QImage &image, const QRect &area)
    {
        const int s = m_options.scale;
        WebPPicture picture;
        WebPPictureInit(&picture);
        picture.use_argb = 1;
        picture.width = area.width();
        picture.height = area.height();
        if (!WebPPictureAlloc(&picture))
            throw std::bad_alloc();
        const bool mapped = m_options.paper != m_options.background; // the surface as some background
        for (int y = 0; y < area.height(); ++y) {
            const auto *row = reinterpret_cast<const QRgb *>(image.constScanLine((area.top() + y) / s));
            std::uint32_t *to = picture.argb + std::ptrdiff_t(y) * picture.argb_stride;
            if (s == 1 && !mapped)
                std::copy_n(row + area.left(), area.width(), to); // Format_RGB32 is opaque ARGB already
            else
                for (int x = 0; x < area.width(); ++x)
                    to[x] = m_options.written(row[(area.left() + x) / s]);
        }
        m_memory.size = 0; // its memory kept for the next frame
        picture.writer = WebPMemoryWrite;
        picture.custom_ptr = &m_memory;
        m_config.method = area.width() * area.height() >= AnalysedFrom ? 1 : 0;
        const bool encoded = WebPEncode(&m_config, &picture) != 0;
        WebPPictureFree(&picture);
        // RIFF, its size, WEBP, then the one chunk VP8L.
        const std::uint8_t *file = m_memory.mem;
        if (!encoded || m_memory.size < 12 + 8 + 5 || std::memcmp(file, "RIFF", 4) != 0
            || std::memcmp(file + 8, "WEBPVP8L", 8) != 0)
            writeFailed("cannot encode a WebP frame");
        const std::uint32_t payload = readU32(file + 16);
        const std::size_t size = 8 + std::size_t(payload) + (payload & 1);
        if (12 + size != m_memory.size)
            writeFailed("cannot encode a WebP frame");
        return {file + 12, size};
    }

    QIODevice &m_out;
    OutputOptions m_options;
    QSize m_canvas;
    WebPConfig m_config;
    WebPMemoryWriter m_memory;
    Spool m_spool;
    std::uint32_t m_frames = 0;
    bool m_firstFillsCanvas = false;
    bool m_alpha = false;
};

} // namespace

std::unique_ptr<FrameSink> webpWriter(QIODevice &out, const OutputOptions &options)
{
    return std::make_unique<WebpWriter>(out, options);
}
