#pragma once

#include "FrameSink.h"
#include "Replay.h"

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
    std::int64_t ticks = 0; // the whole, for moments given as a share
    double speedup = 1;
    bool poster = false;    // open on the finished picture
    bool loop = true;
};

// A page that replays the recording in a browser, self-contained: the
// replay steps here, and the page is told what each tick does (a dot of a
// given mask, a clear, a patch of pixels, nothing), with the masks drawn
// here; its script only paints that.
void writePage(QIODevice &out, const OutputOptions &output, const ReplaySettings &settings, Replay &replay,
               const PageOptions &page, const std::function<void(double)> &progress = {});
