#pragma once

#include "FrameSink.h"
#include "Replay.h"
#include "Timeline.h"

#include <QIODevice>
#include <QString>

#include <cstdint>
#include <functional>

struct PageOptions
{
    QString title;          // the recording's file name
    std::int32_t positions = 0;
    std::int64_t from = 0;  // the moments the page shows: [from, last]
    std::int64_t last = 0;
    std::int64_t to = 0;    // its length is to - from ticks
    std::int64_t ticks = 0; // the whole, for moments given as a share
    double speedup = 1;
    int frameMs = MinFrameMs; // what the arrow keys step by
    PassLengths passes;     // where the pass starts are
    bool poster = false;    // open on the finished picture
    int plays = 0;          // 0: for ever
    std::int64_t holdEndMs = 0;
    QRgb background = 0xFFFFFFFF; // the surface before the first dot
};

// A page that replays the recording in a browser, self-contained: the
// replay steps here, and the page is told what each tick does (a dot of a
// given mask, a clear, a patch of pixels, nothing), with the masks drawn
// here; its script only paints that.
void writePage(QIODevice &out, const OutputOptions &output, const ReplaySettings &settings, Replay &replay,
               const PageOptions &page, const std::function<void(double)> &progress = {});
