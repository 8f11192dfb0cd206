#include "RenderAdapter.h"

#include "Animation.h"
#include "Budget.h"
#include "Check.h"
#include "Console.h"
#include "Driver.h"
#include "Encode.h"
#include "Fitted.h"
#include "Formats.h"
#include "Options.h"
#include "Output.h"
#include "Pixels.h"
#include "Places.h"
#include "Plan.h"
#include "PointList.h"
#include "Replay.h"
#include "Timeline.h"

#include <QFileInfo>
#include <QLocale>

#include <cmath>

class PlannedShare::Data
{
public:
    Plan plan;
    const Place *place = nullptr;
    // The preview's replay, carried forward from frame to frame.
    std::unique_ptr<Replay> replay;
    const PointList *replayOf = nullptr;
};

namespace {

// Thrown through the renderer when the window asks it to stop.
struct Stopped : OutputError
{
    Stopped() : OutputError(QStringLiteral("stopped"), true) {}
};

// Bytes written, and nothing kept; asks on every write whether to stop.
class Counter : public QIODevice
{
public:
    explicit Counter(const StopAsked &stop) : m_stop(stop) { open(QIODevice::WriteOnly | QIODevice::Unbuffered); }
    qint64 count() const { return m_count; }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *, qint64 size) override
    {
        if (m_stop && m_stop())
            throw Stopped();
        m_count += size;
        return size;
    }

private:
    const StopAsked &m_stop;
    qint64 m_count = 0;
};

QString number(double value)
{
    return QString::number(value, 'g', 10);
}

// The smallest frame of that shape that holds `picture`, even sides so
// that video takes it too.
QSize frameAround(QSize picture, const QString &shape)
{
    const QStringList wh = shape.split(QLatin1Char(':'));
    const std::int64_t a = wh.value(0).toInt(), b = wh.value(1).toInt();
    if (a <= 0 || b <= 0)
        return picture;
    std::int64_t w = picture.width(), h = picture.height();
    if (w * b >= h * a)
        h = (w * b + a - 1) / a;
    else
        w = (h * a + b - 1) / b;
    return QSize(int((w + 1) & ~std::int64_t(1)), int((h + 1) & ~std::int64_t(1)));
}

QStringList argumentsWith(const ShareChoice &c, const QString &recording, const QString &output, const QString &fit)
{
    QStringList a{QStringLiteral("risuem-render"), recording, QStringLiteral("-o"), output};
    if (!c.place.isEmpty())
        a << QStringLiteral("--for") << c.place;
    else
        a << QStringLiteral("--format") << c.format;
    a << QStringLiteral("--colour") << c.colour << QStringLiteral("--size") << QString::number(c.dotSize);
    if (!c.background.isEmpty())
        a << QStringLiteral("--background") << c.background;
    if (c.lengthS > 0)
        a << QStringLiteral("--duration") << number(c.lengthS);
    else if (c.speedup != 1)
        a << QStringLiteral("--speedup") << number(c.speedup);
    if (c.fromPercent > 0)
        a << QStringLiteral("--from") << QStringLiteral("%1%").arg(c.fromPercent);
    if (c.toPercent < 100)
        a << QStringLiteral("--to") << QStringLiteral("%1%").arg(c.toPercent);
    if (!fit.isEmpty())
        a << QStringLiteral("--fit") << fit;
    else if (c.scale > 1)
        a << QStringLiteral("--scale") << QString::number(c.scale);
    return a;
}

struct Planned
{
    std::optional<Plan> plan;
    QString error;
    QStringList notices;
};

Planned planOf(const QStringList &arguments, const PointList &list)
{
    Planned p;
    const Parsed<Options> options = parseOptions(arguments);
    if (!options.ok()) {
        p.error = options.error();
        return p;
    }
    const Parsed<Plan> plan = planFor(options.value(), list, p.notices);
    if (!plan.ok())
        p.error = plan.error();
    else
        p.plan = plan.value();
    return p;
}

