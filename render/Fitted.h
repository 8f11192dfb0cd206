#pragma once

#include "FrameSink.h"
#include "Options.h"

#include <memory>

// The picture enlarged into a frame (--fit), the margins of `paper`, so
// that a writer is handed frames of the frame's size at scale 1.
QImage fittedPicture(const QImage &picture, const Fit &fit, QRgb paper);
std::unique_ptr<FrameSink> fittedSink(std::unique_ptr<FrameSink> inner, const Fit &fit, QRgb paper);
