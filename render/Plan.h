#pragma once

#include "Options.h"
#include "PointList.h"

#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

// What is to be made of one recording: each fact once.
struct Plan
{
    std::shared_ptr<const Options> asked; // what it was planned from
    const Format *format = nullptr;
    bool checking = false;
    QString input, output;   // "-" for the standard streams
    ReplaySettings settings; // with the paper that marks what is never painted
    FrameGeometry frame;     // what is written, decided here for every writer
    PassLengths passes;
    FrameOptions frames;
    std::int64_t holdEndMs = 0;
    std::int64_t total = 0;         // the ticks played in all
    std::optional<std::int64_t> at; // the still's moment
    int plays = 0;                  // 0: for ever
    double quality = -1;            // video: the encoder's CRF (--max-size may raise it)
    QRgb background = 0xFFFFFFFF;   // what the paper is written as; alpha 0 is transparent
    std::optional<std::int64_t> maxSize;
    const Place *place = nullptr; // --for
};

// No I/O either; what is worth saying but no error goes to `notices`.
Parsed<Plan> planFor(const Options &options, const PointList &list, QStringList &notices);

// The frame `format` writes a picture of `canvas` in: enlarged `scale`
// times, or into the frame `fit`.
Parsed<FrameGeometry> frameFor(const Format &format, QSize canvas, int scale, const std::optional<QSize> &fit);

// The same plan written as another format (what --check measures, what
// --max-size suggests); empty where that format cannot take the frame.
std::optional<Plan> planAs(const Plan &plan, const Format &format);

// The plan a command line changed by `change` makes (what --max-size
// suggests), at the same frame length and quality.
Parsed<Plan> replanned(const Plan &plan, const PointList &list, const std::function<void(Options &)> &change);