std::vector<PlannedShare::Frame> framesOf(const Plan &plan)
{
    std::vector<PlannedShare::Frame> frames;
    const FramePlan timeline(plan.passes, plan.frames);
    switch (plan.format->kind) {
    case FormatKind::Still:
        frames.push_back({plan.passes.sameAs(plan.at.value_or(timeline.lastTick())), 0, false});
        break;
    case FormatKind::Page:
    case FormatKind::Animation:
    case FormatKind::Video: {
        FramePlan next = timeline;
        for (PlannedFrame f; next.next(f);)
            frames.push_back({f.tick, f.durationMs, f.poster});
        if (frames.empty())
            frames.push_back({timeline.lastTick(), 0, false});
        frames.back().durationMs += plan.holdEndMs;
        break;
    }
    }
    return frames;
}

// Renders with a console that stops when asked and tells the progress;
// a quiet one says nothing on standard error.
template <typename Work>
RenderOutcome guarded(const StopAsked &stop, const Progress &progress, bool quiet, Work work)
{
    RenderOutcome outcome;
    Console console;
    console.quiet = quiet;
    console.onProgress = [&](double done) {
        if (stop && stop())
            throw Stopped();
        if (progress)
            progress(done);
    };
    try {
        Plan chosen;
        outcome.bytes = work(console, chosen);
        outcome.frameMs = chosen.frames.frameMs;
        outcome.quality = chosen.quality;
    } catch (const Stopped &) {
        outcome.stopped = true;
    } catch (const OutputError &e) {
        outcome.error = e.message();
    } catch (const std::bad_alloc &) {
        outcome.error = QStringLiteral("Out of memory");
    }
    return outcome;
}

} // namespace

std::vector<PlaceName> placeNames()
{
    std::vector<PlaceName> names;
    for (const Place *p = placesBegin(); p != placesEnd(); ++p)
        names.push_back({QLatin1String(p->id), QString::fromUtf8(p->displayName),
                         p->budgetAs ? QString::fromUtf8(p->budgetAs) : QString(), p->budget});
    return names;
}

QStringList shareFormatNames()
{
    return ::formatNames();
}

LoadedRecording::LoadedRecording() : m_list(std::make_unique<PointList>()) {}
LoadedRecording::~LoadedRecording() = default;
LoadedRecording::LoadedRecording(const LoadedRecording &other)
    : m_path(other.m_path), m_list(std::make_unique<PointList>(*other.m_list))
{
}

QString LoadedRecording::load(const QString &path)
{
    auto list = std::make_unique<PointList>();
    if (const std::optional<UsageError> failed = loadRecording(*list, path))
        return failed->message;
    m_list = std::move(list);
    m_path = path;
    return {};
}

PlannedShare::PlannedShare(std::unique_ptr<Data> data) : m_data(std::move(data)), m_frames(framesOf(m_data->plan)) {}
PlannedShare::~PlannedShare() = default;
PlannedShare::PlannedShare(PlannedShare &&) noexcept = default;
PlannedShare &PlannedShare::operator=(PlannedShare &&) noexcept = default;

QString PlannedShare::formatName() const
{
    return m_data->plan.format->displayName();
}

QString PlannedShare::extension() const
{
    return QLatin1String(m_data->plan.format->extension);
}

std::int64_t PlannedShare::budget() const
{
    return m_data->plan.maxSize.value_or(0);
}

QString PlannedShare::budgetAs() const
{
    if (m_data->place && m_data->place->budget == budget() && m_data->place->budgetAs)
        return QString::fromUtf8(m_data->place->budgetAs);
    return QStringLiteral("%1 bytes").arg(QLocale::c().toString(qlonglong(budget())));
}

bool PlannedShare::still() const
{
    return m_data->plan.format->kind == FormatKind::Still;
}

bool PlannedShare::video() const
{
    return m_data->plan.format->kind == FormatKind::Video;
}

