#pragma once

#include "Console.h"
#include "Output.h"
#include "Plan.h"

#include "Replay.h"

#include <QIODevice>

// The output's folder, where a large temporary file is best kept (empty
// for standard output).
QByteArray outputFolder(const Plan &plan);

// How long the animation lasts, from its plan alone (frames that change
// nothing are merged, not dropped).
std::int64_t plannedMs(const Plan &plan);

// What the plan's writer is told.
OutputOptions writtenOptions(const Plan &plan);

// Plays the plan's replay once into `out`, as its format writes it
// (an animation's from where `from` has got to, a copy of the plan's
// replay no further than its first frame, where given); returns how
// many lines were no number (each said once, when `sayBadLines`).
// Throws OutputError and std::bad_alloc.
int encode(const Plan &plan, const PointList &list, QIODevice &out, Console &console, bool sayBadLines = true,
           const Replay *from = nullptr);
