// --max-size: an output made to fit a number of bytes, every position
// still drawn and the pace kept. What fits as asked is written as asked,
// byte for byte. Else an animation takes the shortest frame length that
// fits, from the one asked up in steps of 10 ms: each length's size is
// predicted from pieces of the animation, then the shortest predicted to
// fit is made and measured. A video takes a higher CRF, in two tries
// from the sizes measured: constant quality, so the same every run.
// Each try goes to an unnamed file; the one that fits is copied out.
// Where nothing fits, the message says the smallest size reached and
// what would fit instead, each encoded and counted before it is said.
#include "Budget.h"

#include "Check.h"
#include "Encode.h"
#include "Spool.h"

#include <QFile>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace {

// One render of a whole plan, kept until it is copied out or dropped. The file is held by pointer
// because a QFile cannot be moved, and an Attempt is returned and assigned.
struct Attempt
{
    std::unique_ptr<QFile> file;
    std::int64_t size = -1;
    int problems = 0;
};

Attempt attempt(const Plan &plan, const PointList &list, Console &console, bool first)
{
    Attempt a;
    a.file = std::make_unique<QFile>();
    scratchFile(*a.file, outputFolder(plan));
    a.problems = encode(plan, list, *a.file, console, first);
    a.size = a.file->size();
    return a;
}

void copyOut(Attempt &a, QIODevice &out)
{
    // Rendering leaves the position at the end, so the copy must start with a rewind.
    if (!a.file->seek(0))
        writeFailed("cannot read a temporary file");
    copyRest(*a.file, out);
}

Plan withFrameMs(Plan plan, int frameMs)
{
    plan.frames.frameMs = frameMs;
    return plan;
}

Plan withQuality(Plan plan, double quality)
{
    plan.quality = quality;
    return plan;
}

QString bytes(std::int64_t n)
{
    // The C locale gives plain digits without group separators, whatever the user's locale is.
    return QLocale::c().toString(qlonglong(n));
}

// "a, b or c".
QString listed(QStringList items)
{
    const QString last = items.takeLast();
    return items.isEmpty() ? last : items.join(QStringLiteral(", ")) + QStringLiteral(" or ") + last;
}

// What is said to fit is aimed this far under the budget, so that it
// holds with room; a video's tries aim there too.
constexpr double Aim = 0.97;

// The bytes of `plan`, if it can be planned and fits `budget`.
std::optional<std::int64_t> fitting(const Parsed<Plan> &plan, std::int64_t budget, const PointList &list,
                                    Console &console)
{
    if (!plan.ok())
        return std::nullopt;
    const std::int64_t n = encodedBytes(plan.value(), list, console);
    return n <= budget ? std::optional<std::int64_t>(n) : std::nullopt;
}

// A command line's change that makes the output `budget` bytes or
// fewer, between its two ends: `least` bytes at `low`, which fits, and
// `most` at `high`, which does not. Two values found as the bytes go in
// proportion between what is known are encoded and counted; where both
// miss, the low end, which fits. `make` turns a value into what is said
// and the plan it makes, or nothing.
struct Between
{
    double low, high;
    std::int64_t least, most;
};

struct Made
{
    QString said;
    Parsed<Plan> plan;
};

// What is said, and the value it takes.
struct Way
{
    QString said;
    double value;
};

template <typename Make>
std::optional<Way> shrunk(Between b, std::int64_t budget, Make &&make, const PointList &list, Console &console)
{
    const double target = double(budget) * Aim;
    for (int round = 0; round < 2; ++round) {
        const double share = (target - double(b.least)) / double(std::max<std::int64_t>(1, b.most - b.least));
        const double value = b.low + (b.high - b.low) * std::clamp(share, 0.0, 1.0);
        const std::optional<Made> made = make(value);
        if (!made || !made->plan.ok())
            break;
        const std::int64_t n = encodedBytes(made->plan.value(), list, console);
        if (n <= budget)
            return Way{made->said, value};
        b.high = value;
        b.most = n;
    }
    const std::optional<Made> low = make(b.low);
    return low ? std::optional<Way>(Way{low->said, b.low}) : std::nullopt;
}

