#pragma once

#include <QImage>
#include <QList>
#include <QRect>
#include <QSize>

// A picture made smaller by area averaging that keeps its colours: each
// pixel of the result covers a box of the picture (fractions of pixels at
// its edges counted by the share they cover) and takes the colour that
// covers the most of it. A dot's colour comes before the `grounds` (the
// paper, the clear's face) wherever it covers any of the box, so that no
// dot is lost, however small; and no colour is made that the picture does
// not have, so the palette still holds. Ties go to the lower ARGB value.

// The whole picture made `size` (each side at most the picture's).
QImage shrunkPicture(const QImage &picture, QSize size, const QList<QRgb> &grounds);

// Only the pixels of `area` of the result (its own coordinates), painted
// into `target` at `offset`.
void shrinkArea(const QImage &picture, QSize size, const QList<QRgb> &grounds, const QRect &area, QImage &target,
                QPoint offset);

// The pixels of the result that a change within `area` of the picture
// reaches.
QRect shrunkArea(const QRect &area, QSize picture, QSize size);
