#include "Playback.h"

#include "Failure.h"
#include "IntText.h"
#include "PointList.h"

DotBox dotBox(std::int32_t x, std::int32_t y, std::int32_t r)
{
    return {wrapSub(x, r), wrapSub(y, r), wrapAdd(x, r), wrapAdd(y, r)};
}

namespace {

std::int32_t valueOfLine(const PointList &list, std::int32_t line)
{
    try {
        return strToInt(list.Line(line));
    } catch (ConvertError &e) {
        e.setLine(line);
        throw;
    }
}

} // namespace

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
    const std::int32_t x = valueOfLine(in.list, playIndex);
    const std::int32_t y = valueOfLine(in.list, wrapAdd(playIndex, 1));
    surface.drawDot(x, y, in.dotSize);
    return false;
}
