#pragma once

#include "Timeline.h"

#include <QIODevice>
#include <QImage>
#include <QList>
#include <QRect>
#include <QSize>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

struct Format;

// Where the replay's picture goes in what is written: each of its pixels
// a scale x scale block, at `offset` in a frame of `size`. The plan
// decides it once; every writer reads it.
struct FrameGeometry
{
    QSize canvas;  // the replay's picture
    int scale = 1;
    QPoint offset; // --fit: where the enlarged picture sits
    QSize size;    // the frame: the enlarged picture, and --fit's margins or a video's even sides
    bool fitted = false; // --fit: the margins are drawn before a writer is handed the frame
    QSize shrunk;  // --fit into a smaller frame: the picture made this size instead (Shrink.h), scale 1

    // The picture enlarged (or made smaller), before any margin or padding.
    QSize picture() const { return shrunk.isValid() ? shrunk : canvas * scale; }
    // The picture enlarged and nothing around it.
    static FrameGeometry of(QSize canvas, int scale)
    {
        FrameGeometry frame{canvas, scale, QPoint(), QSize(), false, QSize()};
        frame.size = frame.picture();
        return frame;
    }
    // What a writer is handed: a fitted frame whole, as its picture at scale 1.
    FrameGeometry forWriter() const { return fitted ? of(size, 1) : *this; }
};

// What every output is told, whatever its format: the frame as it is
// handed to the writer, and how it is written.
struct OutputOptions : FrameGeometry
{
    QList<QRgb> palette; // every colour the replay can paint
    int plays = 0;       // 0: forever
    int frameMs = MinFrameMs; // video: one frame each
    double quality = -1; // video: the encoder's quality (crf)
    QByteArray spoolFolder; // video: where the encoder's file may go (empty: the temporary folder)
    QRgb paper = 0xFFFFFFFF;      // what the pixels never painted hold
    QRgb background = 0xFFFFFFFF; // what they are written as; alpha 0 is transparent

    bool transparent() const { return qAlpha(background) == 0; }
    // A pixel as it is written.
    QRgb written(QRgb pixel) const { return (pixel | 0xFF000000) == paper ? background : pixel | 0xFF000000; }
    // The palette as it is written.
    QList<QRgb> writtenPalette() const
    {
        QList<QRgb> colours;
        for (QRgb c : palette)
            colours << written(c);
        return colours;
    }
};

// An animation's frames as they are decided. Each writes as frames arrive.
class FrameSink
{
public:
    virtual ~FrameSink() = default;
    // The picture (the replay's size), shown for `durationMs`; it differs
    // from the frame before only within `changed` (the first frame: all).
    // `before` is the frame before within `changed` (null for the first).
    virtual void frame(const QImage &image, const QRect &changed, const QImage &before, std::int64_t durationMs) = 0;
    virtual void finish() = 0;
};

// A frame longer than a format's field for its duration can hold: the
// frame for as long as the field holds, then the same picture again, in
// pieces no longer, until the duration is spent. `put(piece, first)`.
template <typename Put>
void splitLongFrame(std::int64_t duration, std::int64_t longest, Put &&put)
{
    put(std::min(duration, longest), true);
    for (duration -= longest; duration > 0; duration -= longest)
        put(std::min(duration, longest), false);
}

// A video's frames: one each `frameMs` at a constant rate, as many as
// come nearest to `durationMs` (at least one); each shows what was due
// when it began.
inline std::int64_t videoFrames(std::int64_t durationMs, int frameMs)
{
    return std::max<std::int64_t>(1, std::llround(double(durationMs) / frameMs));
}

// The longest frame GIF and APNG can say: 16 bits of hundredths of a second.
inline constexpr std::int64_t LongestDelay = 65535;

// One file for each: GifWriter.cpp, WebpWriter.cpp, ApngWriter.cpp,
// PngWriter.cpp, VideoWriter.cpp.
std::unique_ptr<FrameSink> gifWriter(QIODevice &out, const OutputOptions &options);
std::unique_ptr<FrameSink> webpWriter(QIODevice &out, const OutputOptions &options);
// `finished` is what a reader that does not animate shows.
std::unique_ptr<FrameSink> apngWriter(QIODevice &out, const OutputOptions &options, const QImage &finished);
void writePng(QIODevice &out, const OutputOptions &options, const QImage &picture);

// Video through the ffmpeg program, in the format's codec. The encoder
// writes an unnamed file in `folder` (empty: the temporary folder), copied
// to `out` once it succeeded. Throws a whole OutputError when ffmpeg is
// missing or fails.
std::unique_ptr<FrameSink> videoWriter(QIODevice &out, const OutputOptions &options, const Format &format,
                                       const QByteArray &folder);

// Kills a running encoder at once; async-signal-safe.
void stopEncoderNow();
