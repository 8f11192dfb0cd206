/*
 * Turns raw pieces into one normalised, indexed text. A caller writes a piece into room(), then
 * gives its length to take(); append() does both for bytes already in memory. While the text stays
 * normal, pieces land directly in m_text and m_indexer checks them up to m_scanned. The first
 * failure sends the unchecked tail through m_raw and normalise(), and later pieces go the same
 * way. finish() comes last, as it moves the text and index out.
 */
#include "TextBuilder.h"

#include "Failure.h"

#include <algorithm>
#include <cstring>

#include <sys/mman.h>

namespace {

// A recording of hundreds of megabytes is read into fresh memory; large
// pages save most of the page faults that would otherwise dominate Load.
void adviseHugePages(QByteArray &bytes)
{
#if defined(MADV_HUGEPAGE)
    // Only whole 2 MiB pages inside the buffer are advised: its start is rounded up, its end down.
    // A 5 MiB buffer at address 3 MiB ends at 8 MiB, so 4 MiB to 8 MiB is advised.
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

[[noreturn]] void tooLarge()
{
    throw FileError(QStringLiteral("Text exceeds memo capacity"));
}

} // namespace

TextBuilder::TextBuilder(qsizetype capacity, qsizetype expected) : m_capacity(capacity), m_indexer(m_starts)
{
    // The extra chunk lets a full-sized read after the expected bytes fit without moving the
    // buffer.
    m_text.reserve(std::min(expected, capacity) + Chunk + 1);
    adviseHugePages(m_text);
}

char *TextBuilder::room(qsizetype n)
{
    if (!m_normal) {
        m_raw.resize(n);
        return m_raw.data();
    }
    m_filled = m_text.size();
    m_text.resize(m_filled + n);
    return m_text.data() + m_filled;
}

void TextBuilder::take(qsizetype n)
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

void TextBuilder::append(QByteArrayView raw)
{
    while (!raw.isEmpty() && !m_ended) {
        const qsizetype n = std::min(roomSize(), raw.size());
        std::memcpy(room(n), raw.data(), static_cast<std::size_t>(n));
        take(n);
        raw = raw.sliced(n);
    }
}

void TextBuilder::finish(QByteArray &text, std::vector<std::uint32_t> &starts, std::int32_t &count)
{
    if (m_normal) {
        // Read before scanBytes() moves the indexer on. A text whose last byte is a lone CR is not
        // normal either.
        const bool pendingCr = m_indexer.pendingCr();
        if (!m_indexer.scanBytes(m_text.constData(), m_scanned, m_text.size()) || m_indexer.pendingCr())
            leaveNormal(pendingCr);
    }
    if (!m_normal) {
        if (m_pendingCr)
            m_text.append('\n');
        m_pendingCr = false;
        checkCapacity();
        // m_indexer stopped where the normal form did, so the whole text is indexed again from its
        // start.
        LineIndexer fresh(m_starts);
        qsizetype at = 0;
        const bool normal = fresh.scanBlocks(m_text.constData(), at, m_text.size())
                            && fresh.scanBytes(m_text.constData(), at, m_text.size());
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

// From the last checked block on, the bytes are raw: normalise them.
// pendingCr: the checked text ends in a CR awaiting its LF.
void TextBuilder::leaveNormal(bool pendingCr)
{
    m_normal = false;
    m_pendingCr = pendingCr;
    // A copy, since normalise() writes over the same stretch of m_text.
    m_raw = QByteArray(m_text.constData() + m_scanned, m_text.size() - m_scanned);
    m_text.resize(m_scanned);
    normalise(m_raw.constData(), m_raw.size());
}

void TextBuilder::checkCapacity()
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

// Room for `needed` bytes in all, growing by a quarter at least but never
// far beyond the capacity.
void TextBuilder::reserveText(qsizetype needed)
{
    if (needed <= m_text.capacity())
        return;
    const qsizetype limit = std::max(needed, m_capacity + 2 * Chunk + 2);
    m_text.reserve(std::min(std::max(needed, m_text.capacity() + m_text.capacity() / 4), limit));
}

void TextBuilder::normalise(const char *in, qsizetype n)
{
    if (m_ended)
        return;
    const qsizetype nul = qsizetype(std::find(in, in + n, '\0') - in);
    m_ended = nul < n;
    n = nul;
    const qsizetype start = m_text.size();
    // Each byte gives at most two, and a CR left from the previous piece may add one LF. With that
    // CR pending, "a\n" becomes LF, a, CR, LF: 4 of the 5 bytes made ready.
    reserveText(start + 2 * n + 1);
    m_text.resize(start + 2 * n + 1);
    char *const first = m_text.data();
    char *out = first + start;
    for (qsizetype i = 0; i < n; ++i) {
        const char c = in[i];
        // An LF completes the pair and is used up; any other byte, a second CR included, is
        // preceded by the LF the first CR lacked.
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
