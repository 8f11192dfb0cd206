// WebP: each frame's changed rectangle encoded on its own, lossless, and
// the frames put together by libwebp's muxer at their offsets, drawn over
// the last without blending.
#include "FrameSink.h"
#include "Pixels.h"

#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>

namespace {

constexpr std::int64_t LongestDuration = (1 << 24) - 1; // ms

class WebpWriter : public FrameSink
{
public:
    WebpWriter(QIODevice &out, const OutputOptions &options) : m_out(out), m_options(options)
    {
        m_mux = WebPMuxNew();
        if (!m_mux || !WebPConfigInit(&m_config))
            writeFailed("cannot start the WebP");
        m_config.lossless = 1;
        m_config.method = 0; // as small within 1 %, a quarter quicker than 1
        m_config.quality = 25;
        m_canvas = options.canvas * options.scale;
        WebPMuxAnimParams params{0xFFFFFFFF, options.plays}; // 0 plays: for ever
        if (WebPMuxSetCanvasSize(m_mux, m_canvas.width(), m_canvas.height()) != WEBP_MUX_OK
            || WebPMuxSetAnimationParams(m_mux, &params) != WEBP_MUX_OK)
            writeFailed("cannot start the WebP");
    }

    ~WebpWriter() override { WebPMuxDelete(m_mux); }

    void frame(const QImage &image, const QRect &changed, const QImage &, std::int64_t durationMs) override
    {
        // Frames sit at even offsets: an odd edge takes the pixel before it.
        const int s = m_options.scale;
        QRect area(changed.left() * s, changed.top() * s, changed.width() * s, changed.height() * s);
        area.setLeft(area.left() & ~1);
        area.setTop(area.top() & ~1);
        put(image, area, std::min(durationMs, LongestDuration));
        // Longer than WebP can say: the same picture again, two pixels
        // square that stay as they are.
        const QRect still(area.topLeft(), QSize(std::min(2, m_canvas.width() - area.left()),
                                                std::min(2, m_canvas.height() - area.top())));
        for (std::int64_t left = durationMs - LongestDuration; left > 0; left -= LongestDuration)
            put(image, still, std::min(left, LongestDuration));
    }

    void finish() override
    {
        WebPData data;
        WebPDataInit(&data);
        if (WebPMuxAssemble(m_mux, &data) != WEBP_MUX_OK)
            writeFailed("cannot finish the WebP");
        const bool written = m_out.write(reinterpret_cast<const char *>(data.bytes), qint64(data.size)) == qint64(data.size);
        WebPDataClear(&data);
        if (!written)
            writeFailed("write error");
    }

private:
    // `area` is in scaled pixels.
    void put(const QImage &image, const QRect &area, std::int64_t durationMs)
    {
        const int s = m_options.scale;
        WebPPicture picture;
        WebPPictureInit(&picture);
        picture.use_argb = 1;
        picture.width = area.width();
        picture.height = area.height();
        if (!WebPPictureAlloc(&picture))
            throw std::bad_alloc();
        for (int y = 0; y < area.height(); ++y) {
            const auto *row = reinterpret_cast<const QRgb *>(image.constScanLine((area.top() + y) / s));
            std::uint32_t *to = picture.argb + std::ptrdiff_t(y) * picture.argb_stride;
            if (s == 1)
                std::copy_n(row + area.left(), area.width(), to); // Format_RGB32 is opaque ARGB already
            else
                for (int x = 0; x < area.width(); ++x)
                    to[x] = row[(area.left() + x) / s] | 0xFF000000;
        }
        WebPMemoryWriter memory;
        WebPMemoryWriterInit(&memory);
        picture.writer = WebPMemoryWrite;
        picture.custom_ptr = &memory;
        const bool encoded = WebPEncode(&m_config, &picture) != 0;
        WebPPictureFree(&picture);
        WebPMuxFrameInfo frame{};
        frame.bitstream.bytes = memory.mem;
        frame.bitstream.size = memory.size;
        frame.x_offset = area.left();
        frame.y_offset = area.top();
        frame.duration = int(durationMs);
        frame.id = WEBP_CHUNK_ANMF;
        frame.dispose_method = WEBP_MUX_DISPOSE_NONE;
        frame.blend_method = WEBP_MUX_NO_BLEND;
        const bool pushed = encoded && WebPMuxPushFrame(m_mux, &frame, 1) == WEBP_MUX_OK;
        WebPMemoryWriterClear(&memory);
        if (!pushed)
            writeFailed("cannot add a WebP frame");
    }

    QIODevice &m_out;
    OutputOptions m_options;
    QSize m_canvas;
    WebPMux *m_mux = nullptr;
    WebPConfig m_config;
};

} // namespace

std::unique_ptr<FrameSink> webpWriter(QIODevice &out, const OutputOptions &options)
{
    return std::make_unique<WebpWriter>(out, options);
}
