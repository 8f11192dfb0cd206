#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// GIF's LZW for 2-bit pixels. A pixel may leave the encoder a choice of
// two values (a pixel that stays as it was: its colour, or transparent);
// the encoder then takes a value that goes on with the string it is
// matching, so that such pixels cost almost nothing.
//
// When the table is full, a Clear code starts it anew, as giflib does.
class GifLzw
{
public:
    static constexpr int CodeSize = 2; // bits per pixel, as the header says

    enum class Choice {
        Value,          // the pixel's own value where both go on, and to start a string
        LookAhead,      // the one whose string goes on further after it; else the other
        LookAheadValue, // the same; else the pixel's own value
    };

    // The codes for `n` pixels, without GIF's block framing: pixel k is
    // values[k] or others[k] (the same value where it leaves no choice).
    void encode(const std::uint8_t *values, const std::uint8_t *others, std::size_t n, Choice choice,
                std::vector<std::uint8_t> &out);

private:
    static constexpr int Clear = 1 << CodeSize, End = Clear + 1;

    void reset();
    void emit(int code);
    // How many pixels from k on can follow `node` in the table, at most
    // LookAheadLimit; it may stop looking once it has found `enough`.
    int reach(int node, std::size_t k, int enough) const;
    // Whether the string through `byValue` goes on further from k than the
    // one through `byOther` (where both go as far: `toValue`).
    bool takeValue(int byValue, int byOther, std::size_t k, bool toValue) const;

    const std::uint8_t *m_values = nullptr, *m_others = nullptr;
    std::size_t m_n = 0;
    std::uint8_t *m_write = nullptr;
    std::vector<std::uint16_t> m_next = std::vector<std::uint16_t>(4096 * 4); // code x pixel -> code, 0: none
    std::vector<std::uint32_t> m_made; // the entries of m_next in use
    int m_free = End + 1;
    int m_width = CodeSize + 1;
    std::uint32_t m_bits = 0;
    int m_bitCount = 0;
};
