// APNG: a PNG whose chunks acTL, fcTL and fdAT make frames, each only its
// changed rectangle drawn over the last. Its default image, which readers
// that do not animate show, is the finished picture and no frame.
#include "FrameSink.h"
#include "Png.h"

#include "Spool.h"

#include <QFile>

#include <algorithm>

namespace {

class ApngWriter : public FrameSink
{
public:
    ApngWriter(QIODevice &out, const OutputOptions &options, const QImage &finished)
        : m_out(out), m_options(options), m_index(options.palette)
    {
        // The frame count is known at the end: the file is made aside and
        // its count put in before it is copied out.
        scratchFile(m_spool);
        m_png.start(options.size, options.writtenPalette());
        m_controlAt = m_png.written();
        m_png.chunk("acTL", control(0));
        m_png.imageData(finished, finished.rect(), options.scale, m_index);
    }

    void frame(const QImage &image, const QRect &changed, const QImage &, std::int64_t durationMs) override
    {
        splitLongFrame(durationMs / 10, LongestDelay, [&](std::int64_t delay, bool first) {
            put(image, first ? changed : QRect(changed.topLeft(), QSize(1, 1)), delay); // then the same again
        });
    }

    void finish() override
    {
        m_png.chunk("IEND", {});
        const QByteArray counted = PngStream::withCrc("acTL", control(m_frames));
        if (!m_spool.seek(m_controlAt) || m_spool.write(counted) != counted.size() || !m_spool.seek(0))
            writeFailed("cannot write a temporary file");
        copyRest(m_spool, m_out);
    }

private:
    QByteArray control(std::uint32_t frames) const
    {
        QByteArray data;
        PngStream::appendU32(data, frames);
        PngStream::appendU32(data, std::uint32_t(m_options.plays)); // 0: for ever
        return data;
    }

    void put(const QImage &image, const QRect &area, std::int64_t delay)
    {
        const QRect at = scaledRect(area, m_options.scale);
        QByteArray control;
        PngStream::appendU32(control, m_sequence++);
        PngStream::appendU32(control, std::uint32_t(at.width()));
        PngStream::appendU32(control, std::uint32_t(at.height()));
        PngStream::appendU32(control, std::uint32_t(at.left()));
        PngStream::appendU32(control, std::uint32_t(at.top()));
        PngStream::appendU16(control, std::uint16_t(delay));
        PngStream::appendU16(control, 100); // hundredths of a second
        control.append('\0'); // dispose: none
        control.append('\0'); // blend: source
        m_png.chunk("fcTL", control);
        m_png.imageData(image, area, m_options.scale, m_index, &m_sequence);
        ++m_frames;
    }

    QIODevice &m_out;
    OutputOptions m_options;
    PaletteIndex m_index;
    QFile m_spool; // unnamed: nothing is left if the render is stopped
    PngStream m_png{m_spool};
    qint64 m_controlAt = 0;
    std::uint32_t m_sequence = 0;
    std::uint32_t m_frames = 0;
};

} // namespace

std::unique_ptr<FrameSink> apngWriter(QIODevice &out, const OutputOptions &options, const QImage &finished)
{
    return std::make_unique<ApngWriter>(out, options, finished);
}
