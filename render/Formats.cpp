#include "Formats.h"

namespace {

std::unique_ptr<FrameSink> makeGif(QIODevice &out, const OutputOptions &options, const QImage &)
{
    return gifWriter(out, options);
}

std::unique_ptr<FrameSink> makeWebp(QIODevice &out, const OutputOptions &options, const QImage &)
{
    return webpWriter(out, options);
}

std::unique_ptr<FrameSink> makeApng(QIODevice &out, const OutputOptions &options, const QImage &finished)
{
    return apngWriter(out, options, finished);
}

std::unique_ptr<FrameSink> makeMp4(QIODevice &out, const OutputOptions &options, const QImage &)
{
    return videoWriter(out, options, QStringLiteral("mp4"), options.spoolFolder);
}

std::unique_ptr<FrameSink> makeWebm(QIODevice &out, const OutputOptions &options, const QImage &)
{
    return videoWriter(out, options, QStringLiteral("webm"), options.spoolFolder);
}

// Video sides are what players and encoders take; WebP's are what it can
// state. x264 holds dozens of frames (14 GB at 8192x4352), libvpx a few
// (4.3 GB at 8192x4352, 7.9 GB at 8192x8192, and no side over 16384).
const Format Formats[] = {
    {"png", 32767, FormatKind::Still},
    {"gif", 32767, FormatKind::Animation, -1, -1, nullptr, false, makeGif},
    {"webp", 16383, FormatKind::Animation, -1, -1, nullptr, false, makeWebp},
    {"apng", 32767, FormatKind::Animation, -1, -1, nullptr, true, makeApng},
    {"mp4", 8192, FormatKind::Video, 51, 18,
     "MP4 cannot go to standard output (it is finished by going back over it): give a file, or use WebM", false,
     makeMp4, 4096 * 2176, "4096x2176"},
    {"webm", 16384, FormatKind::Video, 63, 31, nullptr, false, makeWebm, 8192 * 4352, "8192x4352"},
    {"html", 32767, FormatKind::Page},
};

} // namespace

const Format *formatNamed(const QString &name)
{
    for (const Format &f : Formats)
        if (name == QLatin1String(f.name))
            return &f;
    return nullptr;
}

QStringList formatNames()
{
    QStringList names;
    for (const Format &f : Formats)
        names << QString::fromLatin1(f.name);
    return names;
}
