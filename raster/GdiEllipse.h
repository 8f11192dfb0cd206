#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

// The pixels of a dot as GDI's Ellipse paints them with a 1-pixel solid
// pen: the outline is the path of an incremental (Zingl) ellipse walk
// over one quadrant, mirrored to the other three; the fill covers each row
// between the outline's ends. A dot's box is always a square of even side,
// so only circles of even diameter are needed here.
//
// Rows and columns are local to the box: 0 .. diameter - 1.
class GdiCircle
{
public:
    struct Row
    {
        std::int64_t outerLeft = 1, innerLeft = 0; // left outline: [outerLeft, innerLeft]
        bool empty() const { return outerLeft > innerLeft; }
    };

    // Up to this diameter the walk is run once per dot; beyond it each
    // row asked for is solved for directly.
    static constexpr std::int64_t WalkLimit = 8192;

    enum class Method { Auto, Walk, Solve }; // Walk and Solve agree; tests hold them to it

    explicit GdiCircle(std::int64_t diameter, Method method = Method::Auto);

    std::int64_t diameter() const { return m_d; }

    // The left outline of row y; the right one mirrors it: columns
    // [d - 1 - innerLeft, d - 1 - outerLeft]. Fill lies in between.
    Row row(std::int64_t y) const;

    // Every row, top to bottom, when the walk was run (else empty); with
    // the painted extent's first row and leftmost column.
    const std::vector<Row> &rows() const { return m_allRows; }
    std::int64_t firstRow() const { return m_firstRow; }
    std::int64_t leftmost() const { return m_leftmost; }

private:
    struct Span
    {
        std::int64_t lo, hi; // quadrant columns, counted from the box's right edge inwards
    };

    Span quadrantRow(std::int64_t j) const;
    Span solveRow(std::int64_t j) const;
    std::int64_t lastColumn(std::int64_t j) const;
    void walk();
    template <typename Int>
    void walkWith();

    std::int64_t m_d;
    std::vector<Span> m_rows; // the walk's quadrant rows, until laid out in m_allRows
    std::vector<Row> m_allRows;
    std::int64_t m_firstRow = 0, m_leftmost = 0;
    mutable std::unordered_map<std::int64_t, Span> m_solved; // rows solved for so far
};
