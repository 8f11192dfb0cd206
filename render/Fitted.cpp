#include "Fitted.h"

#include "Pixels.h"
#include "Replay.h"
#include "Shrink.h"

#include <algorithm>

namespace {

// Where a change within `area` of the picture shows in the frame.
QRect frameArea(const QRect &area, const QSize &picture, const Fit &fit)
{
    if (fit.shrunk.isValid())
        return shrunkArea(area, picture, fit.shrunk).translated(fit.offset);
    return QRect(fit.offset + area.topLeft() * fit.scale, area.size() * fit.scale);
}

void paint(QImage &frame, const QImage &picture, const QRect &area, const Fit &fit, QRgb paper)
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
    FittedSink(std::unique_ptr<FrameSink> inner, const Fit &fit, QRgb paper)
        : m_inner(std::move(inner)), m_fit(fit), m_paper(paper), m_frame(fit.frame, QImage::Format_RGB32)
    {
        if (m_frame.isNull())
            throw std::bad_alloc();
        m_frame.fill(paper);
    }

    void frame(const QImage &image, const QRect &changed, const QImage &before, std::int64_t durationMs) override
    {
        const QRect at = frameArea(changed, image.size(), m_fit);
        const bool first = before.isNull() && !m_started;
        const QImage was = first ? QImage() : m_frame.copy(at);
        paint(m_frame, image, changed, m_fit, m_paper);
        m_started = true;
        m_inner->frame(m_frame, first ? m_frame.rect() : at, was, durationMs);
    }

    void finish() override { m_inner->finish(); }

private:
    std::unique_ptr<FrameSink> m_inner;
    Fit m_fit;
    QRgb m_paper;
    QImage m_frame;
    bool m_started = false;
};

} // namespace

QImage fittedPicture(const QImage &picture, const Fit &fit, QRgb paper)
{
    QImage frame(fit.frame, QImage::Format_RGB32);
    if (frame.isNull())
        throw std::bad_alloc();
    frame.fill(paper);
    paint(frame, picture, picture.rect(), fit, paper);
    return frame;
}

std::unique_ptr<FrameSink> fittedSink(std::unique_ptr<FrameSink> inner, const Fit &fit, QRgb paper)
{
    return std::make_unique<FittedSink>(std::move(inner), fit, paper);
}
