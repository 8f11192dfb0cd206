#include "Plan.h"

#include "Fitted.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace {

// The moment a checked text names, within `total` ticks.
std::optional<std::int64_t> momentAt(const std::optional<QString> &text, const char *name, std::int64_t total,
                                     QString &error)
{
    if (!text)
        return std::nullopt;
    const std::optional<std::int64_t> t = parseMoment(*text, total);
    if (!t || *t > std::max(total, LongestTicks))
        error = momentForm(name);
    return t;
}

bool isWhole(const QString &moment)
{
    static const QRegularExpression whole(QStringLiteral("^100(\\.0*)?%$"));
    return whole.match(moment).hasMatch();
}

QSize automaticCanvas(const DotExtent &extent, int cap, QStringList &notices)
{
    if (extent.cut > 0)
        notices << QStringLiteral("%1 beyond %2 pixels and %3 cut there; --canvas sets the size")
                       .arg(extent.cut == 1 ? QStringLiteral("1 dot reaches")
                                            : QStringLiteral("%1 dots reach").arg(extent.cut))
                       .arg(cap)
                       .arg(extent.cut == 1 ? QStringLiteral("is") : QStringLiteral("are"));
    if (extent.off > 0)
        notices << QStringLiteral("%1 wholly left of or above the picture, where no canvas reaches")
                       .arg(extent.off == 1 ? QStringLiteral("1 dot lies")
                                            : QStringLiteral("%1 dots lie").arg(extent.off));
    return extent.fitting;
}

// Refused where the encoder could not take so many pixels a frame: the
// frame as asked for, before a video's sides are made even.
std::optional<UsageError> tooLarge(const Format &format, const FrameGeometry &frame)
{
    const QSize asked = frame.fitted ? frame.size : frame.picture();
    const std::int64_t w = asked.width(), h = asked.height();
    if (format.largestArea == 0 || w * h <= format.largestArea)
        return std::nullopt;
    return UsageError{QStringLiteral("%1 takes at most %2 pixels a frame (as %3), not %4x%5: give a smaller "
                                     "--canvas or --scale")
                          .arg(format.displayName())
                          .arg(format.largestArea)
                          .arg(QLatin1String(format.largestAreaAs))
                          .arg(w)
                          .arg(h)};
}

// The ticks played, and the part of them shown.
std::optional<UsageError> planTicks(Plan &plan, const Options &o)
{
    if (o.ticks)
        plan.total = *o.ticks;
    else if (plan.passes.first == 0)
        // Only speed 0 replays one dot for ever, and only an entry of 1
        // comes to it.
        return UsageError{QStringLiteral("at speed 0 (--speed 1, rounded down to an even number as the window does) "
                                         "a pass of %1 never ends: give --ticks, or --speed 2 or more")
                              .arg(o.input)};
    else
        plan.total = plan.passes.end(o.passes); // later passes end where the first does
    QString error;
    plan.frames.from = momentAt(o.from, "from", plan.total, error).value_or(0);
    if (error.isEmpty())
        plan.frames.to = momentAt(o.to, "to", plan.total, error).value_or(plan.total);
    if (!error.isEmpty())
        return UsageError{error};
    if (plan.frames.to > plan.total)
        return UsageError{QStringLiteral("--to is past the end, %1 ticks").arg(plan.total)};
    if (plan.frames.from >= plan.frames.to && plan.total > 0)
        return UsageError{QStringLiteral("--from must come before --to")};
    plan.at = momentAt(o.at, "at", plan.total, error);
    if (!error.isEmpty())
        return UsageError{error};
    // All of it is its end picture; a tick number stays as it is.
    if (o.at && isWhole(*o.at))
        plan.at = FramePlan::endPicture(plan.passes, 0, plan.total);
    return std::nullopt;
}

