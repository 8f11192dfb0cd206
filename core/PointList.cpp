#include "PointList.h"

#include "Failure.h"
#include "IntText.h"

#include <QFile>
#include <QSaveFile>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SSE2__) && !defined(RISUEM_PLAIN_SCAN)
#define RISUEM_SSE2_SCAN 1
#include <emmintrin.h>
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
    const std::uintptr_t last = (begin + static_cast<std::uintptr_t>(bytes.capacity())) & ~(huge - 1);
    if (last > first)
        ::madvise(reinterpret_cast<void *>(first), last - first, MADV_HUGEPAGE);
#else
    Q_UNUSED(bytes);
#endif
}

// Where the bytes equal to `wanted` lie in 64 bytes, one bit per byte.
std::uint64_t byteMask(const char *p, char wanted)
{
    std::uint64_t mask = 0;
#if defined(RISUEM_SSE2_SCAN)
    for (int k = 0; k < 4; ++k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * k));
        const auto bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(wanted))));
        mask |= std::uint64_t(bits) << (16 * k);
    }
#else
    for (int k = 0; k < 64; ++k)
        mask |= p[k] == wanted ? std::uint64_t(1) << k : 0;
#endif
    return mask;
}

// The start of the line `lines` breaks after p; those breaks exist.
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

constexpr int IndexStride = PointList::IndexStride;

// Checks that a text is in normal form (every LF after a CR, every CR
// before an LF, no NUL) while noting the start of every IndexStride-th
// line. It takes the text piece by piece, in the order it arrives.
class LineIndexer
{
public:
    explicit LineIndexer(std::vector<std::uint32_t> &starts) : m_starts(starts)
    {
        m_starts.clear();
        m_starts.push_back(0); // line 0, if there is one
    }

    // Whole 64-byte blocks from `at` on; `at` ends after the last good one.
    bool scanBlocks(const char *text, qsizetype &at, qsizetype end)
    {
        for (; at + 64 <= end; at += 64) {
            int found = 0;
            if (!checkBlock(text + at, found))
                return false;
            if (int(m_breaks % IndexStride) + found < IndexStride) {
                m_breaks += found;
                continue;
            }
            for (std::uint64_t bits = byteMask(text + at, '\n'); bits != 0; bits &= bits - 1)
                noteBreak(at + std::countr_zero(bits));
        }
        return true;
    }

    // Byte by byte, for what is left over at the end.
    bool scanBytes(const char *text, qsizetype at, qsizetype end)
    {
        for (; at < end; ++at) {
            const char c = text[at];
            if (c == '\0' || (m_pendingCr != 0) != (c == '\n'))
                return false;
            m_pendingCr = c == '\r';
            if (c == '\n')
                noteBreak(at);
        }
        return true;
    }

    // A CR seen last still waits for its LF.
    bool pendingCr() const { return m_pendingCr != 0; }

    // The line count of a complete text of `size` bytes, or -1 if it has
    // more lines than a 32-bit count holds.
    std::int32_t finish(const char *text, qsizetype size)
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

private:
    // Whether 64 bytes are in normal form, and how many LFs they hold.
    bool checkBlock(const char *p, int &lfCount)
    {
#if defined(RISUEM_SSE2_SCAN)
        // All in the vector unit: each LF must sit where the byte before
        // it is a CR, and no byte may be zero. The LFs are counted there
        // too, as the baseline processor has no popcount instruction.
        __m128i carry = _mm_cvtsi32_si128(m_pendingCr ? 0xFF : 0);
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
        m_pendingCr = _mm_cvtsi128_si32(carry) != 0 ? 1 : 0;
        const __m128i sums = _mm_sad_epu8(ones, _mm_setzero_si128());
        lfCount = _mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_srli_si128(sums, 8));
        return true;
#else
        const std::uint64_t lf = byteMask(p, '\n'), cr = byteMask(p, '\r');
        if (byteMask(p, '\0') != 0 || ((cr << 1) | m_pendingCr) != lf)
            return false;
        m_pendingCr = cr >> 63;
        lfCount = std::popcount(lf);
        return true;
#endif
    }

    void noteBreak(qsizetype at)
    {
        if (++m_breaks % IndexStride == 0)
            m_starts.push_back(static_cast<std::uint32_t>(at + 1));
    }

    std::vector<std::uint32_t> &m_starts;
    std::int64_t m_breaks = 0;
    std::uint64_t m_pendingCr = 0;
};

