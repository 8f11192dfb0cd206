#pragma once

#include "Formats.h"
#include "FrameSink.h"
#include "Places.h"
#include "PointList.h"
#include "Replay.h"
#include "Timeline.h"

#include <QSize>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <utility>

// A command line that cannot be followed: the message is said, and the
// program exits with 2.
struct UsageError
{
    QString message;
};

// A value, or the usage error met on the way to it.
template <typename T>
class Parsed
{
public:
    Parsed(T value) : m_value(std::move(value)) {}
    Parsed(UsageError error) : m_error(std::move(error.message)) {}

    bool ok() const { return m_value.has_value(); }
    const T &value() const { return *m_value; }
    const QString &error() const { return m_error; }

private:
    std::optional<T> m_value;
    QString m_error;
};

// What the command line asks for, checked as far as it can be without
// the recording.
struct Options
{
    enum class Action { Render, Check, Help, Version, ListPlaces };
    Action action = Action::Render;
    QString text;          // what Help, Version and ListPlaces print
    QString input, output; // "-" for the standard streams; no output when only checking
    const Format *format = nullptr;
    ReplaySettings settings;
    OutputOptions out; // all but the canvas, known with the recording
    std::int64_t holdEndMs = 0, posterMs = 0;
    std::optional<QSize> canvas;
    std::optional<std::int64_t> ticks;
    std::int64_t passes = 1;
    std::optional<QString> from, to, at; // moments, in a form parseMoment() takes
    std::optional<double> speedup, duration;
    std::optional<QSize> fit;          // a frame the picture is enlarged into
    std::optional<std::int64_t> maxSize; // bytes the output may take
    const Place *place = nullptr;        // --for
};

// A picture enlarged into a frame: by `scale`, at `offset` in it; or,
// where `shrunk` is valid, made that size (Shrink.h) at `offset`.
struct Fit
{
    QSize frame;
    int scale = 1;
    QPoint offset;
    QSize shrunk;
};

// No I/O: the arguments as QCoreApplication::arguments() gives them.
Parsed<Options> parseOptions(const QStringList &arguments);

// What is to be made of one recording.
struct Plan
{
    const Format *format = nullptr;
    bool checking = false;
    QString input, output;
    ReplaySettings settings;
    QSize canvas;
    PassLengths passes;
    FrameOptions frames;
    std::int64_t holdEndMs = 0;
    std::int64_t total = 0;         // the ticks played in all
    std::optional<std::int64_t> at; // the still's moment
    OutputOptions out;
    std::optional<Fit> fit;
    std::optional<std::int64_t> maxSize;
    const Place *place = nullptr;
};

// A size as --max-size takes it: bytes, or with k, M, G (powers of 1000)
// or KiB, MiB, GiB (powers of 1024); empty when it is none.
std::optional<std::int64_t> parseByteSize(const QString &text);

// No I/O either; what is worth saying but no error goes to `notices`.
Parsed<Plan> planFor(const Options &options, const PointList &list, QStringList &notices);