std::optional<UsageError> planSpeedup(Plan &plan, const Options &o)
{
    if (o.speedup) {
        plan.frames.speedup = *o.speedup;
    } else if (o.duration) {
        // The whole animation lasts that long: the passes get what the
        // poster and the hold leave them.
        const double drawingMs = std::round(*o.duration * 1000) - double(o.holdEndMs + o.posterMs);
        if (drawingMs < MinFrameMs)
            return UsageError{QStringLiteral("--duration %1 leaves the drawing no time: the poster and the hold "
                                             "take %2 s")
                                  .arg(*o.duration)
                                  .arg(double(o.holdEndMs + o.posterMs) / 1000)};
        plan.frames.speedup = std::max(1e-6, double(plan.frames.to - plan.frames.from) * 10 / drawingMs);
    }
    return std::nullopt;
}

std::optional<UsageError> placeLength(const Options &o, Plan &plan, QStringList &notices);

// --for: a picture larger than the place takes given fewer whole times or
// made smaller to fit, and an animation longer than it takes sped up;
// given options that break a limit are refused, naming it.
std::optional<UsageError> placeLimits(const Options &o, Plan &plan, QStringList &notices)
{
    const Place &place = *o.place;
    const QSize written = plan.frame.fitted ? plan.frame.size : plan.frame.picture();
    const std::int64_t w = written.width(), h = written.height();
    double shrink = 1;
    if (place.largestSide > 0)
        shrink = std::min(shrink, double(place.largestSide) / double(std::max(w, h)));
    if (place.largestArea > 0)
        shrink = std::min(shrink, std::sqrt(double(place.largestArea) / double(w * h)));
    if (shrink < 1) {
        const QString limit = QStringLiteral("%1 takes at most %2")
                                  .arg(QLatin1String(place.displayName))
                                  .arg(place.largestSide > 0 ? QStringLiteral("%1 pixels a side").arg(place.largestSide)
                                                             : QStringLiteral("%1 pixels a frame").arg(place.largestArea));
        if (o.fit)
            return UsageError{QStringLiteral("--fit %1x%2: %3").arg(w).arg(h).arg(limit)};
        // Fewer whole times where that is enough, else made smaller.
        const int scale = int(std::floor(double(plan.frame.scale) * shrink + 1e-9));
        const QSize frame = scale >= 1 ? QSize() : QSize(std::max(1, int(double(w) * shrink)), std::max(1, int(double(h) * shrink)));
        const Parsed<FrameGeometry> fitted =
            frameFor(*o.format, plan.frame.canvas, std::max(1, scale), scale >= 1 ? std::nullopt : std::optional<QSize>(frame));
        if (!fitted.ok())
            return UsageError{fitted.error()};
        plan.frame = fitted.value();
        if (scale >= 1)
            notices << QStringLiteral("%1: --scale %2").arg(limit).arg(scale);
        else if (plan.frame.shrunk.isValid())
            notices << QStringLiteral("%1: %2").arg(limit, shrinkNotice(plan.frame));
    }
    return placeLength(o, plan, notices);
}

// --for: an animation longer than the place takes sped up to fit.
std::optional<UsageError> placeLength(const Options &o, Plan &plan, QStringList &notices)
{
    const Place &place = *o.place;
    if (place.longestMs == 0 || (o.format->kind != FormatKind::Animation && o.format->kind != FormatKind::Video))
        return std::nullopt;
    FramePlan frames(plan.passes, plan.frames);
    std::int64_t ms = plan.holdEndMs;
    for (PlannedFrame f; frames.next(f);)
        ms += f.durationMs;
    if (ms <= place.longestMs)
        return std::nullopt;
    const QString limit =
        QStringLiteral("%1 takes at most %2 s").arg(QLatin1String(place.displayName)).arg(double(place.longestMs) / 1000);
    if (o.speedup || o.duration)
        return UsageError{QStringLiteral("the animation lasts %1 s: %2").arg(double(ms) / 1000).arg(limit)};
    // A little under the limit: frames round up to their length.
    const double drawingMs = double(place.longestMs) * 0.98 - double(plan.holdEndMs + plan.frames.posterMs);
    if (drawingMs < MinFrameMs)
        return UsageError{QStringLiteral("the poster and the hold take longer than %1").arg(limit)};
    plan.frames.speedup =
        std::max(1e-6, plan.frames.speedup * double(ms - plan.holdEndMs - plan.frames.posterMs) / drawingMs);
    notices << QStringLiteral("%1: sped up %2 times").arg(limit).arg(plan.frames.speedup, 0, 'g', 3);
    return std::nullopt;
}

} // namespace

