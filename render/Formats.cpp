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

// Video sides are what players take; WebP's are what it can state.
const Format Formats[] = {
    {"png", 32767, FormatKind::Still},
    {"gif", 32767, FormatKind::Animation, -1, -1, nullptr, false, makeGif},
    {"webp", 16383, FormatKind::Animation, -1, -1, nullptr, false, makeWebp},
    {"apng", 32767, FormatKind::Animation, -1, -1, nullptr, true, makeApng},
    {"mp4", 8192, FormatKind::Video, 51, 18,
     "MP4 cannot go to standard output (it is finished by going back over it): give a file, or use WebM", false,
     makeMp4},
    {"webm", 32767, FormatKind::Video, 63, 31, nullptr, false, makeWebm},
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
