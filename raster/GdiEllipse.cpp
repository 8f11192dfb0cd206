#include "GdiEllipse.h"

#include <algorithm>

namespace {

// The walk's error terms need more than 64 bits for the largest boxes.
__extension__ typedef __int128 Wide;

// The walk for a box of side d, a = b = d - 1: its state after i steps
// in x and j steps in y is a closed expression in i and j.
struct Walk
{
    explicit Walk(std::int64_t d)
        : a(d - 1), asq(Wide(8) * a * a), dx0(Wide(4) * a * a * (1 - a)), dy0(Wide(4) * a * a * (1 + a % 2)),
          err0(dx0 + dy0 + Wide(a) * a * (a % 2)), lastI(a - d / 2)
    {
    }

    Wide twiceErr(Wide i, Wide j) const
    {
        return 2 * (err0 + i * dx0 + asq * (i * (i + 1) / 2) + j * dy0 + asq * (j * (j + 1) / 2));
    }
    Wide dx(Wide i) const { return dx0 + i * asq; }
    Wide dy(Wide j) const { return dy0 + j * asq; }
    bool stepsX(std::int64_t i, std::int64_t j) const { return twiceErr(i, j) >= dx(i); }
    bool stepsY(std::int64_t i, std::int64_t j) const { return twiceErr(i, j) <= dy(j); }

    std::int64_t a;
    Wide asq, dx0, dy0, err0;
    std::int64_t lastI; // the walk ends once i passes this
};

// The least i in [lo, hi] for which holds(i), or hi + 1; holds is monotone.
template <typename Holds>
std::int64_t firstHolding(std::int64_t lo, std::int64_t hi, Holds holds)
{
    while (lo <= hi) {
        const std::int64_t mid = lo + (hi - lo) / 2;
        if (holds(mid))
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    return lo;
}

} // namespace

GdiCircle::GdiCircle(std::int64_t diameter, Method method) : m_d(diameter)
{
    const bool walks = method == Method::Walk || (method == Method::Auto && m_d <= WalkLimit);
    if (m_d >= 4 && walks) {
        walk();
        std::vector<Row> rows; // laid out aside: row() reads m_allRows once it is there
        rows.reserve(static_cast<std::size_t>(m_d));
        m_firstRow = m_d;
        m_leftmost = m_d;
        for (std::int64_t y = 0; y < m_d; ++y) {
            rows.push_back(row(y));
            if (!rows.back().empty()) {
                m_firstRow = std::min(m_firstRow, y);
                m_leftmost = std::min(m_leftmost, rows.back().outerLeft);
            }
        }
        m_allRows = std::move(rows);
        m_rows = {}; // every row is in m_allRows now
    }
}

void GdiCircle::walk()
{
    // 64 bits hold the error terms of every box the walk is used for when
    // drawing; wider boxes only when tests hold it against the solver.
    if (m_d <= WalkLimit)
        walkWith<std::int64_t>();
    else
        walkWith<Wide>();
}

template <typename Int>
void GdiCircle::walkWith()
{
    // The walk as GDI runs it, starting at the rightmost pixel of the lower
    // half's first row and ending past the middle column.
    const Walk w(m_d);
    m_rows.assign(static_cast<std::size_t>(m_d / 2), Span{1, 0});
    const std::int64_t a = w.a;
    const Int asq = Int(w.asq);
    Int dx = Int(w.dx0), dy = Int(w.dy0), err = Int(w.err0);
    std::int64_t i = 0, j = 0;
    while (a - i >= m_d / 2 && j < std::int64_t(m_rows.size())) {
        Span &span = m_rows[static_cast<std::size_t>(j)];
        if (span.lo > span.hi)
            span = {i, i};
        else
            span.hi = i;
        const Int e2 = 2 * err;
        if (e2 >= dx) {
            ++i;
            err += dx += asq;
        }
        if (e2 <= dy) {
            ++j;
            err += dy += asq;
        }
    }
}

std::int64_t GdiCircle::lastColumn(std::int64_t j) const
{
    // Where the walk leaves row j: at the first column whose error lets it
    // step down, unless it reached the row already past that column, which
    // happens where the walk steps down every time (then the column it
    // arrives at is the first whose error made it step across on row j - 1).
    const Walk w(m_d);
    const std::int64_t down = firstHolding(0, w.lastI, [&](std::int64_t i) { return w.stepsY(i, j); });
    if (j == 0)
        return down;
    const std::int64_t across =
        firstHolding(0, w.lastI, [&](std::int64_t i) { return w.twiceErr(i, j - 1) < w.dx(i); });
    return std::max(down, across);
}

GdiCircle::Span GdiCircle::solveRow(std::int64_t j) const
{
    const Walk w(m_d);
    std::int64_t lo = 0;
    if (j > 0) {
        const std::int64_t previous = lastColumn(j - 1);
        if (previous > w.lastI)
            return {1, 0};
        lo = previous + (w.stepsX(previous, j - 1) ? 1 : 0);
    }
    if (lo > w.lastI)
        return {1, 0};
    return {lo, std::max(lo, std::min(lastColumn(j), w.lastI))};
}

GdiCircle::Span GdiCircle::quadrantRow(std::int64_t j) const
{
    if (!m_rows.empty()) // while the walk's rows are being laid out
        return m_rows[static_cast<std::size_t>(j)];
    // Dots of one size are drawn again and again over the same rows.
    if (const auto known = m_solved.find(j); known != m_solved.end())
        return known->second;
    if (m_solved.size() >= 65536)
        m_solved.clear();
    return m_solved.emplace(j, solveRow(j)).first->second;
}

GdiCircle::Row GdiCircle::row(std::int64_t y) const
{
    if (m_d < 4 || y < 0 || y >= m_d)
        return {};
    if (!m_allRows.empty())
        return m_allRows[static_cast<std::size_t>(y)];
    const std::int64_t half = m_d / 2;
    const Span s = quadrantRow(y >= half ? y - half : half - 1 - y);
    if (s.lo > s.hi)
        return {};
    // Quadrant column i lies at x = d - 1 - i on the right; mirrored to
    // x = i on the left.
    return {s.lo, s.hi};
}
