#pragma once

#include "FrameSink.h"

#include <QImage>
#include <QIODevice>
#include <QString>
#include <QStringList>

#include <memory>
#include <span>

enum class FormatKind { Still, Animation, Video, Page };

// How ffmpeg encodes a video format.
enum class Codec { None, H264, Vp9 };

// Everything the renderer knows of one output format; nothing else
// decides by a format's name.
struct Format
{
    const char *name;       // as --format and the extension give it
    const char *title;      // as --help names it
    const char *extension;  // of the file written, where the name is made
    int largestSide;        // the most the format (or what plays it) takes
    FormatKind kind;
    int qualityMax = -1;    // video: --quality from 0 to this; -1 takes none
    int defaultQuality = -1;
    // Video under --max-size: the finest step of --quality its encoder
    // takes, and a first guess of how far ln(bytes) falls for each 1.
    double qualityStep = 1;
    double shrinkPerQuality = 0;
    const char *noStdout = nullptr; // why it cannot go to standard output
    bool finishedFirst = false;     // its default image is the finished picture
    bool evenSides = false;         // its frame's sides are even (what players take)
    Codec codec = Codec::None;
    bool sizedByCheck = false;      // --check encodes it and says its bytes
    bool checkDefault = false;      // what --check describes without an output
    const char *animated = nullptr; // what --animate makes of it
    // An animation's writer; `finished` only where finishedFirst.
    std::unique_ptr<FrameSink> (*make)(const Format &format, QIODevice &out, const OutputOptions &options,
                                       const QImage &finished) = nullptr;
    // The most pixels a frame its encoder takes within a few GB (0: any),
    // and a size that has that many.
    std::int64_t largestArea = 0;
    const char *largestAreaAs = nullptr;
    // About what an encode costs, to share the progress bar out: a tick
    // of an animation or a page, a pixel of a video's frame (on two cores).
    double microsPerTick = 0;
    double nanosPerFramePixel = 0;
    // Video: bytes a frame of a million pixels takes, about, when there is
    // no ffmpeg to say.
    double bytesPerMegapixel = 0;

    QString displayName() const { return QString::fromLatin1(name).toUpper(); }
};

// Every format, in the order --help lists them.
std::span<const Format> formats();

// The format of that name (lower case), or null.
const Format *formatNamed(const QString &name);

// The first format of that kind.
const Format &firstOfKind(FormatKind kind);

// Every name, in the order --help lists them.
QStringList formatNames();
