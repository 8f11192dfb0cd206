#pragma once

#include "Output.h"

#include <QImage>
#include <QList>
#include <QRect>

#include <cstdint>
#include <vector>

// Indexes of the palette's colours, looked up by a short linear search:
// there are at most four, and runs of one colour are the rule.
class PaletteIndex
{
public:
    explicit PaletteIndex(const QList<QRgb> &palette) : m_palette(palette) {}
    std::uint8_t operator()(QRgb pixel)
    {
        pixel |= 0xFF000000;
        if (pixel == m_lastPixel)
            return m_lastIndex;
        for (qsizetype i = 0; i < m_palette.size(); ++i)
            if (m_palette[i] == pixel) {
                m_lastPixel = pixel;
                m_lastIndex = std::uint8_t(i);
                return m_lastIndex;
            }
        writeFailed("a colour outside the palette");
    }

private:
    QList<QRgb> m_palette;
    QRgb m_lastPixel = 0;
    std::uint8_t m_lastIndex = 0;
};

// An area of the picture in output pixels, each pixel a scale x scale block.
inline QRect scaledRect(const QRect &area, int scale)
{
    return {area.left() * scale, area.top() * scale, area.width() * scale, area.height() * scale};
}

// The rows of an area of the picture, each pixel made a scale x scale
// block: `row(y)` is output row y of the scaled area, width() pixels.
class ScaledArea
{
public:
    ScaledArea(const QImage &image, const QRect &area, int scale)
        : m_image(image), m_area(area), m_scale(scale), m_row(std::size_t(area.width()) * std::size_t(scale))
    {
    }

    int width() const { return m_area.width() * m_scale; }
    int height() const { return m_area.height() * m_scale; }
    QRect scaledRect() const { return ::scaledRect(m_area, m_scale); }

    const QRgb *row(int y)
    {
        const int source = m_area.top() + y / m_scale;
        const auto *line = reinterpret_cast<const QRgb *>(m_image.constScanLine(source)) + m_area.left();
        if (m_scale == 1)
            return line;
        if (source != m_rowOf) {
            QRgb *out = m_row.data();
            for (int x = 0; x < m_area.width(); ++x, out += m_scale)
                std::fill_n(out, m_scale, line[x]);
            m_rowOf = source;
        }
        return m_row.data();
    }

private:
    const QImage &m_image;
    QRect m_area;
    int m_scale;
    std::vector<QRgb> m_row;
    int m_rowOf = -1;
};