[[noreturn]] void tooLarge()
{
    throw FileError(QStringLiteral("Text exceeds memo capacity"));
}

} // namespace

// Builds a normalised, indexed text from raw pieces, never holding much
// more than the capacity. A text already in normal form (as every file the
// program saves is) is read straight into place and only checked; from the
// first piece that needs it on, pieces are normalised into place instead.
class PointList::TextBuilder
{
public:
    static constexpr qsizetype Chunk = qsizetype(1) << 20;

    TextBuilder(qsizetype capacity, qsizetype expected) : m_capacity(capacity), m_indexer(m_starts)
    {
        m_text.reserve(std::min(expected, capacity) + Chunk + 1);
        adviseHugePages(m_text);
    }

    // True once a NUL has ended the text: nothing after it counts.
    bool ended() const { return m_ended; }

    // Room for the next raw piece, at most Chunk bytes and never so much
    // that more than the capacity plus one byte is read in normal form.
    qsizetype roomSize() const { return std::max<qsizetype>(1, std::min(Chunk, m_capacity + 1 - m_text.size())); }

    char *room(qsizetype n)
    {
        if (!m_normal) {
            m_raw.resize(n);
            return m_raw.data();
        }
        m_filled = m_text.size();
        m_text.resize(m_filled + n);
        return m_text.data() + m_filled;
    }

    // The first n bytes of the room hold the next raw piece.
    void take(qsizetype n)
    {
        if (!m_normal) {
            normalise(m_raw.constData(), n);
        } else {
            m_text.resize(m_filled + n);
            if (!m_indexer.scanBlocks(m_text.constData(), m_scanned, m_text.size()))
                leaveNormal(m_indexer.pendingCr());
        }
        checkCapacity();
    }

    void append(QByteArrayView raw)
    {
        while (!raw.isEmpty() && !m_ended) {
            const qsizetype n = std::min(roomSize(), raw.size());
            std::memcpy(room(n), raw.data(), static_cast<std::size_t>(n));
            take(n);
            raw = raw.sliced(n);
        }
    }

    void finish(QByteArray &text, std::vector<std::uint32_t> &starts, std::int32_t &count)
    {
        if (m_normal) {
            const bool pendingCr = m_indexer.pendingCr();
            if (!m_indexer.scanBytes(m_text.constData(), m_scanned, m_text.size()) || m_indexer.pendingCr())
                leaveNormal(pendingCr);
        }
        if (!m_normal) {
            if (m_pendingCr)
                m_text.append('\n');
            m_pendingCr = false;
            checkCapacity();
            LineIndexer fresh(m_starts);
            qsizetype at = 0;
            const bool normal = fresh.scanBlocks(m_text.constData(), at, m_text.size()) &&
                                fresh.scanBytes(m_text.constData(), at, m_text.size());
            Q_ASSERT(normal);
            Q_UNUSED(normal);
            count = fresh.finish(m_text.constData(), m_text.size());
        } else {
            count = m_indexer.finish(m_text.constData(), m_text.size());
        }
        if (count < 0)
            tooLarge();
        text = std::move(m_text);
        starts = std::move(m_starts);
    }

private:
    // From the last checked block on, the bytes are raw: normalise them.
    // pendingCr: the checked text ends in a CR awaiting its LF.
    void leaveNormal(bool pendingCr)
    {
        m_normal = false;
        m_pendingCr = pendingCr;
        m_raw = QByteArray(m_text.constData() + m_scanned, m_text.size() - m_scanned);
        m_text.resize(m_scanned);
        normalise(m_raw.constData(), m_raw.size());
    }

    void checkCapacity()
    {
        if (m_text.size() <= m_capacity)
            return;
        // The bytes not yet checked may hold a NUL that cuts the text;
        // normalising never shortens it otherwise.
        if (m_normal)
            leaveNormal(m_indexer.pendingCr());
        if (m_text.size() > m_capacity)
            tooLarge();
    }

    // Room for `needed` bytes in all, growing by a quarter at least but
    // never far beyond the capacity.
    void reserveText(qsizetype needed)
    {
        if (needed <= m_text.capacity())
            return;
        const qsizetype limit = std::max(needed, m_capacity + 2 * Chunk + 2);
        m_text.reserve(std::min(std::max(needed, m_text.capacity() + m_text.capacity() / 4), limit));
    }

