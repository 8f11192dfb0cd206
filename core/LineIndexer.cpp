#include "LineIndexer.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

// SSE2 is the x86-64 baseline; elsewhere (and in the tests' second build)
// the plain code below does the same with the C library's memchr.
#if defined(__SSE2__) && !defined(RISUEM_PLAIN_SCAN)
#define RISUEM_SSE2_SCAN 1
#include <emmintrin.h>
#endif

const char *skipLines(const char *p, const char *end, int lines)
{
#if defined(RISUEM_SSE2_SCAN)
    // Lines are short: clearing one bit per break costs less here than a
    // count, which the baseline processor would do in a library call.
    const __m128i vlf = _mm_set1_epi8('\n');
    while (lines > 0 && end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        for (auto lf = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, vlf))); lf != 0; lf &= lf - 1)
            if (--lines == 0)
                return p + std::countr_zero(lf) + 1;
        p += 16;
    }
#endif
    for (; lines > 0; --lines)
        p = static_cast<const char *>(std::memchr(p, '\n', static_cast<std::size_t>(end - p))) + 1;
    return p;
}

LineIndexer::LineIndexer(std::vector<std::uint32_t> &starts) : m_starts(starts)
{
    m_starts.clear();
    m_starts.push_back(0); // line 0, if there is one
}

#if defined(RISUEM_SSE2_SCAN)

namespace {

// Where the LFs lie in 64 bytes, one bit per byte.
std::uint64_t lfMask(const char *p)
{
    std::uint64_t mask = 0;
    for (int k = 0; k < 4; ++k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * k));
        const auto bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))));
        mask |= std::uint64_t(bits) << (16 * k);
    }
    return mask;
}

// Whether 64 bytes are in normal form, given whether the byte before them
// is a CR; counts their LFs and says whether the last byte is a CR. All in
// the vector unit: each LF must sit where the byte before it is a CR, and
// no byte may be zero. The LFs are counted there too, as the baseline
// processor has no popcount instruction.
bool checkBlock(const char *p, bool &pendingCr, int &lfCount)
{
    __m128i carry = _mm_cvtsi32_si128(pendingCr ? 0xFF : 0);
    __m128i wrong = _mm_setzero_si128(), lowest = _mm_set1_epi8(-1), ones = _mm_setzero_si128();
    for (int k = 0; k < 4; ++k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * k));
        const __m128i lf = _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'));
        const __m128i cr = _mm_cmpeq_epi8(v, _mm_set1_epi8('\r'));
        wrong = _mm_or_si128(wrong, _mm_xor_si128(lf, _mm_or_si128(_mm_slli_si128(cr, 1), carry)));
        carry = _mm_srli_si128(cr, 15);
        lowest = _mm_min_epu8(lowest, v);
        ones = _mm_sub_epi8(ones, lf);
    }
    if (_mm_movemask_epi8(_mm_or_si128(wrong, _mm_cmpeq_epi8(lowest, _mm_setzero_si128()))) != 0)
        return false;
    pendingCr = _mm_cvtsi128_si32(carry) != 0;
    const __m128i sums = _mm_sad_epu8(ones, _mm_setzero_si128());
    lfCount = _mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_srli_si128(sums, 8));
    return true;
}

} // namespace

bool LineIndexer::scanBlocks(const char *text, qsizetype &at, qsizetype end)
{
    for (; at + 64 <= end; at += 64) {
        int found = 0;
        if (!checkBlock(text + at, m_pendingCr, found))
            return false;
        if (int(m_breaks % IndexStride) + found < IndexStride) {
            m_breaks += found;
            continue;
        }
        for (std::uint64_t bits = lfMask(text + at); bits != 0; bits &= bits - 1)
            noteBreak(at + std::countr_zero(bits));
    }
    return true;
}

#else

bool LineIndexer::scanBlocks(const char *text, qsizetype &at, qsizetype end)
{
    // Every LF must follow a CR. Then as many CRs as LFs (counting a CR
    // that waits from before, and not one left waiting at the end) means
    // that no CR stands alone.
    const char *const first = text + at;
    const char *stop = text + end;
    if (const void *nul = std::memchr(first, '\0', static_cast<std::size_t>(stop - first)))
        stop = static_cast<const char *>(nul); // normal up to there at best
    const std::int64_t breaksBefore = m_breaks;
    const std::size_t startsBefore = m_starts.size();
    std::int64_t lfs = 0;
    bool ok = true;
    for (const char *p = first; ok;) {
        const auto *lf = static_cast<const char *>(std::memchr(p, '\n', static_cast<std::size_t>(stop - p)));
        if (!lf)
            break;
        ok = lf == first ? m_pendingCr : lf[-1] == '\r';
        noteBreak(lf - text);
        ++lfs;
        p = lf + 1;
    }
    const bool trailingCr = stop > first && stop[-1] == '\r';
    const std::int64_t crs = std::count(first, stop, '\r');
    if (!ok || stop != text + end || crs + (m_pendingCr ? 1 : 0) - (trailingCr ? 1 : 0) != lfs) {
        m_breaks = breaksBefore;
        m_starts.resize(startsBefore);
        return false;
    }
    if (stop > first)
        m_pendingCr = trailingCr;
    at = end;
    return true;
}

#endif

bool LineIndexer::scanBytes(const char *text, qsizetype at, qsizetype end)
{
    for (; at < end; ++at) {
        const char c = text[at];
        if (c == '\0' || m_pendingCr != (c == '\n'))
            return false;
        m_pendingCr = c == '\r';
        if (c == '\n')
            noteBreak(at);
    }
    return true;
}

std::int32_t LineIndexer::finish(const char *text, qsizetype size)
{
    if (size == 0) {
        m_starts.clear();
        return 0;
    }
    const std::int64_t lines = m_breaks + (text[size - 1] != '\n' ? 1 : 0);
    if (lines > std::numeric_limits<std::int32_t>::max())
        return -1;
    const auto count = static_cast<std::int32_t>(lines);
    // A final break starts no counted line: drop its entry so that Add
    // goes on from the right place.
    m_starts.resize(static_cast<std::size_t>((count + IndexStride - 1) / IndexStride));
    return count;
}
