#pragma once

#include <QtGlobal>

#include <cstdint>
#include <vector>

// Recordings are indexed by the start of every IndexStride-th line, so
// that any line is found by skipping fewer than IndexStride breaks.
inline constexpr std::int32_t IndexStride = 64;

// The start of the line `lines` breaks after p; those breaks exist.
const char *skipLines(const char *p, const char *end, int lines);

// Checks that a text is in normal form (every LF after a CR, every CR
// before an LF, no NUL) while noting the start of every IndexStride-th
// line. It takes the text piece by piece, in the order it arrives.
class LineIndexer
{
public:
    explicit LineIndexer(std::vector<std::uint32_t> &starts);

    // The bulk of [at, end): on success `at` has moved past what was
    // checked, at most to end, leaving a short tail for scanBytes. On
    // failure `at` stays where the text stopped being in normal form,
    // or before it, with nothing after it noted.
    bool scanBlocks(const char *text, qsizetype &at, qsizetype end);

    // Byte by byte, for what is left over at the end.
    bool scanBytes(const char *text, qsizetype at, qsizetype end);

    // A CR seen last still waits for its LF.
    bool pendingCr() const { return m_pendingCr; }

    // The line count of a complete text of `size` bytes, or -1 if it has
    // more lines than a 32-bit count holds.
    std::int32_t finish(const char *text, qsizetype size);

private:
    void noteBreak(qsizetype at)
    {
        if (++m_breaks % IndexStride == 0)
            m_starts.push_back(static_cast<std::uint32_t>(at + 1));
    }

    std::vector<std::uint32_t> &m_starts;
    std::int64_t m_breaks = 0;
    bool m_pendingCr = false;
};
