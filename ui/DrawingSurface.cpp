#include "DrawingSurface.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

// Columns [left, right] of an ellipse's row; empty when left > right.
struct Span
{
    std::int64_t left = 1, right = 0;
    bool empty() const { return left > right; }
};

// An ellipse in a box whose right and bottom edges are excluded: a pixel
// belongs to it when its centre lies inside.
class Ellipse
{
public:
    Ellipse(std::int64_t left, std::int64_t top, std::int64_t right, std::int64_t bottom)
        : m_top(top), m_bottom(bottom), m_cx((double(left) + double(right)) / 2),
          m_cy((double(top) + double(bottom)) / 2), m_a((double(right) - double(left)) / 2),
          m_b((double(bottom) - double(top)) / 2)
    {
    }

    Span row(std::int64_t y) const
    {
        if (y < m_top || y >= m_bottom)
            return {};
        const double dy = (double(y) + 0.5 - m_cy) / m_b;
        const double q = 1.0 - dy * dy;
        if (q < 0)
            return {};
        const double half = m_a * std::sqrt(q);
        return {std::int64_t(std::ceil(m_cx - half - 0.5)), std::int64_t(std::floor(m_cx + half - 0.5))};
    }

private:
    std::int64_t m_top, m_bottom;
    double m_cx, m_cy, m_a, m_b;
};

void fillRow(QImage &image, int y, std::int64_t from, std::int64_t to, QRgb colour)
{
    from = std::max<std::int64_t>(from, 0);
    to = std::min<std::int64_t>(to, image.width() - 1);
    if (from > to)
        return;
    auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
    std::fill(line + from, line + to + 1, colour);
}

} // namespace

DrawingSurface::DrawingSurface(QWidget *parent) : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
}

QRgb DrawingSurface::rgbOf(TColor colour) const
{
    if (colour.buttonFace)
        return palette().color(QPalette::Button).rgb();
    return qRgb((colour.rgb >> 16) & 0xFF, (colour.rgb >> 8) & 0xFF, colour.rgb & 0xFF);
}

void DrawingSurface::ensurePicture()
{
    if (m_hasPicture)
        return;
    m_image = QImage(std::max(width(), 0), std::max(height(), 0), QImage::Format_RGB32);
    m_image.fill(Qt::white);
    m_fill = clWhite;
    m_hasPicture = true;
    update();
}

void DrawingSurface::SetFillColour(TColor colour)
{
    ensurePicture();
    m_fill = colour;
}

void DrawingSurface::DrawDot(std::int32_t x, std::int32_t y, std::int32_t r)
{
    ensurePicture();
    const DotBox box = dotBox(x, y, r);
    // An inverted box (negative radius) draws as its normal form.
    const std::int64_t left = std::min(box.left, box.right), right = std::max(box.left, box.right);
    const std::int64_t top = std::min(box.top, box.bottom), bottom = std::max(box.top, box.bottom);
    if (left == right || top == bottom)
        return;

    const Ellipse ellipse(left, top, right, bottom);
    const QRgb fill = rgbOf(m_fill);
    const QRgb outline = qRgb(0, 0, 0);
    const int firstRow = int(std::max<std::int64_t>(top, 0));
    const int lastRow = int(std::min<std::int64_t>(bottom, m_image.height()) - 1);
    Span above = ellipse.row(firstRow - 1), cur = ellipse.row(firstRow);
    for (int row = firstRow; row <= lastRow; ++row, above = cur, cur = ellipse.row(row)) {
        if (cur.empty())
            continue;
        const Span below = ellipse.row(row + 1);
        // The outline: the row's ends and every pixel with a vertical
        // neighbour outside the ellipse.
        const std::int64_t innerLeft = std::max({above.left, below.left, cur.left + 1});
        const std::int64_t innerRight = std::min({above.right, below.right, cur.right - 1});
        if (above.empty() || below.empty() || innerLeft > innerRight) {
            fillRow(m_image, row, cur.left, cur.right, outline);
            continue;
        }
        fillRow(m_image, row, cur.left, innerLeft - 1, outline);
        fillRow(m_image, row, innerLeft, innerRight, fill);
        fillRow(m_image, row, innerRight + 1, cur.right, outline);
    }
    // The box, right and bottom edges excluded, within the image.
    auto clamp = [](std::int64_t v, int limit) { return int(std::clamp<std::int64_t>(v, 0, limit)); };
    const int w = m_image.width(), h = m_image.height();
    const QRect damaged(QPoint(clamp(left, w), clamp(top, h)), QPoint(clamp(right, w) - 1, clamp(bottom, h) - 1));
    if (!damaged.isEmpty())
        update(damaged);
}

void DrawingSurface::Clear()
{
    SetFillColour(clBtnFace);
    if (m_image.isNull())
        return;
    // A framed rectangle over the whole image, in the pen and the fill.
    m_image.fill(rgbOf(m_fill));
    const int w = m_image.width(), h = m_image.height();
    fillRow(m_image, 0, 0, w - 1, qRgb(0, 0, 0));
    fillRow(m_image, h - 1, 0, w - 1, qRgb(0, 0, 0));
    for (int row = 1; row < h - 1; ++row) {
        auto *line = reinterpret_cast<QRgb *>(m_image.scanLine(row));
        line[0] = line[w - 1] = qRgb(0, 0, 0);
    }
    update(m_image.rect());
}

void DrawingSurface::RemovePicture()
{
    m_image = QImage();
    m_hasPicture = false;
    update();
}

void DrawingSurface::paintEvent(QPaintEvent *event)
{
    if (!m_hasPicture)
        return;
    const QRect area = event->rect().intersected(m_image.rect());
    if (area.isEmpty())
        return;
    QPainter painter(this);
    painter.drawImage(area.topLeft(), m_image, area);
}

namespace {

// The three buttons that draw; side buttons and the like do not.
bool drawingButton(Qt::MouseButton button)
{
    return button == Qt::LeftButton || button == Qt::RightButton || button == Qt::MiddleButton;
}

} // namespace

void DrawingSurface::mousePressEvent(QMouseEvent *event)
{
    if (drawingButton(event->button()))
        Q_EMIT mouseDown(event->button(), event->position().toPoint());
}

void DrawingSurface::mouseMoveEvent(QMouseEvent *event)
{
    Q_EMIT mouseMove(event->buttons(), event->position().toPoint());
}

void DrawingSurface::mouseReleaseEvent(QMouseEvent *event)
{
    if (drawingButton(event->button()))
        Q_EMIT mouseUp(event->button(), event->position().toPoint());
}
