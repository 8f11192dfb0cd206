#pragma once

#include "Playback.h"

#include <QImage>
#include <QWidget>

// The drawing surface: holds at most one image, shown unscaled at its
// top-left corner over the window's background. Drawing goes into the
// image first; only the damaged rectangle is then repainted.
class DrawingSurface : public QWidget, public Surface
{
    Q_OBJECT

public:
    explicit DrawingSurface(QWidget *parent = nullptr);

    void SetFillColour(TColor colour) override;
    void DrawDot(std::int32_t x, std::int32_t y, std::int32_t r) override;
    void Clear() override;
    void RemovePicture();

    bool HasPicture() const { return m_hasPicture; }
    const QImage &Picture() const { return m_image; }
    TColor FillColour() const { return m_fill; }

    QRgb rgbOf(TColor colour) const;

Q_SIGNALS:
    void mouseDown(Qt::MouseButton button, QPoint pos);
    void mouseMove(Qt::MouseButtons buttons, QPoint pos);
    void mouseUp(Qt::MouseButton button, QPoint pos);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void ensurePicture();

    QImage m_image;
    bool m_hasPicture = false;
    TColor m_fill = clWhite;
};
