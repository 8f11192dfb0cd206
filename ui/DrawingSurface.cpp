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
    : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void DrawingSurface::pictureChanged(const QRect &area)
{
    if (area.isEmpty())
        update(); // made or removed: all of it
    else
        repaint(area); // at once: a tick or a move changes one dot, and waiting costs another wake-up
}

void DrawingSurface::paintEvent(QPaintEvent *event)
{
    // The surface paints all it covers, so the window beneath is not
    // painted first: the image, and the window's background beside it.
    QPainter painter(this);
    const QRect shown = hasPicture() ? event->rect().intersected(picture().rect()) : QRect();
    if (!shown.isEmpty())
        painter.drawImage(shown.topLeft(), picture(), shown);
    if (shown != event->rect()) {
        const QRegion beside = QRegion(event->rect()) - shown;
        for (const QRect &r : beside)
            painter.fillRect(r, palette().color(QPalette::Button));
    }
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
