#pragma once

#include "Console.h"
#include "Plan.h"

#include <QIODevice>

// The plan's output within its --max-size, written to `out`: an
// animation at the shortest frame length that fits, a video at a bit
// rate that fits. Returns how many lines were no number (each said once).
// Where nothing fits, throws a whole OutputError that says the smallest
// size reached and what else would fit; throws OutputError and
// std::bad_alloc as a render does.
int encodeWithin(const Plan &plan, const PointList &list, QIODevice &out, Console &console);
