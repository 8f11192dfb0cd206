#pragma once

#include "Console.h"
#include "Plan.h"

#include <QIODevice>

// The plan's output within its --max-size, written to `out`: as asked
// where that fits, else an animation at the shortest frame length that
// fits, a video at the lowest quality number (CRF) above the one asked
// that does; `chosen` (if any) is told the plan written. Returns how many
// lines were no number (each said once, unless the plan is a check's).
// Where nothing fits, throws a whole OutputError that says the smallest
// size reached and, when `advise`, what else would fit; throws
// OutputError and std::bad_alloc as a render does.
int encodeWithin(const Plan &plan, const PointList &list, QIODevice &out, Console &console, Plan *chosen = nullptr,
                 bool advise = true);

// The frame lengths an animation's budget may take, the shortest first:
// the one asked, then every longer multiple of 10 ms up to 100 ms.
QList<int> frameLengths(int asked);
