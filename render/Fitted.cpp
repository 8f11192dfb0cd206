#include "Fitted.h"

#include "Pixels.h"

#include <algorithm>

namespace {

void paint(QImage &frame, const QImage &picture, const QRect &area, const FrameGeometry &fit)
{
    ScaledArea rows(picture, area, fit.scale);
    const QRect at = rows.scaledRect().translated(fit.offset);
    for (int y = 0; y < at.height(); ++y)
        std::copy_n(rows.row(y), at.width(), reinterpret_cast<QRgb *>(frame.scanLine(at.top() + y)) + at.left());
}

class FittedSink : public FrameSink
{
public:
    FittedSink(std::unique_ptr<FrameSink> inner, const FrameGeometry &fit, QRgb paper)
        : m_inner(std::move(inner)), m_fit(fit), m_frame(fit.size, QImage::Format_RGB32)
    {
        if (m_frame.isNull())
            throw std::bad_alloc();
        m_frame.fill(paper);
    }

    void frame(const QImage &image, const QRect &changed, const QImage &before, std::int64_t durationMs) override
    {
        const QRect at = scaledRect(changed, m_fit.scale).translated(m_fit.offset);
        const bool first = before.isNull() && !m_started;
        const QImage was = first ? QImage() : m_frame.copy(at);
        paint(m_frame, image, changed, m_fit);
        m_started = true;
        m_inner->frame(m_frame, first ? m_frame.rect() : at, was, durationMs);
    }

    void finish() override { m_inner->finish(); }

private:
    std::unique_ptr<FrameSink> m_inner;
    FrameGeometry m_fit;
    QImage m_frame;
    bool m_started = false;
};

} // namespace

Parsed<FrameGeometry> fitInto(QSize frame, QSize picture, const Format &format)
{
    if (format.evenSides)
        frame = QSize(std::max(2, frame.width() & ~1), std::max(2, frame.height() & ~1));
    const int scale = std::min(frame.width() / picture.width(), frame.height() / picture.height());
    if (scale < 1)
        return UsageError{QStringLiteral("--fit %1x%2 is smaller than the picture, %3x%4: give a larger frame or a "
                                         "smaller --canvas")
                              .arg(frame.width())
                              .arg(frame.height())
                              .arg(picture.width())
                              .arg(picture.height())};
    const QSize shown = picture * scale;
    return FrameGeometry{picture, scale,
                         QPoint((frame.width() - shown.width()) / 2, (frame.height() - shown.height()) / 2), frame,
                         true};
}

QImage fittedPicture(const QImage &picture, const FrameGeometry &fit, QRgb paper)
{
    QImage frame(fit.size, QImage::Format_RGB32);
    if (frame.isNull())
        throw std::bad_alloc();
    frame.fill(paper);
    paint(frame, picture, picture.rect(), fit);
    return frame;
}

std::unique_ptr<FrameSink> fittedSink(std::unique_ptr<FrameSink> inner, const FrameGeometry &fit, QRgb paper)
{
    return std::make_unique<FittedSink>(std::move(inner), fit, paper);
}
