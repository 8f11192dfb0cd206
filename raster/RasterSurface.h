#pragma once

#include "Playback.h"

#include "GdiEllipse.h"

#include <QImage>
#include <QRect>

#include <optional>

// A surface that draws into an image by the rules of GDI on a bitmap: a
// black 1-pixel solid pen, a brush of the fill colour, Ellipse for dots
// and a framed Rectangle for the clear. It holds at most one image; the
// first drawing operation without one makes a white image of
// pictureSize() (or one of paper(), where a renderer marks what is never
// painted).
class RasterSurface : public Surface
{
public:
    virtual ~RasterSurface() = default;

    void setFillColour(TColor colour) override;
    void drawDot(std::int32_t x, std::int32_t y, std::int32_t r) override;
    void clear() override;
    void removePicture();

    bool hasPicture() const { return m_hasPicture; }
    const QImage &picture() const { return m_image; }
    TColor fillColour() const { return m_fill; }
    QRgb rgbOf(TColor colour) const;

protected:
    // The button face as it is now: the desktop's palette may change.
    virtual QRgb buttonFace() const = 0;
    // The size a new image takes.
    virtual QSize pictureSize() const = 0;
    // The image changed within `area` (or was made or removed).
    virtual void pictureChanged(const QRect &area) = 0;
    // What a new image is filled with.
    virtual QRgb paper() const { return 0xFFFFFFFF; }

private:
    void ensurePicture();

    QImage m_image;
    std::optional<GdiCircle> m_circle; // the last dot's rows, for the next of its size
    bool m_hasPicture = false;
    bool m_cleared = false; // nothing drawn since the last clear
    QRgb m_clearedWith = 0; // in this colour
    TColor m_fill = clWhite;
};

// A surface of a fixed size, for drawing without a window.
class ImageSurface : public RasterSurface
{
public:
    ImageSurface(QSize size, QRgb buttonFace, QRgb paper = 0xFFFFFFFF)
        : m_size(size), m_buttonFace(buttonFace | 0xFF000000), m_paper(paper | 0xFF000000)
    {
    }

    // What changed since the last call, within the image.
    QRect takeDamage() { return std::exchange(m_damage, QRect()); }

protected:
    QRgb buttonFace() const override { return m_buttonFace; }
    QSize pictureSize() const override { return m_size; }
    void pictureChanged(const QRect &area) override { m_damage |= area; }
    QRgb paper() const override { return m_paper; }

private:
    QSize m_size;
    QRgb m_buttonFace;
    QRgb m_paper;
    QRect m_damage;
};
