#include "PointList.h"

#include "Failure.h"
#include "IntText.h"

#include <QFile>
#include <QSaveFile>

#include <algorithm>
#include <cstring>
#include <limits>

#include <sys/mman.h>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace {

// A recording of hundreds of megabytes is read into fresh memory; large
// pages save most of the page faults that would otherwise dominate Load.
void adviseHugePages(QByteArray &bytes)
{
#if defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t huge = 2u << 20;
    const auto begin = reinterpret_cast<std::uintptr_t>(bytes.data());
    const std::uintptr_t first = (begin + huge - 1) & ~(huge - 1);
    const std::uintptr_t last = (begin + static_cast<std::uintptr_t>(bytes.size())) & ~(huge - 1);
    if (last > first)
        ::madvise(reinterpret_cast<void *>(first), last - first, MADV_HUGEPAGE);
#else
    Q_UNUSED(bytes);
#endif
}

// Reads into one buffer of the file's size rather than growing it in steps.
QByteArray readWhole(QFile &file)
{
    QByteArray bytes;
    const qint64 size = file.size();
    if (size > 0 && size < std::numeric_limits<qsizetype>::max()) {
        bytes = QByteArray(static_cast<qsizetype>(size), Qt::Uninitialized);
        adviseHugePages(bytes);
        qint64 got = 0;
        while (got < size) {
            const qint64 r = file.read(bytes.data() + got, size - got);
            if (r <= 0)
                break;
            got += r;
        }
        bytes.resize(static_cast<qsizetype>(got));
    }
    bytes += file.readAll(); // whatever the size did not tell
    if (file.error() != QFileDevice::NoError)
        throw FileError(QStringLiteral("Stream read error"));
    return bytes;
}

// Without relying on a popcount instruction, which the x86-64 baseline lacks.
int popcount64(std::uint64_t x)
{
    x = x - ((x >> 1) & 0x5555555555555555u);
    x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    return static_cast<int>((x * 0x0101010101010101u) >> 56);
}

// The start of the line `lines` breaks after p; those breaks exist.
const char *skipLines(const char *p, const char *end, int lines)
{
#if defined(__SSE2__)
    const __m128i vlf = _mm_set1_epi8('\n');
    while (lines > 0 && end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        auto lf = static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, vlf))));
        const int found = popcount64(lf);
        if (found < lines) {
            lines -= found;
            p += 16;
            continue;
        }
        while (--lines > 0)
            lf &= lf - 1;
        return p + __builtin_ctzll(lf) + 1;
    }
#endif
    for (; lines > 0; --lines)
        p = static_cast<const char *>(std::memchr(p, '\n', static_cast<std::size_t>(end - p))) + 1;
    return p;
}

} // namespace

void PointList::Clear()
{
    m_text.clear();
    m_starts.clear();
    m_count = 0;
}

void PointList::noteLineStart(qsizetype offset)
{
    if (m_count % IndexStride == 0)
        m_starts.push_back(static_cast<std::uint32_t>(offset));
    ++m_count;
}

void PointList::Add(QByteArrayView s)
{
    Q_ASSERT(!s.contains('\r') && !s.contains('\n') && !s.contains('\0'));
    if (m_text.isEmpty() || m_text.endsWith("\r\n")) {
        noteLineStart(m_text.size());
        m_text.append(s.data(), s.size());
        m_text.append("\r\n", 2);
    } else {
        // The last line came from a file without a final break: it keeps
        // having none.
        m_text.append("\r\n", 2);
        noteLineStart(m_text.size());
        m_text.append(s.data(), s.size());
    }
}

QByteArrayView PointList::Line(std::int32_t i) const
{
    if (i < 0 || i >= m_count)
        return {};
    const char *const base = m_text.constData();
    const char *const end = base + m_text.size();
    const char *p = base + m_starts[static_cast<std::size_t>(i / IndexStride)];
    p = skipLines(p, end, i % IndexStride);
    const auto *lf = static_cast<const char *>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    const char *lineEnd = lf ? lf - 1 : end;
    return QByteArrayView(p, std::min<qsizetype>(lineEnd - p, MaxLineLength));
}

QByteArray PointList::Normalise(QByteArrayView raw)
{
    const qsizetype nul = raw.indexOf('\0');
    if (nul >= 0)
        raw = raw.first(nul);

    const char *const in = raw.data();
    const qsizetype n = raw.size();
    QByteArray out;
    out.reserve(n + n / 4 + 2);
    for (qsizetype i = 0; i < n; ++i) {
        const char c = in[i];
        if (c == '\r') {
            out.append("\r\n", 2);
            if (i + 1 < n && in[i + 1] == '\n')
                ++i;
        } else if (c == '\n') {
            out.append("\r\n", 2);
        } else {
            out.append(c);
        }
    }
    return out;
}

namespace {

// Checks and indexes a text 64 bytes at a time. In a normal text every LF
// has a CR just before it, every CR an LF just after, and there is no NUL;
// bits are walked only in the blocks where an index entry falls.
struct BlockScan
{
    std::vector<std::uint32_t> &starts;
    std::int64_t breaks = 0;
    std::uint64_t carry = 0; // a CR in the last byte of the previous block

    bool take(std::uint64_t lf, std::uint64_t cr, std::uint64_t nul, qsizetype at, int stride)
    {
        if (nul != 0 || ((cr << 1) | carry) != lf)
            return false;
        carry = cr >> 63;
        const int found = popcount64(lf);
        if (static_cast<int>(breaks % stride) + found < stride) {
            breaks += found;
            return true;
        }
        for (std::uint64_t bits = lf; bits != 0; bits &= bits - 1) {
            ++breaks;
            if (breaks % stride == 0)
                starts.push_back(static_cast<std::uint32_t>(at + __builtin_ctzll(bits) + 1));
        }
        return true;
    }
};

#if defined(__SSE2__)
std::uint64_t mask16(__m128i v, char wanted)
{
    return std::uint64_t(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(wanted)))));
}

