#include "Shrink.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

// Along one axis, source pixel s spans [s*n, (s+1)*n) and result pixel r
// spans [r*N, (r+1)*N), N and n the source's and the result's lengths:
// whole numbers throughout.
struct Cover
{
    int source;
    std::int64_t weight;
};

std::vector<Cover> coversOf(int r, int sourceLength, int resultLength)
{
    const std::int64_t N = sourceLength, n = resultLength;
    const std::int64_t lo = r * N, hi = (r + 1) * N;
    std::vector<Cover> covers;
    for (std::int64_t s = lo / n; s < sourceLength && s * n < hi; ++s) {
        const std::int64_t weight = std::min(hi, (s + 1) * n) - std::max(lo, s * n);
        if (weight > 0)
            covers.push_back({int(s), weight});
    }
    return covers;
}

// The colours met in one box and how much of it each covers; a replay
// paints few colours, so a short list, kept from box to box.
class Tally
{
public:
    void clear() { m_seen.clear(); }

    void add(QRgb colour, std::int64_t weight)
    {
        for (auto &[c, w] : m_seen)
            if (c == colour) {
                w += weight;
                return;
            }
        m_seen.push_back({colour, weight});
    }

    QRgb winner(const QList<QRgb> &grounds) const
    {
        QRgb dot = 0, ground = 0;
        std::int64_t dotWeight = 0, groundWeight = 0;
        for (const auto &[colour, weight] : m_seen) {
            const bool isGround = grounds.contains(colour);
            std::int64_t &top = isGround ? groundWeight : dotWeight;
            QRgb &chosen = isGround ? ground : dot;
            if (weight > top || (weight == top && colour < chosen)) {
                top = weight;
                chosen = colour;
            }
        }
        return dotWeight > 0 ? dot : ground;
    }

private:
    std::vector<std::pair<QRgb, std::int64_t>> m_seen;
};

} // namespace

QRect shrunkArea(const QRect &area, QSize picture, QSize size)
{
    const auto first = [](int s, int N, int n) { return int(std::int64_t(s) * n / N); };
    const auto last = [](int s, int N, int n) { return int(((std::int64_t(s) + 1) * n + N - 1) / N) - 1; };
    const QRect a = area.intersected(QRect(QPoint(0, 0), picture));
    if (a.isEmpty())
        return {};
    return QRect(QPoint(first(a.left(), picture.width(), size.width()), first(a.top(), picture.height(), size.height())),
                 QPoint(last(a.right(), picture.width(), size.width()), last(a.bottom(), picture.height(), size.height())));
}

void shrinkArea(const QImage &picture, QSize size, const QList<QRgb> &grounds, const QRect &area, QImage &target,
                QPoint offset)
{
    const QRect a = area.intersected(QRect(QPoint(0, 0), size));
    if (a.isEmpty())
        return;
    std::vector<std::vector<Cover>> columns;
    columns.reserve(std::size_t(a.width()));
    for (int x = a.left(); x <= a.right(); ++x)
        columns.push_back(coversOf(x, picture.width(), size.width()));
    Tally tally;
    for (int y = a.top(); y <= a.bottom(); ++y) {
        const std::vector<Cover> rows = coversOf(y, picture.height(), size.height());
        auto *out = reinterpret_cast<QRgb *>(target.scanLine(offset.y() + y)) + offset.x();
        for (int x = a.left(); x <= a.right(); ++x) {
            tally.clear();
            for (const Cover &row : rows) {
                const auto *line = reinterpret_cast<const QRgb *>(picture.constScanLine(row.source));
                for (const Cover &column : columns[std::size_t(x - a.left())])
                    tally.add(line[column.source], row.weight * column.weight);
            }
            out[x] = tally.winner(grounds);
        }
    }
}

QImage shrunkPicture(const QImage &picture, QSize size, const QList<QRgb> &grounds)
{
    QImage result(size, QImage::Format_RGB32);
    if (result.isNull())
        throw std::bad_alloc();
    shrinkArea(picture, size, grounds, QRect(QPoint(0, 0), size), result, QPoint(0, 0));
    return result;
}
