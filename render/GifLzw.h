#pragma once

#include <cstdint>
#include <vector>

// GIF's LZW for 2-bit pixels. A pixel may leave the encoder a choice of
// two values (a pixel that stays as it was: its colour, or transparent);
// the encoder takes whichever goes on with the string it is matching, so
// that such pixels cost almost nothing.
class GifLzw
{
public:
    static constexpr int CodeSize = 2; // bits per pixel, as the header says

    // Starts an image; the data go to `out`, without GIF's block framing.
    void begin(std::vector<std::uint8_t> &out);
    // One pixel: `value`, or when `either` is set, `value` or `other`,
    // tried in that order.
    void add(std::uint8_t value, bool either = false, std::uint8_t other = 0)
    {
        if (m_current < 0) {
            m_current = value;
            return;
        }
        const auto at = std::size_t(m_current) * 4;
        if (m_next[at + value] != 0) {
            m_current = m_next[at + value];
            return;
        }
        if (either && m_next[at + other] != 0) {
            m_current = m_next[at + other];
            return;
        }
        const std::uint8_t taken = value;
        emit(m_current);
        if (m_free >= 4095) {
            emit(Clear);
            reset();
        } else {
            m_next[at + taken] = std::uint16_t(m_free++);
        }
        m_current = taken;
    }
    void end();

private:
    static constexpr int Clear = 1 << CodeSize, End = Clear + 1;

    void reset();
    void emit(int code);

    std::vector<std::uint8_t> *m_out = nullptr;
    std::vector<std::uint16_t> m_next = std::vector<std::uint16_t>(4096 * 4); // code x pixel -> code, 0: none
    int m_free = End + 1;
    int m_width = CodeSize + 1;
    int m_current = -1;
    std::uint32_t m_bits = 0;
    int m_bitCount = 0;
};
