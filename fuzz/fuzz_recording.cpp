// A recording's whole road: file bytes through Load, the line index and
// playback ticks on a real raster surface, then Save and Load again.
// Loading never fails on a small file's bytes, the index agrees with the
// text, no dot paints outside its box (but where GDI's own box arithmetic
// wraps at the 32-bit edge) and a saved list loads back as the same text.
#include "Failure.h"
#include "PointList.h"
#include "RasterSurface.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdint>
#include <cstdlib>

namespace {

const QString &scratch()
{
    static const QString folder = [] {
        const QString path = QDir::tempPath() + QStringLiteral("/fuzz_recording_%1").arg(QCoreApplication::applicationPid());
        QDir().mkpath(path);
        return path;
    }();
    return folder;
}

// A surface that checks every dot against its box.
class CheckedSurface : public ImageSurface
{
public:
    CheckedSurface() : ImageSurface(QSize(96, 64), 0xFFD4D0C8) {}

    void drawDot(std::int32_t x, std::int32_t y, std::int32_t r) override
    {
        takeDamage();
        ImageSurface::drawDot(x, y, r);
        const QRect damage = takeDamage();
        if (damage.isEmpty())
            return;
        const DotBox b = dotBox(x, y, r);
        const qint64 left = std::min(b.left, b.right), right = std::max(b.left, b.right);
        const qint64 top = std::min(b.top, b.bottom), bottom = std::max(b.top, b.bottom);
        if (right == INT32_MAX || bottom == INT32_MAX)
            return; // the brush's region wraps there, as it does for GDI
        if (damage.left() < left || damage.right() >= right || damage.top() < top || damage.bottom() >= bottom)
            std::abort();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 3)
        return 0;
    // The first bytes choose the settings; the rest is the file.
    const std::int32_t speed = std::int32_t(data[0] % 8);
    const std::int32_t dotSize = std::int32_t(std::int8_t(data[1]));
    const bool clear = data[2] & 1;
    const QByteArray bytes(reinterpret_cast<const char *>(data + 3), qsizetype(size - 3));

    const QString path = scratch() + QStringLiteral("/in.txt");
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
            std::abort();
    }
    PointList list;
    list.Load(path);
    if (list.Text() != PointList::normalise(bytes))
        std::abort();
    QByteArrayList lines = list.Text().split('\n');
    if (list.Text().endsWith('\n') || list.Text().isEmpty())
        lines.removeLast();
    if (list.Count() != lines.size())
        std::abort();
    for (std::int32_t i = 0; i < list.Count(); ++i) {
        QByteArray line = lines[i];
        line.chop(line.endsWith('\r') ? 1 : 0);
        if (list.Line(i) != QByteArrayView(line).first(std::min<qsizetype>(line.size(), PointList::MaxLineLength)))
            std::abort();
    }

    CheckedSurface surface;
    surface.setFillColour(clBlack);
    std::int32_t playIndex = 0;
    for (int tick = 0; tick < 64; ++tick) {
        try {
            playbackTick(playIndex, TickInput{list, speed, dotSize, clBlue, clear}, surface);
        } catch (const ConvertError &) {
        }
    }

    const QString saved = scratch() + QStringLiteral("/out.txt");
    list.Save(saved);
    PointList again;
    again.Load(saved);
    if (again.Text() != list.Text() || again.Count() != list.Count())
        std::abort();
    return 0;
}
