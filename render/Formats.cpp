#include "Formats.h"

#include <algorithm>

namespace {

std::unique_ptr<FrameSink> makeGif(const Format &, QIODevice &out, const OutputOptions &options, const QImage &)
{
    return gifWriter(out, options);
}

std::unique_ptr<FrameSink> makeWebp(const Format &, QIODevice &out, const OutputOptions &options, const QImage &)
{
    return webpWriter(out, options);
}

std::unique_ptr<FrameSink> makeApng(const Format &, QIODevice &out, const OutputOptions &options, const QImage &finished)
{
    return apngWriter(out, options, finished);
}

std::unique_ptr<FrameSink> makeVideo(const Format &format, QIODevice &out, const OutputOptions &options, const QImage &)
{
    return videoWriter(out, options, format, options.spoolFolder);
}

// Video sides are what players and encoders take; WebP's are what it can
// state. x264 holds dozens of frames (14 GB at 8192x4352), libvpx a few
// (4.3 GB at 8192x4352, 7.9 GB at 8192x8192, and no side over 16384).
const Format Formats[] = {
    {.name = "png", .title = "PNG", .extension = "png", .largestSide = 32767, .kind = FormatKind::Still,
     .animated = "apng"},
    {.name = "gif", .title = "GIF", .extension = "gif", .largestSide = 32767, .kind = FormatKind::Animation,
     .sizedByCheck = true, .checkDefault = true, .make = makeGif, .microsPerTick = 8},
    {.name = "webp", .title = "WebP", .extension = "webp", .largestSide = 16383, .kind = FormatKind::Animation,
     .sizedByCheck = true, .make = makeWebp, .microsPerTick = 17},
    // An APNG goes by .png, the name browsers and viewers know it by.
    {.name = "apng", .title = "APNG", .extension = "png", .largestSide = 32767, .kind = FormatKind::Animation,
     .finishedFirst = true, .sizedByCheck = true, .make = makeApng, .microsPerTick = 10},
    // x264 takes a CRF in tenths, libvpx in whole steps.
    {.name = "mp4", .title = "MP4", .extension = "mp4", .largestSide = 8192, .kind = FormatKind::Video,
     .qualityMax = 51, .defaultQuality = 18, .qualityStep = 0.1, .shrinkPerQuality = 0.06,
     .noStdout = "MP4 cannot go to standard output (it is finished by going back over it): give a file, or use WebM",
     .evenSides = true, .codec = Codec::H264, .sizedByCheck = true, .make = makeVideo, .largestArea = 4096 * 2176,
     .largestAreaAs = "4096x2176", .nanosPerFramePixel = 6, .bytesPerMegapixel = 1600},
    {.name = "webm", .title = "WebM", .extension = "webm", .largestSide = 16384, .kind = FormatKind::Video,
     .qualityMax = 63, .defaultQuality = 31, .qualityStep = 1, .shrinkPerQuality = 0.03, .evenSides = true,
     .codec = Codec::Vp9, .sizedByCheck = true, .make = makeVideo, .largestArea = 8192 * 4352,
     .largestAreaAs = "8192x4352", .nanosPerFramePixel = 27, .bytesPerMegapixel = 2000},
    {.name = "html", .title = "HTML", .extension = "html", .largestSide = 32767, .kind = FormatKind::Page,
     .sizedByCheck = true, .microsPerTick = 0.3},
};

} // namespace

std::span<const Format> formats()
{
    return Formats;
}

const Format *formatNamed(const QString &name)
{
    for (const Format &f : Formats)
        if (name == QLatin1String(f.name))
            return &f;
    return nullptr;
}

const Format &firstOfKind(FormatKind kind)
{
    return *std::find_if(std::begin(Formats), std::end(Formats), [kind](const Format &f) { return f.kind == kind; });
}

QStringList formatNames()
{
    QStringList names;
    for (const Format &f : Formats)
        names << QString::fromLatin1(f.name);
    return names;
}
