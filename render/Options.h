#pragma once

#include "Formats.h"
#include "Places.h"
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
    int scale = 1;         // each pixel a scale x scale block
    int plays = 0;         // 0: for ever
    int frameMs = MinFrameMs;
    int quality = -1;      // video: the encoder's CRF
    QRgb background = 0xFFFFFFFF; // what the surface's white is written as; alpha 0 is transparent
    std::int64_t holdEndMs = 0, posterMs = 0;
    std::optional<QSize> canvas;
    std::optional<std::int64_t> ticks;
    std::int64_t passes = 1;
    std::optional<QString> from, to, at; // moments, in a form parseMoment() takes
    std::optional<double> speedup, duration;
    std::optional<QSize> fit;          // a frame the picture is fitted to
    std::optional<std::int64_t> maxSize; // bytes the output may take
    const Place *place = nullptr;        // --for
};

// No I/O: the arguments as QCoreApplication::arguments() gives them.
Parsed<Options> parseOptions(const QStringList &arguments);

// A size as --max-size takes it: bytes, or with k, M, G (powers of 1000)
// or KiB, MiB, GiB (powers of 1024), rounded down to whole bytes; empty
// when it is none or past 63 bits.
std::optional<std::int64_t> parseByteSize(const QString &text);

// Those forms, as --help and the messages name them.
QString byteSizeForms();

// The moments --from, --to and --at take, as their message says.
QString momentForm(const char *name);

// Moments as far as the renderer takes them, in ticks.
inline constexpr std::int64_t LongestTicks = std::int64_t(1) << 40;
