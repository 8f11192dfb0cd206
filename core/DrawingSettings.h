#pragma once

#include <QByteArrayView>

#include <cstdint>

inline constexpr std::int32_t DefaultSpeed = 2;
inline constexpr std::int32_t DefaultDotSize = 7;

// The rules by which a typed entry becomes a setting. Both throw
// ConvertError for a text that is not an integer, so the caller's value
// stays as it was.

// Lines per playback step: a positive entry rounded down to even; zero or
// negative entries fall back to the default before rounding.
std::int32_t speedFromEntry(QByteArrayView text);

// Dot radius in pixels, taken as it is, zero and negative included.
std::int32_t dotSizeFromEntry(QByteArrayView text);