bool scanBlocksSse2(const char *p, qsizetype n, qsizetype &i, BlockScan &scan, int stride)
{
    for (; i + 64 <= n; i += 64) {
        std::uint64_t lf = 0, cr = 0, nul = 0;
        for (int k = 0; k < 4; ++k) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i + 16 * k));
            lf |= mask16(v, '\n') << (16 * k);
            cr |= mask16(v, '\r') << (16 * k);
            nul |= mask16(v, '\0') << (16 * k);
        }
        if (!scan.take(lf, cr, nul, i, stride))
            return false;
    }
    return true;
}
#endif

#if defined(__SSE2__) && !defined(RISUEM_NO_AVX2)
#define RISUEM_AVX2_SCAN 1
[[gnu::target("avx2")]] std::uint64_t mask32(__m256i v, char wanted)
{
    return std::uint64_t(static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(wanted)))));
}

[[gnu::target("avx2")]] bool scanBlocksAvx2(const char *p, qsizetype n, qsizetype &i, BlockScan &scan, int stride)
{
    for (; i + 64 <= n; i += 64) {
        const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + i));
        const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + i + 32));
        const std::uint64_t lf = mask32(lo, '\n') | mask32(hi, '\n') << 32;
        const std::uint64_t cr = mask32(lo, '\r') | mask32(hi, '\r') << 32;
        const std::uint64_t nul = mask32(lo, '\0') | mask32(hi, '\0') << 32;
        if (!scan.take(lf, cr, nul, i, stride))
            return false;
    }
    return true;
}
#endif

} // namespace

bool PointList::indexText(QByteArrayView text, std::vector<std::uint32_t> &starts, std::int32_t &count)
{
    starts.clear();
    count = 0;
    const char *const p = text.data();
    const qsizetype n = text.size();
    if (n == 0)
        return true;
    starts.reserve(static_cast<std::size_t>(n / (4 * IndexStride) + 1));
    starts.push_back(0);
    BlockScan scan{starts};

    qsizetype i = 0;
#if defined(RISUEM_AVX2_SCAN)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (!(avx2 ? scanBlocksAvx2 : scanBlocksSse2)(p, n, i, scan, IndexStride))
        return false;
#elif defined(__SSE2__)
    if (!scanBlocksSse2(p, n, i, scan, IndexStride))
        return false;
#endif
    if (scan.carry && (i >= n || p[i] != '\n'))
        return false;
    for (; i < n; ++i) {
        const char c = p[i];
        if (c == '\0')
            return false;
        if (c == '\r') {
            if (i + 1 >= n || p[i + 1] != '\n')
                return false;
        } else if (c == '\n') {
            if (i == 0 || p[i - 1] != '\r')
                return false;
            if (++scan.breaks % IndexStride == 0)
                starts.push_back(static_cast<std::uint32_t>(i + 1));
        }
    }

    const std::int64_t lines = scan.breaks + (p[n - 1] != '\n' ? 1 : 0);
    if (lines > std::numeric_limits<std::int32_t>::max())
        return false;
    count = static_cast<std::int32_t>(lines);
    // A final break starts no counted line: drop its entry so that Add
    // goes on from the right place.
    starts.resize(static_cast<std::size_t>((count + IndexStride - 1) / IndexStride));
    return true;
}

void PointList::SetText(QByteArray raw)
{
    if (raw == m_text)
        return;
    // The index is built aside, so every refusal leaves the list as it was.
    std::vector<std::uint32_t> starts;
    std::int32_t count = 0;
    if (raw.size() > m_capacity || !indexText(raw, starts, count)) {
        raw = Normalise(raw);
        if (raw.size() > m_capacity)
            throw FileError(QStringLiteral("Text exceeds memo capacity"));
        if (raw == m_text)
            return;
        if (!indexText(raw, starts, count)) // only a line count beyond 32 bits gets here
            throw FileError(QStringLiteral("Text exceeds memo capacity"));
    }
    m_text = std::move(raw);
    m_starts = std::move(starts);
    m_count = count;
}

void PointList::Save(const QString &path) const
{
    // The target is replaced only once the whole text is on disk, so a
    // failed save leaves the previous file as it was.
    QSaveFile file(path);
    // Unbuffered: every write reaches the kernel here and its failure is
    // seen, instead of a flush inside commit() that may go unreported.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        throw FileError(QStringLiteral("Cannot create file %1").arg(path));
    const char *data = m_text.constData();
    qsizetype left = m_text.size();
    while (left > 0) {
        const qint64 written = file.write(data, left);
        if (written <= 0) {
            file.cancelWriting();
            throw FileError(QStringLiteral("Stream write error"));
        }
        data += written;
        left -= written;
    }
    if (!file.commit())
        throw FileError(QStringLiteral("Stream write error"));
}

void PointList::Load(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileError(QStringLiteral("Cannot open file %1").arg(path));
    SetText(readWhole(file));
}

void PointList::RecordPosition(std::int32_t x, std::int32_t y)
{
    Add(IntToStr(x));
    Add(IntToStr(y));
}

qsizetype PointList::MemoryUsed() const
{
    return m_text.capacity() + static_cast<qsizetype>(m_starts.capacity() * sizeof(std::uint32_t));
}
