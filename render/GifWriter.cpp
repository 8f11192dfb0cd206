// GIF through giflib: one global palette, each frame only its changed
// rectangle, delays in hundredths of a second. Within the rectangle a
// pixel that stays as it was may be written as its colour or as
// transparent, whichever the compressor can go on with; the transparent
// index is the colour that most unchanged pixels have and no new one
// does, so that unchanged background is transparent as it stands.
#include "FrameSink.h"
#include "GifLzw.h"
#include "Pixels.h"

#include <gif_lib.h>

#include <algorithm>
#include <utility>

namespace {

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
        const QList<QRgb> written = options.writtenPalette();
        for (qsizetype i = 0; i < written.size(); ++i)
            colours[i] = {GifByteType(qRed(written[i])), GifByteType(qGreen(written[i])), GifByteType(qBlue(written[i]))};
        // A transparent background is the transparent index of every frame,
        // the first too; nothing painted ever takes that colour again.
        if (options.transparent())
            m_paperIndex = int(options.palette.indexOf(options.paper));
        ColorMapObject *map = GifMakeMapObject(4, colours);
        EGifSetGifVersion(m_gif, true);
        bool ok = EGifPutScreenDesc(m_gif, options.size.width(), options.size.height(), 2, 0, map) == GIF_OK;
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

    void frame(const QImage &image, const QRect &changed, const QImage &before, std::int64_t durationMs) override
    {
        // Longer than a GIF can say: the same picture again, as one pixel
        // that stays as it is.
        splitLongFrame(durationMs / 10, LongestDelay, [&](std::int64_t delay, bool first) {
            if (first)
                put(image, changed, before, delay);
            else
                put(image, QRect(changed.topLeft(), QSize(1, 1)), QImage(), delay);
        });
    }

    void finish() override
    {
        int error = 0;
        const int closed = EGifCloseFile(std::exchange(m_gif, nullptr), &error);
        if (closed != GIF_OK || m_failed || !writePending())
            writeFailed("cannot finish the GIF");
    }

private:
    // The area's pixels as indices, and whether each is as it was before.
    // Returns the index to try as transparent: the colour of most pixels
    // that stay as they were and of no new one; -1 for none.
    int readArea(const QImage &image, const QRect &area, const QImage &before)
    {
        const int s = m_options.scale;
        ScaledArea rows(image, area, s);
        m_pixels.resize(std::size_t(rows.width()) * std::size_t(rows.height()));
        m_same.assign(m_pixels.size(), 0);
        unsigned used = 0;
        std::int64_t unchanged[4] = {};
        // Locals: a byte written could otherwise alias every member read.
        std::uint8_t *pixel = m_pixels.data(), *same = m_same.data();
        PaletteIndex index = m_index;
        const int width = rows.width();
        for (int y = 0; y < rows.height(); ++y) {
            const QRgb *row = rows.row(y);
            const auto *was = before.isNull() ? nullptr : reinterpret_cast<const QRgb *>(before.constScanLine(y / s));
            for (int x = 0; x < width; ++x, ++pixel, ++same) {
                const std::uint8_t i = *pixel = index(row[x]);
                if (!was)
                    continue;
                if (was[s == 1 ? x : x / s] == row[x]) {
                    *same = 1;
                    ++unchanged[i];
                } else {
                    used |= 1u << i;
                }
            }
        }
        m_index = index;
        if (m_paperIndex >= 0)
            return m_paperIndex;
        if (before.isNull())
            return -1;
        int best = -1;
        for (int i = 0; i < 4; ++i)
            if (!(used & (1u << i)) && (best < 0 || unchanged[i] > unchanged[best]))
                best = i;
        return best;
    }

    // How a frame's pixels that stay as they were may be written, given an
    // index to make transparent.
    enum class Way {
        AsTheyAre,        // their colour (and no index is transparent)
        TransparentRuns,  // transparent while a run of transparency goes on
        ColourFirst,      // colour or transparent, whichever the coder can go on with; colour where both can
        LookAhead,        // the one that goes on further; transparency where both go as far
        LookAheadColour,  // the same; colour where both go as far
    };