QSize PlannedShare::written() const
{
    return m_data->plan.frame.size;
}

int PlannedShare::frameMs() const
{
    return m_data->plan.frames.frameMs;
}

double PlannedShare::quality() const
{
    return m_data->plan.quality;
}

QImage PlannedShare::picture(const PointList &list, const Frame &frame) const
{
    const Plan &plan = m_data->plan;
    const std::int64_t tick = frame.poster ? FramePlan(plan.passes, plan.frames).lastTick() : frame.tick;
    const std::int64_t at = plan.passes.sameAs(tick);
    std::unique_ptr<Replay> &replay = m_data->replay;
    if (!replay || m_data->replayOf != &list || replay->ticks() > at) {
        replay = std::make_unique<Replay>(list, plan.settings, plan.frame.canvas);
        m_data->replayOf = &list;
    }
    while (replay->ticks() < at)
        replay->tick();
    const QImage &drawn = replay->image();
    // As the writer is handed it: fitted into its frame, or enlarged and
    // padded to the frame's sides, then each pixel as it is written.
    const OutputOptions out = writtenOptions(plan);
    const QRgb paper = plan.settings.paper;
    QImage shown;
    if (plan.frame.fitted) {
        shown = fittedPicture(drawn, plan.frame, paper).convertToFormat(QImage::Format_ARGB32);
    } else {
        shown = QImage(plan.frame.size, QImage::Format_ARGB32);
        shown.fill(paper);
        ScaledArea rows(drawn, drawn.rect(), plan.frame.scale);
        for (int y = 0; y < rows.height(); ++y)
            std::copy_n(rows.row(y), rows.width(), reinterpret_cast<QRgb *>(shown.scanLine(y)));
    }
    for (int y = 0; y < shown.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(shown.scanLine(y));
        for (int x = 0; x < shown.width(); ++x)
            line[x] = out.written(line[x]);
    }
    return shown;
}

QStringList shareArguments(const ShareChoice &choice, const QString &recording, const QString &output)
{
    return argumentsWith(choice, recording, output, {});
}

PlanResult planShare(const ShareChoice &choice, const LoadedRecording &recording, const QString &output)
{
    PlanResult result;
    Planned first = planOf(argumentsWith(choice, recording.path(), output, {}), recording.list());
    if (first.plan && !choice.frame.isEmpty() && !first.plan->frame.fitted) {
        // The frame is known once the picture's size is.
        const QSize frame = frameAround(first.plan->frame.canvas * std::max(1, choice.scale), choice.frame);
        first = planOf(argumentsWith(choice, recording.path(), output,
                                     QStringLiteral("%1x%2").arg(frame.width()).arg(frame.height())),
                       recording.list());
    }
    result.notices = first.notices;
    if (!first.plan) {
        result.error = first.error;
        return result;
    }
    auto data = std::make_unique<PlannedShare::Data>();
    data->plan = *first.plan;
    data->place = choice.place.isEmpty() ? nullptr : placeNamed(choice.place);
    result.plan = std::make_unique<PlannedShare>(std::move(data));
    return result;
}

QString suggestedName(const ShareChoice &choice, const QString &recording)
{
    const Place *place = choice.place.isEmpty() ? nullptr : placeNamed(choice.place);
    const Format *format = formatNamed(place ? QLatin1String(place->format) : choice.format);
    const QString extension = format ? QLatin1String(format->extension) : choice.format;
    if (place)
        return placeFileName(recording, *place, extension);
    const QString base = QFileInfo(recording).completeBaseName();
    return QStringLiteral("%1.%2").arg(base.isEmpty() ? QStringLiteral("recording") : base, extension);
}

RenderOutcome countBytes(const PlannedShare &share, const PointList &list, const StopAsked &stop)
{
    const Plan &plan = share.data().plan;
    // In the background, again at every change: its lines that are no
    // number are said by Save, as risuem-render says them, not by each count.
    return guarded(stop, {}, true, [&](Console &console, Plan &chosen) -> std::int64_t {
        Counter counter(stop);
        render(plan, list, counter, console, &chosen);
        return counter.count();
    });
}

