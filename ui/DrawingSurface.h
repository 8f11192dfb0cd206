#pragma once

#include "RasterSurface.h"

#include <QWidget>

// The drawing surface: a widget over a raster surface, showing its image
// unscaled at the top-left corner over the window's background. Drawing
// goes into the image first; only the damaged rectangle is then repainted.
class DrawingSurface : public QWidget, public RasterSurface
{
    Q_OBJECT

public:
    explicit DrawingSurface(QWidget *parent = nullptr);

Q_SIGNALS:
    void mouseDown(Qt::MouseButton button, QPoint pos);
    void mouseMove(Qt::MouseButtons buttons, QPoint pos);
    void mouseUp(Qt::MouseButton button, QPoint pos);

protected:
    QRgb buttonFace() const override { return palette().color(QPalette::Button).rgb(); }
    QSize pictureSize() const override { return size(); }
    void pictureChanged(const QRect &area) override;

    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
};