// What else would fit, each encoded and counted: the plan `at` is the
// output at its smallest, of `size` bytes.
QString alternatives(const Plan &at, std::int64_t size, const PointList &list, Console &console)
{
    const std::int64_t budget = *at.maxSize;
    const Options &asked = *at.asked;
    QStringList ways, formats;
    std::int64_t floor = -1; // one tick's bytes, the least there is
    double kept = 0;          // the share of what is shown a cut keeps
    Console::Parts parts(console);

    // --to (after --from, as given): the bytes grow about as the ticks
    // shown. A still shows one moment whatever its length.
    const std::int64_t from = at.frames.from, shown = at.frames.to - from;
    if (shown > 1 && at.format->kind != FormatKind::Still) {
        parts.next(0.1, 3);
        const Parsed<Plan> one = replanned(at, list, [&](Options &o) { o.to = QString::number(from + 1); });
        floor = one.ok() ? encodedBytes(one.value(), list, console) : -1;
        if (floor >= 0 && floor <= budget) {
            parts.next(1, 2);
            // A share of the whole where that names a tick after the
            // start, else the tick.
            const auto endingAt = [&](double ticks) -> std::optional<Made> {
                const std::int64_t to = from + std::max<std::int64_t>(1, std::int64_t(ticks));
                const std::int64_t percent = at.total > 0 ? 100 * to / at.total : 0;
                QString text = QStringLiteral("%1%").arg(percent);
                const std::optional<std::int64_t> named = parseMoment(text, at.total);
                if (percent < 1 || !named || *named <= from)
                    text = QString::number(to);
                return Made{asked.from ? QStringLiteral("--from %1 --to %2").arg(*asked.from, text)
                                       : QStringLiteral("--to %1").arg(text),
                            replanned(at, list, [&text](Options &o) { o.to = text; })};
            };
            if (const std::optional<Way> cut = shrunk({1, double(shown), floor, size}, budget, endingAt, list, console)) {
                ways << cut->said;
                kept = cut->value / double(shown);
            }
        }
    }

    // --duration: a quicker drawing takes fewer frames, though each shows
    // more (the bytes may grow); three quarters, half and a quarter of its
    // time are tried, the poster and the hold kept. Each try is a whole
    // encode, and a quarter of the time saves less than a cut: tried only
    // where a cut keeps less than half of what is shown, and never where
    // one tick is over the budget already.
    if ((at.format->kind == FormatKind::Animation || at.format->kind == FormatKind::Video) && kept < 0.5
        && floor <= budget) {
        const double heldS = double(at.holdEndMs + at.frames.posterMs) / 1000;
        const double drawingS = double(plannedMs(at)) / 1000 - heldS;
        for (const double share : {0.75, 0.5, 0.25}) {
            const double seconds = std::floor((heldS + drawingS * share) * 10) / 10;
            if (seconds - heldS < 1)
                break; // a drawing that flashes by is no way out
            parts.next(share, 0.5);
            if (fitting(replanned(at, list,
                                  [seconds](Options &o) {
                                      o.duration = seconds;
                                      o.speedup.reset();
                                  }),
                        budget, list, console)) {
                ways << QStringLiteral("--duration %1").arg(seconds);
                break;
            }
        }
    }

    // A smaller --scale: the bytes go about as the pixels; one step
    // smaller again where the first misses.
    if (!at.frame.fitted && at.frame.scale > 1) {
        parts.next(0.5, 1);
        const int scale = at.frame.scale;
        int s = scale - 1;
        while (s > 1 && double(size) * s * s / (scale * scale) > double(budget) * Aim)
            --s;
        for (const int tried : {s, s - 1}) {
            if (tried >= 1 && fitting(replanned(at, list, [tried](Options &o) { o.scale = tried; }), budget, list,
                                      console)) {
                ways << QStringLiteral("--scale %1").arg(tried);
                break;
            }
        }
    }

    // The page, which pays for a position far less than a frame does (as
    // the command line makes it: at the frame length asked, which its keys
    // step by).
    if (at.format->kind != FormatKind::Page && !at.frame.fitted) {
        parts.next(0.1, 0);
        const Format &page = firstOfKind(FormatKind::Page);
        if (const std::optional<Plan> as = planAs(withFrameMs(at, asked.frameMs), page)) {
            const std::int64_t n = encodedBytes(*as, list, console);
            if (n <= budget)
                formats << QStringLiteral("as .%1 (%2 bytes)").arg(QLatin1String(page.name), bytes(n));
        }
    }

    if (!ways.isEmpty())
        return QStringLiteral("it would fit with %1%2")
            .arg(listed(ways), formats.isEmpty() ? QString() : QStringLiteral(", or ") + formats.first());
    if (!formats.isEmpty())
        return QStringLiteral("it would fit %1").arg(formats.first());
    if (floor > budget)
        return QStringLiteral("nothing shorter fits either: one tick alone takes %1 bytes").arg(bytes(floor));
    return QStringLiteral("nothing else here would fit");
}