Parsed<FrameGeometry> frameFor(const Format &format, QSize canvas, int scale, const std::optional<QSize> &fit)
{
    if (fit)
        return fitInto(*fit, canvas, format);
    FrameGeometry frame = FrameGeometry::of(canvas, scale);
    // Players want even sides: the picture is padded with its background
    // on the right and at the bottom, never cut.
    if (format.evenSides)
        frame.size = QSize(frame.size.width() + frame.size.width() % 2, frame.size.height() + frame.size.height() % 2);
    return frame;
}

std::optional<Plan> planAs(const Plan &plan, const Format &format)
{
    Plan as = plan;
    as.format = &format;
    if (&format != plan.format)
        as.quality = format.defaultQuality; // --quality is the asked format's
    // The page fits itself to the browser: it takes the picture unfitted,
    // at the scale --fit leaves, 1.
    const bool fitted = plan.frame.fitted && format.kind != FormatKind::Page;
    const Parsed<FrameGeometry> frame =
        frameFor(format, plan.frame.canvas, plan.frame.fitted ? 1 : plan.frame.scale,
                 fitted ? std::optional<QSize>(plan.frame.size) : std::nullopt);
    if (!frame.ok() || frame.value().size.width() > format.largestSide
        || frame.value().size.height() > format.largestSide || tooLarge(format, frame.value()))
        return std::nullopt;
    as.frame = frame.value();
    return as;
}

Parsed<Plan> planFor(const Options &o, const PointList &list, QStringList &notices)
{
    Plan plan;
    plan.asked = std::make_shared<const Options>(o);
    plan.format = o.format;
    plan.checking = o.action == Options::Action::Check;
    plan.input = o.input;
    plan.output = o.output;
    plan.settings = o.settings;
    plan.holdEndMs = o.holdEndMs;
    plan.frames.frameMs = o.frameMs;
    plan.frames.posterMs = o.posterMs;
    plan.plays = o.plays;
    plan.quality = o.quality;
    plan.background = o.background;
    plan.maxSize = o.maxSize;

    // The automatic canvas's cap holds for the pixels written, after the scale.
    const int cap = std::min(AutomaticCanvasCap, o.format->largestSide) / o.scale;
    DotExtent extent;
    plan.passes = passLengths(list, o.settings, &extent, cap);
    const QSize canvas = o.canvas ? *o.canvas : automaticCanvas(extent, cap, notices);
    const Parsed<FrameGeometry> frame = frameFor(*o.format, canvas, o.scale, o.fit);
    if (!frame.ok())
        return UsageError{frame.error()};
    plan.frame = frame.value();
    if (plan.frame.shrunk.isValid())
        notices << shrinkNotice(plan.frame);
    if (const std::optional<UsageError> refused = planTicks(plan, o))
        return *refused;
    if (const std::optional<UsageError> refused = planSpeedup(plan, o))
        return *refused;
    plan.place = o.place;
    if (o.place)
        if (const std::optional<UsageError> refused = placeLimits(o, plan, notices))
            return *refused;
    if (const std::optional<UsageError> refused = tooLarge(*o.format, plan.frame))
        return *refused;
    return plan;
}

Parsed<Plan> replanned(const Plan &plan, const PointList &list, const std::function<void(Options &)> &change)
{
    Options o = *plan.asked;
    o.format = plan.format;
    change(o);
    QStringList notices;
    Parsed<Plan> changed = planFor(o, list, notices);
    if (!changed.ok())
        return changed;
    Plan as = changed.value();
    as.frames.frameMs = plan.frames.frameMs;
    as.quality = plan.quality;
    return as;
}