    void compress(Way way, std::uint8_t t, std::vector<std::uint8_t> &out)
    {
        out.clear();
        switch (way) {
        case Way::ColourFirst:
            m_lzw.encode(m_pixels.data(), m_others.data(), m_pixels.size(), GifLzw::Choice::Value, out);
            return;
        case Way::LookAhead:
            m_lzw.encode(m_pixels.data(), m_others.data(), m_pixels.size(), GifLzw::Choice::LookAhead, out);
            return;
        case Way::LookAheadColour:
            m_lzw.encode(m_pixels.data(), m_others.data(), m_pixels.size(), GifLzw::Choice::LookAheadValue, out);
            return;
        case Way::AsTheyAre:
        case Way::TransparentRuns:
            break;
        }
        m_run.resize(m_pixels.size());
        const std::uint8_t *pixel = m_pixels.data(), *same = m_same.data();
        std::uint8_t *run = m_run.data(), last = t;
        const bool runs = way == Way::TransparentRuns;
        for (std::size_t k = 0, n = m_pixels.size(); k < n; ++k)
            run[k] = last = runs && same[k] && last == t ? last : pixel[k];
        m_lzw.encode(m_run.data(), m_run.data(), m_run.size(), GifLzw::Choice::Value, out);
    }

    // Each pixel's other value: transparent where it stays as it was, else
    // its own.
    void fillOthers(std::uint8_t t)
    {
        m_others.resize(m_pixels.size());
        const std::uint8_t *pixel = m_pixels.data(), *same = m_same.data();
        std::uint8_t *other = m_others.data();
        for (std::size_t k = 0, n = m_pixels.size(); k < n; ++k)
            other[k] = same[k] ? t : pixel[k];
    }

    void put(const QImage &image, const QRect &area, const QImage &before, std::int64_t delay)
    {
        // With an index to make transparent, the smallest of the ways that
        // use it: leaving it out of a frame seldom saves a byte.
        const int transparent = readArea(image, area, before);
        if (transparent >= 0)
            fillOthers(std::uint8_t(transparent));
        compress(transparent < 0 ? Way::AsTheyAre : Way::TransparentRuns, std::uint8_t(std::max(transparent, 0)), m_best);
        if (transparent >= 0)
            for (Way way : {Way::ColourFirst, Way::LookAhead, Way::LookAheadColour}) {
                compress(way, std::uint8_t(transparent), m_data);
                if (m_data.size() < m_best.size())
                    m_best.swap(m_data);
            }
        const QRect at = scaledRect(area, m_options.scale);

        GraphicsControlBlock control{};
        control.DisposalMode = DISPOSE_DO_NOT;
        control.DelayTime = int(delay);
        control.TransparentColor = transparent >= 0 ? transparent : NO_TRANSPARENT_COLOR;
        GifByteType extension[4];
        EGifGCBToExtension(&control, extension);
        if (EGifPutExtension(m_gif, GRAPHICS_EXT_FUNC_CODE, 4, extension) != GIF_OK
            || EGifPutImageDesc(m_gif, at.left(), at.top(), at.width(), at.height(), false, nullptr) != GIF_OK)
            writeFailed("cannot write a GIF frame");
        // In blocks of at most 255 bytes, each after its length.
        GifByteType block[256];
        for (std::size_t from = 0; from < m_best.size(); from += 255) {
            const std::size_t n = std::min<std::size_t>(255, m_best.size() - from);
            block[0] = GifByteType(n);
            std::copy_n(m_best.begin() + std::ptrdiff_t(from), n, block + 1);
            if ((from == 0 ? EGifPutCode(m_gif, GifLzw::CodeSize, block) : EGifPutCodeNext(m_gif, block)) != GIF_OK)
                writeFailed("cannot write a GIF frame");
        }
        if (EGifPutCodeNext(m_gif, nullptr) != GIF_OK)
            writeFailed("cannot write a GIF frame");
    }

    // giflib hands over a dozen pieces a frame, a few bytes each: they are
    // gathered here and written in large pieces.
    static int output(GifFileType *gif, const GifByteType *data, int size)
    {
        auto *self = static_cast<GifWriter *>(gif->UserData);
        self->m_pending.append(reinterpret_cast<const char *>(data), size);
        if (self->m_pending.size() >= PendingLimit && !self->writePending()) {
            self->m_failed = true;
            return 0;
        }
        return size;
    }

    bool writePending()
    {
        const bool written = m_out.write(m_pending) == m_pending.size();
        m_pending.clear();
        return written;
    }

    static constexpr qsizetype PendingLimit = 1 << 16;

    QIODevice &m_out;
    OutputOptions m_options;
    PaletteIndex m_index;
    int m_paperIndex = -1; // the transparent background's index
    GifLzw m_lzw;
    std::vector<std::uint8_t> m_pixels, m_same, m_run, m_data, m_best;
    std::vector<std::uint8_t> m_others;
    QByteArray m_pending;
    GifFileType *m_gif = nullptr;
    bool m_failed = false;
};

} // namespace

std::unique_ptr<FrameSink> gifWriter(QIODevice &out, const OutputOptions &options)
{
    return std::make_unique<GifWriter>(out, options);
}
