#include "DrawingSurface.h"

#include <QMouseEvent>
#include <QPainter>

namespace {

// The three buttons that draw; side buttons and the like do not.
bool drawingButton(Qt::MouseButton button)
{
    return button == Qt::LeftButton || button == Qt::RightButton || button == Qt::MiddleButton;
}

} // namespace

DrawingSurface::DrawingSurface(QWidget *parent)
    : QWidget(parent), RasterSurface(palette().color(QPalette::Button).rgb())
{
    setFocusPolicy(Qt::NoFocus);
}

void DrawingSurface::PictureChanged(const QRect &area)
{
    if (area.isEmpty())
        update(); // made or removed: all of it
    else
        update(area);
}

void DrawingSurface::paintEvent(QPaintEvent *event)
{
    if (!HasPicture())
        return;
    const QRect area = event->rect().intersected(Picture().rect());
    if (area.isEmpty())
        return;
    QPainter painter(this);
    painter.drawImage(area.topLeft(), Picture(), area);
}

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