namespace {

// The pieces an estimate encodes: this many, each this share of the
// animation and a second of it at least; the estimate is made only where
// they come to a tenth of it or less.
constexpr int EstimatePieces = 8;
constexpr int EstimateShare = 80;
constexpr int EstimateCost = 10;

} // namespace

RenderOutcome estimateBytes(const PlannedShare &share, const PointList &list, const StopAsked &stop)
{
    const Plan &plan = share.data().plan;
    // A video's bytes do not add up piece by piece (each would start on a
    // key frame), nor does a budget lengthen its frames.
    if (plan.format->kind != FormatKind::Animation)
        return {};
    const std::int64_t from = plan.frames.from, shown = plan.frames.to - from;
    const auto second = std::int64_t(std::ceil(100 * plan.frames.speedup));
    const std::int64_t ticks = std::max(shown / EstimateShare, second);
    if (EstimatePieces * ticks * EstimateCost > shown)
        return {};
    return guarded(stop, {}, true, [&](Console &console, Plan &) -> std::int64_t {
        // The replay at each piece's start, kept for every length tried.
        std::vector<Replay> starts;
        starts.reserve(EstimatePieces);
        Replay replay(list, plan.settings, plan.frame.canvas);
        replay.onBadLine = nullptr;
        for (int k = 0; k < EstimatePieces; ++k) {
            const std::int64_t start = from + shown * (2 * k + 1) / (2 * EstimatePieces) - ticks / 2;
            while (replay.ticks() < start) {
                replay.tick();
                if (stop && replay.ticks() % 4096 == 0 && stop())
                    throw Stopped();
            }
            starts.emplace_back(replay);
        }
        const auto bytesAt = [&](int ms) {
            std::int64_t bytes = 0;
            for (const Replay &start : starts) {
                Plan piece = plan;
                piece.frames.frameMs = ms;
                piece.frames.from = start.ticks();
                piece.frames.to = start.ticks() + ticks;
                bytes += pieceBytes(piece, start, console);
            }
            return std::int64_t(std::llround(double(bytes) * double(shown) / double(EstimatePieces * ticks)));
        };
        // As the budget chooses: the shortest frame length that fits. The
        // longest is tried second, so that what fits nowhere is told at once
        // (as its smallest).
        const std::int64_t asked = bytesAt(plan.frames.frameMs);
        const std::int64_t budget = plan.maxSize.value_or(0);
        const QList<int> lengths = frameLengths(plan.frames.frameMs);
        if (budget == 0 || asked <= budget || lengths.size() == 1)
            return asked;
        const std::int64_t longest = bytesAt(lengths.last());
        if (longest > budget)
            return std::min(asked, longest);
        for (qsizetype k = 1; k + 1 < lengths.size(); ++k)
            if (const std::int64_t bytes = bytesAt(lengths[k]); bytes <= budget)
                return bytes;
        return longest;
    });
}

RenderOutcome saveShare(const PlannedShare &share, const PointList &list, const QString &path, const StopAsked &stop,
                        const Progress &progress)
{
    Plan plan = share.data().plan;
    plan.output = path;
    std::optional<OutputFile> output;
    RenderOutcome outcome = guarded(stop, progress, false, [&](Console &console, Plan &chosen) -> std::int64_t {
        output.emplace(path);
        try {
            render(plan, list, output->device(), console, &chosen);
            if (stop && stop())
                throw Stopped();
            output->commit();
        } catch (const Stopped &) {
            throw;
        } catch (const OutputError &e) {
            throw OutputError(output->describe(e), true);
        }
        return QFileInfo(path).size();
    });
    output.reset(); // a stopped or failed file is gone before the window hears of it
    return outcome;
}
