// The still picture: an indexed PNG.
#include "FrameSink.h"
#include "Png.h"

void writePng(QIODevice &out, const OutputOptions &options, const QImage &picture)
{
    PngStream png(out);
    PaletteIndex index(options.palette);
    png.start(options.size, options.writtenPalette());
    png.imageData(picture, picture.rect(), options.scale, index);
    png.chunk("IEND", {});
}
