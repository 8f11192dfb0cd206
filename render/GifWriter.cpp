// GIF through giflib: one global palette, each frame only its changed
// rectangle, delays in hundredths of a second.
#include "FrameSink.h"
#include "Pixels.h"

#include <gif_lib.h>

#include <algorithm>
#include <utility>

namespace {

constexpr std::int64_t LongestDelay = 65535; // hundredths of a second

class GifWriter : public FrameSink
{
public:
    GifWriter(QIODevice &out, const OutputOptions &options) : m_out(out), m_options(options), m_index(options.palette)
    {
        int error = 0;
        m_gif = EGifOpen(this, &GifWriter::output, &error);
        if (!m_gif)
            writeFailed("cannot start the GIF");
        GifColorType colours[4] = {};
        for (qsizetype i = 0; i < options.palette.size(); ++i)
            colours[i] = {GifByteType(qRed(options.palette[i])), GifByteType(qGreen(options.palette[i])),
                          GifByteType(qBlue(options.palette[i]))};
        ColorMapObject *map = GifMakeMapObject(4, colours);
        EGifSetGifVersion(m_gif, true);
        const QSize size = options.canvas * options.scale;
        bool ok = EGifPutScreenDesc(m_gif, size.width(), size.height(), 2, 0, map) == GIF_OK;
        GifFreeMapObject(map);
        // Played once, a GIF needs no loop at all; otherwise it repeats
        // plays - 1 more times, 0 being for ever.
        if (ok && options.plays != 1) {
            static const GifByteType netscape[] = "NETSCAPE2.0";
            const int repeats = options.plays == 0 ? 0 : options.plays - 1;
            const GifByteType loop[] = {1, GifByteType(repeats & 0xFF), GifByteType(repeats >> 8)};
            ok = EGifPutExtensionLeader(m_gif, APPLICATION_EXT_FUNC_CODE) == GIF_OK
                 && EGifPutExtensionBlock(m_gif, 11, netscape) == GIF_OK
                 && EGifPutExtensionBlock(m_gif, 3, loop) == GIF_OK && EGifPutExtensionTrailer(m_gif) == GIF_OK;
        }
        if (!ok)
            writeFailed("cannot write the GIF header");
    }

    ~GifWriter() override
    {
        if (m_gif)
            EGifCloseFile(m_gif, nullptr);
    }

    void frame(const QImage &image, const QRect &changed, std::int64_t durationMs) override
    {
        std::int64_t delay = durationMs / 10;
        put(image, changed, std::min(delay, LongestDelay));
        // Longer than a GIF can say: the same picture again, as one pixel
        // that stays as it is.
        for (delay -= LongestDelay; delay > 0; delay -= LongestDelay)
            put(image, QRect(changed.topLeft(), QSize(1, 1)), std::min(delay, LongestDelay));
    }

    void finish() override
    {
        int error = 0;
        const int closed = EGifCloseFile(std::exchange(m_gif, nullptr), &error);
        if (closed != GIF_OK || m_failed)
            writeFailed("cannot finish the GIF");
    }

private:
    void put(const QImage &image, const QRect &area, std::int64_t delay)
    {
        GraphicsControlBlock control{};
        control.DisposalMode = DISPOSE_DO_NOT;
        control.DelayTime = int(delay);
        control.TransparentColor = NO_TRANSPARENT_COLOR;
        GifByteType extension[4];
        EGifGCBToExtension(&control, extension);
        ScaledArea rows(image, area, m_options.scale);
        const QRect at = rows.scaledRect();
        if (EGifPutExtension(m_gif, GRAPHICS_EXT_FUNC_CODE, 4, extension) != GIF_OK
            || EGifPutImageDesc(m_gif, at.left(), at.top(), at.width(), at.height(), false, nullptr) != GIF_OK)
            writeFailed("cannot write a GIF frame");
        m_line.resize(std::size_t(at.width()));
        for (int y = 0; y < at.height(); ++y) {
            const QRgb *row = rows.row(y);
            for (int x = 0; x < at.width(); ++x)
                m_line[std::size_t(x)] = m_index(row[x]);
            if (EGifPutLine(m_gif, m_line.data(), at.width()) != GIF_OK)
                writeFailed("cannot write a GIF frame");
        }
    }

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
    OutputOptions m_options;
    PaletteIndex m_index;
    std::vector<GifPixelType> m_line;
    GifFileType *m_gif = nullptr;
    bool m_failed = false;
};

} // namespace

std::unique_ptr<FrameSink> gifWriter(QIODevice &out, const OutputOptions &options)
{
    return std::make_unique<GifWriter>(out, options);
}
