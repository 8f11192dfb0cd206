#pragma once

#include <cstdint>

// A colour as the program stores it: either a plain RGB value or the
// system's button-face colour, which only the window can resolve.
struct TColor
{
    std::uint32_t rgb = 0; // 0xRRGGBB
    bool buttonFace = false;

    static constexpr TColor fromRgb(std::uint32_t value) { return {value & 0xFFFFFFu, false}; }

    friend constexpr bool operator==(const TColor &, const TColor &) = default;
};

inline constexpr TColor clBlack = TColor::fromRgb(0x000000);
inline constexpr TColor clWhite = TColor::fromRgb(0xFFFFFF);
inline constexpr TColor clBlue = TColor::fromRgb(0x0000FF);
inline constexpr TColor clBtnFace = {0, true};
