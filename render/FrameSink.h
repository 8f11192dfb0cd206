#pragma once

#include <QIODevice>
#include <QImage>
#include <QList>
#include <QRect>
#include <QSize>
#include <QString>

#include <cstdint>
#include <memory>

// What every output is told, whatever its format.
struct OutputOptions
{
    QSize canvas;        // the replay's image
    int scale = 1;       // each pixel becomes a scale x scale block
    QList<QRgb> palette; // every colour the replay can paint
    int plays = 0;       // 0: forever
    int frameMs = 20;    // video: one frame each
    int quality = -1;    // video: the encoder's quality (crf)
    std::int64_t maxBitRate = 0; // video: bits a second at most (0: as the quality gives)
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

// One file for each: GifWriter.cpp, WebpWriter.cpp, ApngWriter.cpp,
// PngWriter.cpp, VideoWriter.cpp.
std::unique_ptr<FrameSink> gifWriter(QIODevice &out, const OutputOptions &options);
std::unique_ptr<FrameSink> webpWriter(QIODevice &out, const OutputOptions &options);
// `finished` is what a reader that does not animate shows.
std::unique_ptr<FrameSink> apngWriter(QIODevice &out, const OutputOptions &options, const QImage &finished);
void writePng(QIODevice &out, const OutputOptions &options, const QImage &picture);

// Video through the ffmpeg program: "mp4" (H.264) or "webm" (VP9). The
// encoder writes an unnamed file in `folder` (empty: the temporary
// folder), copied to `out` once it succeeded. Throws a whole OutputError
// when ffmpeg is missing or fails.
std::unique_ptr<FrameSink> videoWriter(QIODevice &out, const OutputOptions &options, const QString &container,
                                       const QByteArray &folder);

// Kills a running encoder at once; async-signal-safe.
void stopEncoderNow();
