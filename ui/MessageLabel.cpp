/*
 * Measuring and painting share one routine, so the height reported for a width is the height the
 * drawn text takes at that width. The label is swapped into an already built box, whose grid then
 * asks it for its sizes. No layout is kept between calls; each one starts afresh from the current
 * text and font.
 */
#include "MessageLabel.h"

#include <QGridLayout>
#include <QMessageBox>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace {

// As wide as a message box lets its text grow before it wraps.
constexpr int WidestLine = 500;

} // namespace

MessageLabel::MessageLabel(const QString &text, QWidget *parent) : QLabel(text, parent)
{
    setTextFormat(Qt::PlainText);
}

void MessageLabel::replaceIn(QMessageBox &box)
{
    auto *grid = qobject_cast<QGridLayout *>(box.layout());
    if (!grid)
        return; // a box laid out otherwise keeps its own label
    for (QLabel *own : box.findChildren<QLabel *>()) {
        const int index = grid->indexOf(own);
        // Skips labels outside the grid or with other text; a second call finds nothing to
        // replace.
        if (index < 0 || own->text() != box.text() || qobject_cast<MessageLabel *>(own))
            continue;
        int row = 0, column = 0, rows = 0, columns = 0;
        grid->getItemPosition(index, &row, &column, &rows, &columns);
        grid->removeWidget(own);
        // Hidden rather than deleted, since the box still owns and refers to it.
        own->hide();
        grid->addWidget(new MessageLabel(box.text(), &box), row, column, rows, columns);
        return;
    }
}

int MessageLabel::layOut(int width, QPainter *painter) const
{
    QTextOption option(Qt::AlignLeft);
    option.setTextDirection(Qt::LeftToRight);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    QTextLayout layout(text(), font());
    layout.setTextOption(option);
    layout.beginLayout();
    qreal y = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    if (painter)
        layout.draw(painter, contentsRect().topLeft());
    // Rounded up so the last line fits: 33.2 gives 34.
    return int(std::ceil(y));
}

QSize MessageLabel::sizeHint() const
{
    // The spare pixel absorbs rounding of the advance, which could otherwise force a wrap: 120
    // gives 121, 800 gives 500.
    const int width = std::min(WidestLine, fontMetrics().horizontalAdvance(text()) + 1);
    return {width, layOut(width)};
}

QSize MessageLabel::minimumSizeHint() const
{
    return sizeHint();
}

int MessageLabel::heightForWidth(int width) const
{
    return layOut(width);
}

void MessageLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    layOut(contentsRect().width(), &painter);
}
