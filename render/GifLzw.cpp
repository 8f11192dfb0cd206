#include "GifLzw.h"

#include <algorithm>

void GifLzw::reset()
{
    std::fill(m_next.begin(), m_next.end(), 0);
    m_free = End + 1;
    m_width = CodeSize + 1;
}

void GifLzw::begin(std::vector<std::uint8_t> &out)
{
    m_out = &out;
    m_bits = 0;
    m_bitCount = 0;
    m_current = -1;
    reset();
    emit(Clear);
}

void GifLzw::emit(int code)
{
    m_bits |= std::uint32_t(code) << m_bitCount;
    m_bitCount += m_width;
    while (m_bitCount >= 8) {
        m_out->push_back(std::uint8_t(m_bits));
        m_bits >>= 8;
        m_bitCount -= 8;
    }
    // The decoder widens its codes once the table has filled this width.
    if (m_free >= (1 << m_width) && m_width < 12)
        ++m_width;
}

void GifLzw::end()
{
    if (m_current >= 0)
        emit(m_current);
    emit(End);
    if (m_bitCount > 0)
        m_out->push_back(std::uint8_t(m_bits));
    m_bitCount = 0;
    m_bits = 0;
}
