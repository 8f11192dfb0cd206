#pragma once

#include "Console.h"
#include "Output.h"
#include "Plan.h"

#include <QIODevice>

// The output's folder, where a large temporary file is best kept (empty
// for standard output).
QByteArray outputFolder(const Plan &plan);

// What the plan's writer is told.
OutputOptions writtenOptions(const Plan &plan);

// Plays the plan's replay once into `out`, as its format writes it;
// returns how many lines were no number (each said once, when
// `sayBadLines`). Throws OutputError and std::bad_alloc.
int encode(const Plan &plan, const PointList &list, QIODevice &out, Console &console, bool sayBadLines = true);