    // Every CR LF stays, every other CR or LF becomes CR LF, and a NUL
    // ends the text.
    void normalise(const char *in, qsizetype n)
    {
        if (m_ended)
            return;
        const qsizetype nul = qsizetype(std::find(in, in + n, '\0') - in);
        m_ended = nul < n;
        n = nul;
        const qsizetype start = m_text.size();
        reserveText(start + 2 * n + 1);
        m_text.resize(start + 2 * n + 1);
        char *const first = m_text.data();
        char *out = first + start;
        for (qsizetype i = 0; i < n; ++i) {
            const char c = in[i];
            if (m_pendingCr) {
                m_pendingCr = false;
                *out++ = '\n';
                if (c == '\n')
                    continue;
            }
            if (c == '\n') {
                *out++ = '\r';
                *out++ = '\n';
            } else {
                *out++ = c;
                m_pendingCr = c == '\r';
            }
        }
        m_text.resize(out - first);
    }

    const qsizetype m_capacity;
    QByteArray m_text;
    QByteArray m_raw;
    std::vector<std::uint32_t> m_starts;
    LineIndexer m_indexer;
    qsizetype m_filled = 0;  // bytes of text before the current room
    qsizetype m_scanned = 0; // bytes of text checked in normal form
    bool m_normal = true;
    bool m_pendingCr = false; // the last normalised byte is a CR awaiting its LF
    bool m_ended = false;
};

void PointList::Clear()
{
    m_text.clear();
    m_starts.clear();
    m_count = 0;
    m_lastLine = -1;
}

void PointList::reserveLines(int lines, qsizetype bytes)
{
    if (m_starts.capacity() - m_starts.size() < std::size_t(lines))
        m_starts.reserve(std::max<std::size_t>(m_starts.capacity() * 2, 16));
    const qsizetype needed = m_text.size() + bytes;
    if (needed > m_text.capacity())
        m_text.reserve(std::max(needed, m_text.capacity() * 2));
}

void PointList::Add(QByteArrayView s)
{
    Q_ASSERT(!s.contains('\r') && !s.contains('\n') && !s.contains('\0'));
    // Room first, so that running out of memory leaves the list as it was.
    reserveLines(1, s.size() + 2);
    const bool broken = m_text.isEmpty() || m_text.endsWith("\r\n");
    if (!broken) // the last line came from a file without a final break: it keeps having none
        m_text.append("\r\n", 2);
    if (m_count % IndexStride == 0)
        m_starts.push_back(static_cast<std::uint32_t>(m_text.size()));
    ++m_count;
    m_text.append(s.data(), s.size());
    if (broken)
        m_text.append("\r\n", 2);
}

QByteArrayView PointList::Line(std::int32_t i) const
{
    if (i < 0 || i >= m_count)
        return {};
    const char *const base = m_text.constData();
    const char *const end = base + m_text.size();
    const std::int32_t indexed = i - i % IndexStride;
    const char *p;
    if (m_lastLine >= indexed && m_lastLine <= i)
        p = skipLines(base + m_lastStart, end, i - m_lastLine);
    else
        p = skipLines(base + m_starts[static_cast<std::size_t>(i / IndexStride)], end, i % IndexStride);
    m_lastLine = i;
    m_lastStart = p - base;
    const auto *lf = static_cast<const char *>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    const char *lineEnd = lf ? lf - 1 : end;
    return QByteArrayView(p, std::min<qsizetype>(lineEnd - p, MaxLineLength));
}

QByteArray PointList::Normalise(QByteArrayView raw)
{
    TextBuilder builder(std::numeric_limits<qsizetype>::max() / 4, raw.size());
    builder.append(raw);
    QByteArray text;
    std::vector<std::uint32_t> starts;
    std::int32_t count = 0;
    builder.finish(text, starts, count);
    return text;
}

void PointList::adopt(QByteArray &text, std::vector<std::uint32_t> &starts, std::int32_t count)
{
    if (text == m_text)
        return; // the same text: the buffer stays as it is
    m_text = std::move(text);
    m_starts = std::move(starts);
    m_count = count;
    m_lastLine = -1;
}

void PointList::SetText(QByteArrayView raw)
{
    if (raw == QByteArrayView(m_text))
        return;
    TextBuilder builder(m_capacity, raw.size());
    builder.append(raw);
    QByteArray text;
    std::vector<std::uint32_t> starts;
    std::int32_t count = 0;
    builder.finish(text, starts, count);
    adopt(text, starts, count);
}

