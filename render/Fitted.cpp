#include "Fitted.h"

#include "Pixels.h"
#include "Replay.h"
#include "Shrink.h"

#include <algorithm>
#include <cmath>

namespace {

// Where a change within `area` of the picture shows in the frame.
QRect frameArea(const QRect &area, const FrameGeometry &fit)
{
    if (fit.shrunk.isValid())
        return shrunkArea(area, fit.canvas, fit.shrunk).translated(fit.offset);
    return scaledRect(area, fit.scale).translated(fit.offset);
}

void paint(QImage &frame, const QImage &picture, const QRect &area, const FrameGeometry &fit, QRgb paper)
{
    if (fit.shrunk.isValid()) {
        shrinkArea(picture, fit.shrunk, {paper, StandardButtonFace}, shrunkArea(area, picture.size(), fit.shrunk),
                   frame, fit.offset);
        return;
    }
    ScaledArea rows(picture, area, fit.scale);
    const QRect at = rows.scaledRect().translated(fit.offset);
    for (int y = 0; y < at.height(); ++y)
        std::copy_n(rows.row(y), at.width(), reinterpret_cast<QRgb *>(frame.scanLine(at.top() + y)) + at.left());
}

class FittedSink : public FrameSink
{
public:
    FittedSink(std::unique_ptr<FrameSink> inner, const FrameGeometry &fit, QRgb paper)
        : m_inner(std::move(inner)), m_fit(fit), m_paper(paper), m_frame(fit.size, QImage::Format_RGB32)
    {
        if (m_frame.isNull())
            throw std::bad_alloc();
        m_frame.fill(paper);
    }

    void frame(const QImage &image, const QRect &changed, const QImage &before, std::int64_t durationMs) override
    {
        const QRect at = frameArea(changed, m_fit);
        const bool first = before.isNull() && !m_started;
        const QImage was = first ? QImage() : m_frame.copy(at);
        paint(m_frame, image, changed, m_fit, m_paper);
        m_started = true;
        m_inner->frame(m_frame, first ? m_frame.rect() : at, was, durationMs);
    }

    void finish() override { m_inner->finish(); }

private:
    std::unique_ptr<FrameSink> m_inner;
    FrameGeometry m_fit;
    QRgb m_paper;
    QImage m_frame;
    bool m_started = false;
};

} // namespace

Parsed<FrameGeometry> fitInto(QSize frame, QSize picture, const Format &format)
{
    if (format.evenSides)
        frame = QSize(std::max(2, frame.width() & ~1), std::max(2, frame.height() & ~1));
    const int scale = std::min(frame.width() / picture.width(), frame.height() / picture.height());
    if (scale < 1) {
        // Made smaller, the whole of it, to the frame's width or height.
        const std::int64_t w = picture.width(), h = picture.height(), fw = frame.width(), fh = frame.height();
        const QSize shrunk = fw * h <= fh * w ? QSize(int(fw), int(std::max<std::int64_t>(1, h * fw / w)))
                                              : QSize(int(std::max<std::int64_t>(1, w * fh / h)), int(fh));
        return FrameGeometry{picture, 1,
                             QPoint((frame.width() - shrunk.width()) / 2, (frame.height() - shrunk.height()) / 2),
                             frame, true, shrunk};
    }
    const QSize shown = picture * scale;
    return FrameGeometry{picture, scale,
                         QPoint((frame.width() - shown.width()) / 2, (frame.height() - shown.height()) / 2), frame,
                         true, QSize()};
}

QString shrinkNotice(const FrameGeometry &fit)
{
    return QStringLiteral("the picture, %1x%2, made %3x%4 (%5%) to fit %6x%7")
        .arg(fit.canvas.width())
        .arg(fit.canvas.height())
        .arg(fit.shrunk.width())
        .arg(fit.shrunk.height())
        .arg(std::llround(100.0 * fit.shrunk.width() / fit.canvas.width()))
        .arg(fit.size.width())
        .arg(fit.size.height());
}

QImage fittedPicture(const QImage &picture, const FrameGeometry &fit, QRgb paper)
{
    QImage frame(fit.size, QImage::Format_RGB32);
    if (frame.isNull())
        throw std::bad_alloc();
    frame.fill(paper);
    paint(frame, picture, picture.rect(), fit, paper);
    return frame;
}

std::unique_ptr<FrameSink> fittedSink(std::unique_ptr<FrameSink> inner, const FrameGeometry &fit, QRgb paper)
{
    return std::make_unique<FittedSink>(std::move(inner), fit, paper);
}
