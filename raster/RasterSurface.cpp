#include "RasterSurface.h"

#include "IntText.h"

#include <algorithm>

namespace {

constexpr QRgb Outline = 0xFF000000;

// Paints columns [from, to] of one row, cut to the image, and grows the
// damaged area by what it painted.
class Painter
{
public:
    explicit Painter(QImage &image)
        : m_bits(image.bits()), m_stride(image.bytesPerLine()), m_w(image.width()), m_h(image.height())
    {
    }

    void span(std::int64_t y, std::int64_t from, std::int64_t to, QRgb colour)
    {
        if (y < 0 || y >= m_h)
            return;
        from = std::max<std::int64_t>(from, 0);
        to = std::min<std::int64_t>(to, m_w - 1);
        if (from > to)
            return;
        auto *line = reinterpret_cast<QRgb *>(m_bits + y * m_stride);
        std::fill(line + from, line + to + 1, colour);
        m_left = std::min(m_left, from);
        m_right = std::max(m_right, to);
        m_top = std::min(m_top, y);
        m_bottom = std::max(m_bottom, y);
    }

    // Columns [left, right) of rows [top, bottom).
    void box(std::int64_t left, std::int64_t top, std::int64_t right, std::int64_t bottom, QRgb colour)
    {
        for (std::int64_t y = std::max<std::int64_t>(top, 0); y < std::min<std::int64_t>(bottom, m_h); ++y)
            span(y, left, right - 1, colour);
    }

    std::int64_t height() const { return m_h; }
    QRect damage() const
    {
        if (m_left > m_right)
            return {};
        return QRect(QPoint(int(m_left), int(m_top)), QPoint(int(m_right), int(m_bottom)));
    }

private:
    uchar *const m_bits;
    const qsizetype m_stride;
    const std::int64_t m_w, m_h;
    std::int64_t m_left = INT64_MAX, m_right = INT64_MIN, m_top = INT64_MAX, m_bottom = INT64_MIN;
};

// GDI's Rectangle: a frame in the pen, the inside in the brush.
void rectangle(Painter &p, std::int64_t left, std::int64_t top, std::int64_t right, std::int64_t bottom, QRgb fill)
{
    p.box(left + 1, top + 1, right - 1, bottom - 1, fill);
    p.box(left, top, right, top + 1, Outline);
    p.box(left, bottom - 1, right, bottom, Outline);
    p.box(left, top, left + 1, bottom, Outline);
    p.box(right - 1, top, right, bottom, Outline);
}

} // namespace

QRgb RasterSurface::rgbOf(TColor colour) const
{
    if (colour.buttonFace)
        return buttonFace() | 0xFF000000;
    return qRgb(int((colour.rgb >> 16) & 0xFF), int((colour.rgb >> 8) & 0xFF), int(colour.rgb & 0xFF));
}

void RasterSurface::ensurePicture()
{
    if (m_hasPicture)
        return;
    const QSize size = pictureSize();
    m_image = QImage(std::max(size.width(), 0), std::max(size.height(), 0), QImage::Format_RGB32);
    m_image.fill(paper());
    m_fill = clWhite;
    m_hasPicture = true;
    m_cleared = false;
    pictureChanged(m_image.rect());
}

void RasterSurface::setFillColour(TColor colour)
{
    ensurePicture();
    m_fill = colour;
}

