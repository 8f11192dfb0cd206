#pragma once

#include "FrameSink.h"
#include "Options.h"

#include <memory>

// The largest whole enlargement of `picture` within `frame` (--fit),
// centred; a picture larger than the frame made smaller to fit, whole
// (Shrink.h). A format that wants even sides gets a frame of even sides.
Parsed<FrameGeometry> fitInto(QSize frame, QSize picture, const Format &format);

// What is said of a picture made smaller: by how much.
QString shrinkNotice(const FrameGeometry &fit);

// The picture enlarged into a fitted frame, the margins of `paper`, so
// that a writer is handed frames of the frame's size at scale 1.
QImage fittedPicture(const QImage &picture, const FrameGeometry &fit, QRgb paper);
std::unique_ptr<FrameSink> fittedSink(std::unique_ptr<FrameSink> inner, const FrameGeometry &fit, QRgb paper);
