#include "Preview.h"

#include <QAccessibleWidget>
#include <QPainter>

namespace {

// A screen reader hears the preview as a picture, by its name.
QAccessibleInterface *previewRole(const QString &, QObject *object)
{
    if (auto *view = qobject_cast<PreviewView *>(object))
        return new QAccessibleWidget(view, QAccessible::Graphic);
    return nullptr;
}

} // namespace

PreviewView::PreviewView(QWidget *parent) : QWidget(parent)
{
    static const bool installed = [] {
        QAccessible::installFactory(previewRole);
        return true;
    }();
    Q_UNUSED(installed);
    setMinimumSize(160, 120);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void PreviewView::setPicture(const QImage &picture)
{
    m_picture = picture;
    update();
}

QRect PreviewView::pictureRect() const
{
    if (m_picture.isNull())
        return {};
    // Whole steps down keep every pixel of a step the same size.
    int step = 1;
    while (m_picture.width() / step > width() || m_picture.height() / step > height())
        ++step;
    const QSize shown(std::max(1, m_picture.width() / step), std::max(1, m_picture.height() / step));
    return QRect(QPoint((width() - shown.width()) / 2, (height() - shown.height()) / 2), shown);
}

void PreviewView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().window());
    const QRect at = pictureRect();
    if (at.isEmpty())
        return;
    if (m_picture.hasAlphaChannel()) {
        const int cell = 8;
        for (int y = at.top(); y <= at.bottom(); y += cell)
            for (int x = at.left(); x <= at.right(); x += cell)
                painter.fillRect(QRect(x, y, cell, cell).intersected(at),
                                 ((x - at.left()) / cell + (y - at.top()) / cell) % 2 ? QColor(0xCC, 0xCC, 0xCC)
                                                                                      : QColor(0xFF, 0xFF, 0xFF));
    }
    painter.drawImage(at, m_picture);
}