void RasterSurface::drawDot(std::int32_t x, std::int32_t y, std::int32_t r)
{
    ensurePicture();
    m_cleared = false;
    // The box as GDI takes it: corners in wrapping 32-bit arithmetic, put
    // in order, sides measured in 32 bits too. A box whose corners wrapped
    // has a side that is negative there, and is drawn as a rectangle.
    const DotBox box = dotBox(x, y, r);
    const std::int32_t left = std::min(box.left, box.right), right = std::max(box.left, box.right);
    const std::int32_t top = std::min(box.top, box.bottom), bottom = std::max(box.top, box.bottom);
    if (left == right || top == bottom)
        return;
    const std::int32_t width = wrapSub(right, left), height = wrapSub(bottom, top);
    const QRgb fill = rgbOf(m_fill);
    Painter p(m_image);
    if (width <= 2 || height <= 2) {
        rectangle(p, left, top, right, bottom, fill);
        pictureChanged(p.damage());
        return;
    }

    // The brush fills a region one pixel larger at the right and bottom,
    // less one again, as GDI computes it; at the 32-bit edge that sum
    // wraps, the region's sides swap and it becomes a plain box that
    // spans the whole range on that axis.
    const std::int32_t regionRight = wrapAdd(right, 1), regionBottom = wrapAdd(bottom, 1);
    const bool wrapsX = regionRight < left, wrapsY = regionBottom < top;
    if (wrapsX || wrapsY) {
        const std::int64_t fromX = wrapsX ? INT32_MIN : left, toX = wrapsX ? wrapSub(left, 1) : right;
        const std::int64_t fromY = wrapsY ? INT32_MIN : top, toY = wrapsY ? wrapSub(top, 1) : bottom;
        p.box(std::min(fromX, toX), std::min(fromY, toY), std::max(fromX, toX), std::max(fromY, toY), fill);
    }

    if (!m_circle || m_circle->diameter() != width)
        m_circle.emplace(width);
    const GdiCircle &circle = *m_circle;
    const std::int64_t d = width;
    if (!wrapsX && !wrapsY && !circle.rows().empty() && left >= 0 && top >= 0 && left + d <= m_image.width()
        && top + d <= m_image.height()) {
        // The common dot, whole within the image: straight into the rows.
        uchar *const bits = m_image.bits();
        const qsizetype stride = m_image.bytesPerLine();
        for (std::int64_t row = 0; row < d; ++row) {
            const GdiCircle::Row &s = circle.rows()[static_cast<std::size_t>(row)];
            if (s.empty())
                continue;
            QRgb *const line = reinterpret_cast<QRgb *>(bits + (top + row) * stride) + left;
            std::fill(line + s.outerLeft, line + s.innerLeft + 1, Outline);
            std::fill(line + s.innerLeft + 1, line + d - 1 - s.innerLeft, fill);
            std::fill(line + d - 1 - s.innerLeft, line + d - s.outerLeft, Outline);
        }
        const std::int64_t inset = circle.firstRow(), side = circle.leftmost();
        pictureChanged(QRect(QPoint(int(left + side), int(top + inset)),
                             QPoint(int(left + d - 1 - side), int(top + d - 1 - inset))));
        return;
    }
    const std::int64_t firstRow = std::max<std::int64_t>(0, -std::int64_t(top));
    const std::int64_t lastRow = std::min<std::int64_t>(d, p.height() - std::int64_t(top)) - 1;
    for (std::int64_t row = firstRow; row <= lastRow; ++row) {
        const GdiCircle::Row s = circle.row(row);
        if (s.empty())
            continue;
        const std::int64_t at = std::int64_t(top) + row, x0 = left;
        if (!wrapsX && !wrapsY)
            p.span(at, x0 + s.innerLeft + 1, x0 + d - 2 - s.innerLeft, fill);
        p.span(at, x0 + s.outerLeft, x0 + s.innerLeft, Outline);
        p.span(at, x0 + d - 1 - s.innerLeft, x0 + d - 1 - s.outerLeft, Outline);
    }
    pictureChanged(p.damage());
}

void RasterSurface::clear()
{
    setFillColour(clBtnFace);
    // A clear over a clear draws the same pixels again: with a short list
    // every tick clears, and the window need not be sent anything.
    const QRgb face = rgbOf(m_fill);
    if (m_image.isNull() || (m_cleared && m_clearedWith == face))
        return;
    // A framed rectangle over the image's clipping box, the whole image.
    Painter p(m_image);
    rectangle(p, 0, 0, m_image.width(), m_image.height(), face);
    m_cleared = true;
    m_clearedWith = face;
    pictureChanged(m_image.rect());
}

void RasterSurface::removePicture()
{
    m_image = QImage();
    m_hasPicture = false;
    m_cleared = false;
    pictureChanged(QRect());
}
