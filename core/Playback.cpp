#include "Playback.h"

#include "IntText.h"
#include "PointList.h"

DotBox dotBox(std::int32_t x, std::int32_t y, std::int32_t r)
{
    return {wrapSub(x, r), wrapSub(y, r), wrapAdd(x, r), wrapAdd(y, r)};
}

bool playbackTick(std::int32_t &playIndex, const TickInput &in, Surface &surface)
{
    playIndex = wrapAdd(playIndex, in.speed);
    const std::int32_t count = in.list.Count();
    // Leaves room for one more step beyond the dot about to be drawn. An
    // index that wrapped below zero (a huge speed) ends the pass as well,
    // or no pass would ever end again.
    if (wrapSub(wrapSub(count, in.speed), 2) < playIndex || playIndex < 0) {
        playIndex = in.speed;
        if (in.clearAtPassEnd)
            surface.clear();
        return true;
    }
    surface.setFillColour(in.colour);
    const std::int32_t x = strToInt(in.list.Line(playIndex));
    const std::int32_t y = strToInt(in.list.Line(wrapAdd(playIndex, 1)));
    surface.drawDot(x, y, in.dotSize);
    return false;
}
