#pragma once

#include "FrameSink.h"

#include <QImage>
#include <QIODevice>
#include <QString>
#include <QStringList>

#include <memory>

enum class FormatKind { Still, Animation, Video, Page };

// Everything the renderer knows of one output format; nothing else
// decides by a format's name.
struct Format
{
    const char *name;       // as --format and the extension give it
    int largestSide;        // the most the format (or what plays it) takes
    FormatKind kind;
    int qualityMax = -1;    // video: --quality from 0 to this; -1 takes none
    int defaultQuality = -1;
    const char *noStdout = nullptr; // why it cannot go to standard output
    bool finishedFirst = false;     // its default image is the finished picture
    // An animation's writer; `finished` only where finishedFirst.
    std::unique_ptr<FrameSink> (*make)(QIODevice &out, const OutputOptions &options, const QImage &finished) = nullptr;
    // The most pixels a frame its encoder takes within a few GB (0: any),
    // and a size that has that many.
    std::int64_t largestArea = 0;
    const char *largestAreaAs = nullptr;

    QString displayName() const { return QString::fromLatin1(name).toUpper(); }
};

// The format of that name (lower case), or null.
const Format *formatNamed(const QString &name);

// Every name, in the order --help lists them.
QStringList formatNames();
