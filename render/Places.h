#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

// Where people post a replay, and what each takes: the format that
// animates there, the bytes it accepts and any side, pixel, frame or
// length limit. Every row's source is beside it in Places.cpp.
struct Place
{
    const char *id;          // as --for takes it
    const char *displayName; // as the share window lists it
    const char *format;      // a name formatNamed() knows
    std::int64_t budget = 0; // bytes at most; 0: no limit
    const char *budgetAs = nullptr; // the budget as the place says it ("10 MiB")
    int largestSide = 0;           // pixels a side at most; 0: none
    std::int64_t largestArea = 0;  // pixels a frame at most; 0: none
    std::int64_t longestMs = 0;    // the length at most; 0: none
};

// Every place, in the order --for list and the share window give them.
const Place *placesBegin();
const Place *placesEnd();

// The place of that id, or null.
const Place *placeNamed(const QString &id);

// --for list: one line a place, its id, its format and its budget in
// bytes (0 for none).
QString placeListing();

// The file name a place's output takes when -o names a folder or
// nothing: RECORDING-SITE.EXT, RECORDING the recording's name without its
// extension ("recording" for standard input).
QString placeFileName(const QString &input, const Place &place, const QString &extension);

// Why a --max-size is refused for the place (over its budget), or empty.
QString placeRefusal(const Place &place, std::int64_t maxSize);
