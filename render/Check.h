#pragma once

#include "Console.h"
#include "Plan.h"

#include <cstdint>
#include <optional>

// The bytes the plan's output takes, encoded and counted, nothing kept;
// bad lines are not said. Throws OutputError and std::bad_alloc.
std::int64_t encodedBytes(const Plan &plan, const PointList &list, Console &console);

// The same of a piece of its animation, as encodePiece() makes it.
std::int64_t pieceBytes(const Plan &plan, const Replay &from, Console &console);

// The same written as `format` instead; empty where that format cannot
// take the plan's frame.
std::optional<std::int64_t> encodedBytesAs(const Plan &plan, const Format &format, const PointList &list,
                                           Console &console);

// Prints the description --check gives (the recording, its passes, the
// animation, the bytes of each format --check measures); returns how many
// lines were no number.
int check(const PointList &list, const Plan &plan, Console &console);
