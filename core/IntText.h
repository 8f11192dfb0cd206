#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>

// 32-bit arithmetic that wraps instead of overflowing into undefined
// behaviour: positions and settings come from hand-editable files and
// typed entries, so any value may meet any other, and the result must be
// the same on every build.
constexpr std::int32_t wrapAdd(std::int32_t a, std::int32_t b)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

constexpr std::int32_t wrapSub(std::int32_t a, std::int32_t b)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

// "%d" form: optional minus, digits, nothing else.
QByteArray intToStr(std::int32_t value);

// Text-to-integer with blanks, sign and "$", "x", "0x" hexadecimal forms.
// Throws ConvertError "'<s>' is not a valid integer value".
std::int32_t strToInt(QByteArrayView s);