// Who takes the bytes: the output, or nobody named where --check says it
// after the format's name.
QString outputName(const Plan &plan)
{
    if (plan.checking)
        return QString();
    return (plan.output == QLatin1String("-") ? QStringLiteral("the output") : plan.output) + QLatin1Char(' ');
}

// Nothing fits: the smallest output reached, `size` bytes as the plan
// `at` makes it (`how` says how), and, when `advise`, what would fit.
[[noreturn]] void nothingFits(const Plan &at, std::int64_t size, const QString &how, const PointList &list,
                              Console &console, bool advise)
{
    throw OutputError(QStringLiteral("%1takes at least %2 bytes%3, over --max-size %4%5")
                          .arg(outputName(at), bytes(size), how, bytes(*at.maxSize),
                               advise ? QStringLiteral(": ") + alternatives(at, size, list, console) : QString()),
                      true);
}

// Up to a tenth of a second, where a drawing still moves.
constexpr int LongestChosenMs = 100;

} // namespace

QList<int> frameLengths(int asked)
{
    QList<int> lengths;
    for (int ms = asked; ms <= std::max(asked, LongestChosenMs); ms += 10)
        lengths << ms;
    return lengths;
}

namespace {

// Pieces of the animation, each encoded on its own at the lengths
// predicted (but for what they hold alike at every length,
// encodePiece()): what a length adds to the bytes of the pieces, or
// saves, it does to the whole in proportion. Pieces spread over it, a
// twentieth of it in all (piecesOf()), played from a replay kept at their
// starts; where they come to half of it, the whole is made at each length
// instead.
struct Pieces
{
    std::vector<Replay> starts;
    std::int64_t ticks = 0; // of each
    double toWhole = 1;
    bool whole = false;
};

Pieces piecesOf(const Plan &plan, const PointList &list)
{
    Pieces pieces;
    const std::int64_t from = plan.frames.from, shown = plan.frames.to - from;
    const auto second = std::int64_t(std::ceil(100 * plan.frames.speedup));
    // A twentieth of it in all, in pieces of a second or more, as many as
    // that makes up to twelve: the more places, the nearer the whole.
    const std::int64_t total = shown / 20;
    const int count = int(std::clamp<std::int64_t>(total / second, 4, 12));
    pieces.ticks = std::max(total / count, second);
    if (2 * count * pieces.ticks >= shown) {
        pieces.whole = true;
        return pieces;
    }
    pieces.starts.reserve(std::size_t(count));
    Replay replay(list, plan.settings, plan.frame.canvas);
    for (int k = 0; k < count; ++k) {
        const std::int64_t start = from + shown * (2 * k + 1) / (2 * count) - pieces.ticks / 2;
        while (replay.ticks() < start)
            replay.tick();
        pieces.starts.emplace_back(replay);
    }
    pieces.toWhole = double(shown) / double(count * pieces.ticks);
    return pieces;
}

std::int64_t piecesBytes(const Plan &plan, const Pieces &pieces, int frameMs, Console &console)
{
    Console::Parts parts(console);
    std::int64_t total = 0;
    for (std::size_t k = 0; k < pieces.starts.size(); ++k) {
        parts.next(1, double(pieces.starts.size() - k - 1));
        Plan piece = withFrameMs(plan, frameMs);
        piece.frames.from = pieces.starts[k].ticks();
        piece.frames.to = piece.frames.from + pieces.ticks;
        total += pieceBytes(piece, pieces.starts[k], console);
    }
    return total;
}

// The pieces' bytes at each length, as the whole's: encoded when first
// asked for, and then kept.
class Predicted
{
public:
    Predicted(const Plan &plan, const Pieces &pieces, Console &console)
        : m_plan(plan), m_pieces(pieces), m_console(console)
    {
    }
    double operator()(int ms)
    {
        const auto known = m_bytes.find(ms);
        if (known != m_bytes.end())
            return known->second;
        const double n = double(piecesBytes(m_plan, m_pieces, ms, m_console)) * m_pieces.toWhole;
        m_bytes[ms] = n;
        return n;
    }

private:
    const Plan &m_plan;
    const Pieces &m_pieces;
    Console &m_console;
    std::map<int, double> m_bytes;
};

// Where its pieces put the length asked this far over the budget, it is
// not made: what they say of the whole comes within a few per cent.
constexpr double FarOver = 0.15;

// Whole lengths made that miss before the search gives up on what is
// predicted to fit.
constexpr int Misses = 2;

// How far a length may come out under its prediction.
constexpr double Unforeseen = 0.05;

struct Chosen
{
    Attempt attempt;
    Plan plan;
};

// The shortest frame length that fits, or a refusal that says the
// smallest size reached and where. Each length's bytes are predicted from
// the pieces, scaled by how far the lengths made came out over theirs,
// and the shortest predicted to fit is made; where it misses, the next.
// What was asked is made first, unless the pieces put it far over.
Chosen animationWithin(const Plan &plan, const PointList &list, Console &console, bool advise)
{
    const std::int64_t budget = *plan.maxSize;
    const QList<int> lengths = frameLengths(plan.frames.frameMs);
    const int firstMs = lengths.first();
    Console::Parts parts(console);
    std::map<int, std::int64_t> measured;
    int problems = 0;
    bool made = false;
    // Makes `ms` whole: what it makes if that fits. The first made says
    // the lines that are no number.
    const auto whole = [&](int ms, double rest) -> std::optional<Chosen> {
        parts.next(1, rest);
        const Plan at = withFrameMs(plan, ms);
        Attempt a = attempt(at, list, console, !plan.checking && !made);
        if (!std::exchange(made, true))
            problems = a.problems;
        a.problems = problems;
        measured[ms] = a.size;
        if (a.size > budget)
            return std::nullopt;
        return Chosen{std::move(a), at};
    };
    const Pieces pieces = lengths.size() > 1 ? piecesOf(plan, list) : Pieces{{}, 0, 1, true};
    if (pieces.whole) {
        // Short: each length made whole, the shortest first.
        for (qsizetype k = 0; k < lengths.size(); ++k)
            if (std::optional<Chosen> c = whole(lengths[k], double(lengths.size() - k - 1)))
                return std::move(*c);
    } else {
        Predicted predicted(plan, pieces, console);
        const double piecesCost = 1 / pieces.toWhole;
        // The measured bytes over the predicted of the lengths made: the
        // first made scales every prediction, the most yet scales them
        // after a miss.
        double anchor = 0, over = 0;
        const auto expected = [&](int ms) {
            parts.next(piecesCost, 2);
            return predicted(ms) * (over > 0 ? over : 1);
        };
        const auto madeWhole = [&](int ms) {
            std::optional<Chosen> c = whole(ms, 1);
            const double ratio = double(measured[ms]) / predicted(ms);
            if (anchor == 0)
                anchor = ratio;
            over = c ? anchor : std::max(over, ratio);
            return c;
        };
        const auto fits = [&](int ms) { return !measured.count(ms) && expected(ms) <= double(budget); };
        if (expected(firstMs) * (1 - FarOver) <= double(budget))
            if (std::optional<Chosen> c = madeWhole(firstMs))
                return std::move(*c);
        // Of the lengths not made, the one predicted smallest; of those
        // made, the smallest.
        const auto smallestPredicted = [&]() {
            std::optional<int> smallest;
            for (const int ms : lengths)
                if (!measured.count(ms) && (!smallest || expected(ms) < expected(*smallest)))
                    smallest = ms;
            return smallest;
        };
        const auto leastMade = [&]() {
            return std::min_element(measured.begin(), measured.end(),
                                    [](const auto &a, const auto &b) { return a.second < b.second; });
        };
        // The shortest predicted to fit, else the one predicted smallest.
        const auto candidate = [&]() -> std::optional<int> {
            for (const int ms : lengths)
                if (fits(ms))
                    return ms;
            const std::optional<int> smallest = smallestPredicted();
            const auto least = leastMade();
            // Not where one made already came out smaller.
            if (smallest && least != measured.end() && expected(*smallest) > double(least->second))
                return std::nullopt;
            return smallest;
        };
        for (int misses = 0; misses < Misses; ++misses) {
            const std::optional<int> ms = candidate();
            if (!ms)
                break;
            if (std::optional<Chosen> c = madeWhole(*ms)) {
                // Scaled by what it came to, the length before may fit
                // too: made where predicted to, and kept where it does.
                const int before = *ms - 10;
                if (before > firstMs && fits(before))
                    if (std::optional<Chosen> shorter = whole(before, 0))
                        return std::move(*shorter);
                return std::move(*c);
            }
        }
        // Before a refusal: the lengths left that their pieces, as near
        // as pieces come, may still put under the budget, the shortest
        // first; then the one predicted smallest, where it is predicted
        // under those made.
        for (const int ms : lengths)
            if (!measured.count(ms) && expected(ms) * (1 - Unforeseen) <= double(budget))
                if (std::optional<Chosen> c = madeWhole(ms))
                    return std::move(*c);
        const std::optional<int> smallest = smallestPredicted();
        const auto least = leastMade();
        if (smallest && (least == measured.end() || expected(*smallest) < double(least->second)))
            if (std::optional<Chosen> c = madeWhole(*smallest))
                return std::move(*c);
    }
    const auto least = std::min_element(measured.begin(), measured.end(),
                                        [](const auto &a, const auto &b) { return a.second < b.second; });
    parts.next(1, 0);
    nothingFits(withFrameMs(plan, least->first), least->second,
                lengths.size() == 1 ? QStringLiteral(" with frames of %1 ms").arg(least->first)
                                    : QStringLiteral(" with frames of %1 ms, its smallest at %2 to %3 ms")
                                          .arg(least->first)
                                          .arg(firstMs)
                                          .arg(lengths.last()),
                list, console, advise);
}

// The quality to try next, of those measured (quality: bytes): between
// the highest that was over and the lowest that fitted, as ln(bytes)
// goes with the quality; past the highest where none fitted. Empty when
// no step is left.
std::optional<double> nextQuality(const std::map<double, std::int64_t> &measured, std::int64_t budget,
                                  const Format &format)
{
    // In whole steps: a step of a tenth is counted in tenths.
    const double aim = std::log(double(budget) * Aim), step = format.qualityStep, perUnit = std::round(1 / step);
    // The highest over, the one over before it, the lowest that fitted.
    double overQ = -1, overLn = 0, beforeQ = -1, beforeLn = 0, underQ = -1, underLn = 0;
    for (const auto &[q, n] : measured) {
        if (n > budget) {
            beforeQ = overQ;
            beforeLn = overLn;
            overQ = q;
            overLn = std::log(double(n));
        } else if (underQ < 0) {
            underQ = q;
            underLn = std::log(double(n));
        }
    }
    if (overQ < 0)
        return std::nullopt;
    double q = 0;
    if (underQ >= 0) {
        q = overQ + (underQ - overQ) * (overLn - aim) / std::max(1e-9, overLn - underLn);
    } else {
        double slope = format.shrinkPerQuality;
        if (beforeQ >= 0 && overLn < beforeLn)
            slope = (beforeLn - overLn) / (overQ - beforeQ);
        q = overQ + (overLn - aim) / slope;
    }
    q = std::clamp(std::ceil(q * perUnit - 1e-6), std::round(overQ * perUnit) + 1, format.qualityMax * perUnit);
    if (underQ >= 0)
        q = std::min(q, std::round(underQ * perUnit) - 1);
    q /= perUnit;
    if (q <= overQ || measured.count(q))
        return std::nullopt;
    return q;
}

QString quality(double q)
{
    return QStringLiteral(" at --quality %1").arg(q);
}

// The CRF asked for if it fits, else a higher one: two tries from the
// sizes measured, the highest CRF where neither fits.
Chosen videoWithin(const Plan &plan, const PointList &list, Console &console, bool advise)
{
    const std::int64_t budget = *plan.maxSize;
    const Format &format = *plan.format;
    Console::Parts parts(console);
    parts.next(1, 2);
    Attempt first = attempt(plan, list, console, !plan.checking);
    const int problems = first.problems;
    if (first.size <= budget)
        return {std::move(first), plan};
    std::map<double, std::int64_t> measured{{plan.quality, first.size}};
    first = {};
    Chosen best;
    const auto keepIfBest = [&](Attempt &a, double q) {
        if (a.size <= budget && (!best.attempt.file || a.size > best.attempt.size)) {
            a.problems = problems;
            best = {std::move(a), withQuality(plan, q)};
        }
    };
    // Two tries, and a third where neither fitted.
    for (int round = 0; round < 3 && !(round == 2 && best.attempt.file); ++round) {
        const std::optional<double> q = nextQuality(measured, budget, format);
        if (!q)
            break;
        parts.next(1, round == 0 ? 1 : 0);
        Attempt a = attempt(withQuality(plan, *q), list, console, false);
        measured[*q] = a.size;
        keepIfBest(a, *q);
        if (best.attempt.file && best.attempt.size >= std::int64_t(double(budget) * 0.95))
            break;
    }
    const double most = format.qualityMax;
    if (!best.attempt.file && !measured.count(most)) {
        parts.next(1, 0);
        Attempt a = attempt(withQuality(plan, most), list, console, false);
        measured[most] = a.size;
        keepIfBest(a, most);
    }
    if (best.attempt.file)
        return best;
    const auto least = std::min_element(measured.begin(), measured.end(),
                                        [](const auto &a, const auto &b) { return a.second < b.second; });
    parts.next(1, 0);
    nothingFits(withQuality(plan, least->first), least->second, quality(least->first), list, console, advise);
}

} // namespace

int encodeWithin(const Plan &plan, const PointList &list, QIODevice &out, Console &console, Plan *chosen,
                 bool advise)
{
    Chosen c;
    switch (plan.format->kind) {
    case FormatKind::Animation:
        c = animationWithin(plan, list, console, advise);
        break;
    case FormatKind::Video:
        c = videoWithin(plan, list, console, advise);
        break;
    case FormatKind::Still:
    case FormatKind::Page:
        c = {attempt(plan, list, console, !plan.checking), plan};
        if (c.attempt.size > *plan.maxSize)
            nothingFits(plan, c.attempt.size, QString(), list, console, advise);
        break;
    }
    copyOut(c.attempt, out);
    if (chosen)
        *chosen = c.plan;
    return c.attempt.problems;
}
