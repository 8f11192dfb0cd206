#pragma once

#include "TColor.h"

#include <cstdint>

class PointList;

// What playback draws on. The window's drawing surface implements it.
class Surface
{
public:
    virtual ~Surface() = default;
    virtual void setFillColour(TColor colour) = 0;
    // Ellipse in the box (x - r, y - r) to (x + r, y + r), right and bottom
    // edges excluded, in the current fill colour.
    virtual void drawDot(std::int32_t x, std::int32_t y, std::int32_t r) = 0;
    // Fill colour button face, then a framed rectangle over the whole image.
    virtual void clear() = 0;
};

struct DotBox
{
    std::int32_t left, top, right, bottom;
};

// The dot's bounding box in wrapping 32-bit arithmetic.
DotBox dotBox(std::int32_t x, std::int32_t y, std::int32_t r);

// Everything one tick reads; taken fresh on every tick.
struct TickInput
{
    const PointList &list;
    std::int32_t speed;
    std::int32_t dotSize;
    TColor colour;
    bool clearAtPassEnd;
};

// Playback from the start of a recording.
inline void startPlayback(std::int32_t &playIndex)
{
    playIndex = 0;
}

// One playback step: advance by speed, then either end the pass (index back
// to speed, optional clear) or draw the dot whose X line is at the index.
// A line that is no integer throws ConvertError, naming the line, after
// the index has moved and the fill colour has been set. True when the
// tick ended a pass.
bool playbackTick(std::int32_t &playIndex, const TickInput &in, Surface &surface);
