#include "GifLzw.h"

#include <algorithm>

namespace {

// Far enough to tell two strings apart, not so far that it costs.
constexpr int LookAheadLimit = 8;

} // namespace

void GifLzw::reset()
{
    // Only the entries made since the last reset: a frame of a dot makes
    // a few hundred of the table's sixteen thousand.
    for (std::uint32_t slot : m_made)
        m_next[slot] = 0;
    m_made.clear();
    m_free = End + 1;
    m_width = CodeSize + 1;
}

inline void GifLzw::emit(int code)
{
    // Locals: each byte written could otherwise alias every member.
    std::uint32_t bits = m_bits | std::uint32_t(code) << m_bitCount;
    int count = m_bitCount + m_width;
    std::uint8_t *write = m_write;
    for (; count >= 8; count -= 8, bits >>= 8)
        *write++ = std::uint8_t(bits);
    m_bits = bits;
    m_bitCount = count;
    m_write = write;
    // The decoder widens its codes once the table has filled this width.
    if (m_free >= (1 << m_width) && m_width < 12)
        ++m_width;
}

int GifLzw::reach(int node, std::size_t k, int enough) const
{
    // Depth first, the pixel's own value before its other one wherever a
    // pixel leaves a choice; it stops once a string goes on for `enough`
    // pixels.
    struct Step {
        int node, depth;
    } pending[LookAheadLimit + 1];
    int top = 0, best = 0, depth = 0;
    for (;;) {
        // Down one string while it goes on, keeping the other way for later.
        for (;;) {
            best = std::max(best, depth);
            if (best >= enough)
                return best;
            const std::size_t p = k + std::size_t(depth);
            if (p >= m_n)
                break;
            const std::size_t at = std::size_t(node) * 4;
            const int byValue = m_next[at + m_values[p]], byOther = m_next[at + m_others[p]];
            if ((byValue | byOther) == 0)
                break;
            ++depth;
            if (byValue != 0 && byOther != 0 && byValue != byOther)
                pending[top++] = {byOther, depth};
            node = byValue != 0 ? byValue : byOther;
        }
        if (top == 0)
            return best;
        --top;
        node = pending[top].node;
        depth = pending[top].depth;
    }
}

bool GifLzw::takeValue(int byValue, int byOther, std::size_t k, bool toValue) const
{
    // Only as far as it takes to tell which goes on further: the other
    // value's string first, then the value's only as far as it must to
    // beat it.
    const int other = reach(byOther, k, LookAheadLimit);
    if (toValue)
        return reach(byValue, k, other) >= other;
    return other < LookAheadLimit && reach(byValue, k, other + 1) > other;
}

void GifLzw::encode(const std::uint8_t *values, const std::uint8_t *others, std::size_t n, Choice choice,
                    std::vector<std::uint8_t> &out)
{
    m_values = values;
    m_others = others;
    m_n = n;
    // Room for the most codes n pixels can take, each of at most 12 bits,
    // and the Clear codes among them: no check per byte.
    out.resize(n * 2 + 16);
    m_write = out.data();
    m_bits = 0;
    m_bitCount = 0;
    reset();
    emit(Clear);
    const bool look = choice != Choice::Value;
    const bool toValue = choice == Choice::LookAheadValue; // where the strings go on as far
    // The value a string starts with, where the pixel leaves a choice.
    const auto start = [&](std::size_t k) -> int {
        const std::uint8_t v = values[k], o = others[k];
        if (v == o || !look)
            return v;
        return takeValue(v, o, k + 1, toValue) ? v : o;
    };
    // A local: bytes written out could alias the member's pointer.
    std::uint16_t *const next = m_next.data();
    int current = n > 0 ? start(0) : -1;
    for (std::size_t k = 1; k < n; ++k) {
        const std::size_t at = std::size_t(current) * 4;
        // Where the pixel leaves no choice, both are the same.
        const int byValue = next[at + values[k]], byOther = next[at + others[k]];
        if (byValue != 0 && byOther != 0) {
            current = byValue == byOther || !look || takeValue(byValue, byOther, k + 1, toValue) ? byValue : byOther;
            continue;
        }
        if ((byValue | byOther) != 0) {
            current = byValue | byOther;
            continue;
        }
        const int taken = start(k);
        emit(current);
        if (m_free >= 4095) {
            emit(Clear);
            reset();
        } else {
            next[at + std::size_t(taken)] = std::uint16_t(m_free++);
            m_made.push_back(std::uint32_t(at + std::size_t(taken)));
        }
        current = taken;
    }
    if (current >= 0)
        emit(current);
    emit(End);
    if (m_bitCount > 0)
        *m_write++ = std::uint8_t(m_bits);
    out.resize(std::size_t(m_write - out.data()));
}