namespace {

class FileHandle
{
public:
    explicit FileHandle(int fd) : m_fd(fd) {}
    ~FileHandle()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileHandle(const FileHandle &) = delete;
    FileHandle &operator=(const FileHandle &) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

// Writes all of it to fd; false on any failure.
bool writeAll(int fd, const char *data, qsizetype left)
{
    while (left > 0) {
        const ssize_t n = ::write(fd, data, static_cast<std::size_t>(std::min<qsizetype>(left, qsizetype(1) << 30)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        left -= n;
    }
    return true;
}

} // namespace

void PointList::Save(const QString &path) const
{
    FileSaver file(path);
    file.write(m_text.constData(), m_text.size());
    file.commit();
}

FileSaver::FileSaver(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st;
    const bool exists = ::stat(name.constData(), &st) == 0;
    // A device, a FIFO or a file with other names would no longer be what
    // it was if it were replaced: those are written in place.
    if (exists && (!S_ISREG(st.st_mode) || st.st_nlink > 1)) {
        m_fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (m_fd < 0)
            throw FileError(QStringLiteral("Cannot create file %1").arg(path));
        return;
    }
    // Otherwise the target is replaced only once the whole text is on disk,
    // so a failed save leaves the previous file as it was. Where no file
    // can be made beside it, the existing file is written in place.
    m_replacement = std::make_unique<QSaveFile>(path);
    m_replacement->setDirectWriteFallback(true);
    // Unbuffered: every write reaches the kernel here and its failure is
    // seen, instead of a flush inside commit() that may go unreported.
    if (!m_replacement->open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        throw FileError(QStringLiteral("Cannot create file %1").arg(path));
    m_fd = m_replacement->handle();
    if (exists && (st.st_uid != ::geteuid() || st.st_gid != ::getegid())) {
        // Keep the owner where we may; chown drops set-id bits, so the mode again.
        if (::fchown(m_fd, st.st_uid, st.st_gid) == 0)
            ::fchmod(m_fd, st.st_mode & 07777);
    }
}

FileSaver::~FileSaver()
{
    if (m_replacement)
        m_replacement->cancelWriting();
    else if (m_fd >= 0)
        ::close(m_fd);
}

void FileSaver::write(const char *data, qsizetype size)
{
    if (!writeAll(m_fd, data, size))
        throw FileError(QStringLiteral("Stream write error"));
}

void FileSaver::commit()
{
    if (m_replacement) {
        const bool committed = m_replacement->commit();
        m_replacement.reset();
        m_fd = -1;
        if (!committed)
            throw FileError(QStringLiteral("Stream write error"));
        return;
    }
    if (::close(std::exchange(m_fd, -1)) != 0)
        throw FileError(QStringLiteral("Stream write error"));
}

void PointList::Load(const QString &path)
{
    // Without waiting: a FIFO with no writer would block in open().
    FileHandle file(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    // Only regular files: a FIFO, a socket or a device may never end.
    if (file.fd() < 0 || ::fstat(file.fd(), &st) != 0 || !S_ISREG(st.st_mode))
        throw FileError(QStringLiteral("Cannot open file %1").arg(path));

    TextBuilder builder(m_capacity, std::max<qsizetype>(st.st_size, 0));
    while (!builder.ended()) {
        const qsizetype want = builder.roomSize();
        char *room = builder.room(want);
        const ssize_t n = ::read(file.fd(), room, static_cast<std::size_t>(want));
        if (n < 0 && errno == EINTR) {
            builder.take(0);
            continue;
        }
        if (n < 0)
            throw FileError(QStringLiteral("Stream read error"));
        builder.take(n);
        if (n == 0)
            break;
    }
    QByteArray text;
    std::vector<std::uint32_t> starts;
    std::int32_t count = 0;
    builder.finish(text, starts, count);
    adopt(text, starts, count);
}

void PointList::RecordPosition(std::int32_t x, std::int32_t y)
{
    const QByteArray xText = IntToStr(x), yText = IntToStr(y);
    reserveLines(2, xText.size() + yText.size() + 4); // both lines or neither
    Add(xText);
    Add(yText);
}

qsizetype PointList::MemoryUsed() const
{
    return m_text.capacity() + static_cast<qsizetype>(m_starts.capacity() * sizeof(std::uint32_t));
}
