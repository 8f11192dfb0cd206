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

// Plays the plan's replay once into `out`, as its format writes it;
// returns how many lines were no number (each said once, when
// `sayBadLines`). Throws OutputError and std::bad_alloc.
int encode(const Plan &plan, const PointList &list, QIODevice &out, Console &console, bool sayBadLines = true);

// A piece of the plan's animation, [frames.from, frames.to) with nothing
// held, played on from `from` (a copy of its replay at frames.from): its
// frames over the picture there, which is shown first as one pixel (an
// APNG's default image too), alike at every frame length. What a frame
// length does to the bytes. Throws as encode() does.
void encodePiece(const Plan &plan, const Replay &from, QIODevice &out, Console &console);
