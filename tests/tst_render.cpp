// risuem-render against the window itself, tick by tick, and every format
// read back by a reader of its own: libwebp's demuxer, Pillow, ffprobe
// and ffmpeg. Expected counts and durations are stated, not computed.
#include "Failure.h"
#include "Replay.h"
#include "TApplication.h"
#include "Unit1.h"

#include <QCheckBox>
#include <QCryptographicHash>
#include <QDir>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <optional>

#include <webp/demux.h>

#include <functional>

#include <cctype>
#include <csignal>
#include <cstdlib>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

// One decoded picture and how long it shows, the common form into which the WebP and Pillow
// readers both put their results. The image has to own its pixels, because the buffers the readers
// decode from are gone or reused once they return.
struct Frame
{
    QImage image;
    int durationMs = 0;
};

// Writes a recording as the program reads it: two lines a position, x and then y, each ended by CR
// LF. The single point (10, 20) becomes "10\r\n20\r\n", so n points make 2n lines, which is how
// the line numbers expected in error messages are counted.
QByteArray positions(const QList<QPoint> &points)
{
    QByteArray text;
    for (const QPoint &p : points)
        text += QByteArray::number(p.x()) + "\r\n" + QByteArray::number(p.y()) + "\r\n";
    return text;
}

// Makes a recording of evenly spaced positions, the first at `from` and the last at from + step *
// (count - 1). For example 40 positions from (30, 40) by (3, 2) end at (147, 118).
QByteArray stroke(int count, QPoint from, QPoint step)
{
    QList<QPoint> points;
    for (int k = 0; k < count; ++k)
        points << from + step * k;
    return positions(points);
}

// Ten positions on one row, 10 10 to 100 10: at speed 2 the first pass
// is 9 ticks (positions 1 to 8, then its end), every later one 8.
const QByteArray Row = stroke(10, {10, 10}, {10, 0});

// Brings both sides of a comparison to one format with no alpha, so that pictures from different
// readers differ only where their colours do. It also gives copies of the readers' ARGB32 and
// RGB888 images, which merely point into borrowed buffers; an image already in RGB32 would come
// back sharing its data.
QImage opaque(const QImage &image)
{
    return image.convertToFormat(QImage::Format_RGB32);
}

// The program's output frame by frame, decoded by someone else's code:
// each frame's picture (valid during the call) and duration.
void forEachWebpFrame(const QString &path, const std::function<void(const QImage &, int)> &each, int *loops = nullptr)
{
    // When the file can't be opened or decoded, `each` is not called and *loops stays as it was.
    // Callers therefore start their loop count at a value no file gives, or check the number of
    // frames.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray bytes = file.readAll();
    // WebPData only points at the bytes, and the decoder goes on reading through it, so `bytes`
    // has to outlive the decoder.
    WebPData data{reinterpret_cast<const uint8_t *>(bytes.constData()), size_t(bytes.size())};
    WebPAnimDecoderOptions options;
    WebPAnimDecoderOptionsInit(&options);
    // B, G, R, A in memory is how QImage's Format_ARGB32 lies on a little-endian machine, so the
    // canvas can be wrapped below without swapping channels.
    options.color_mode = MODE_BGRA;
    WebPAnimDecoder *decoder = WebPAnimDecoderNew(&data, &options);
    if (!decoder)
        return;
    WebPAnimInfo info;
    WebPAnimDecoderGetInfo(decoder, &info);
    if (loops)
        *loops = int(info.loop_count);
    // Each timestamp is when its frame ends.
    int start = 0;
    // The decoder hands out whole canvases with running end times, and the difference from the
    // previous end is the frame's duration: ends of 20, 40 and 90 ms are frames of 20, 20 and 50
    // ms.
    while (WebPAnimDecoderHasMoreFrames(decoder)) {
        uint8_t *pixels = nullptr;
        int end = 0;
        if (!WebPAnimDecoderGetNext(decoder, &pixels, &end))
            break;
        // The QImage wraps the decoder's own canvas, which the next call to WebPAnimDecoderGetNext
        // draws over. A callback that wants to keep the picture has to copy it.
        each(QImage(pixels, int(info.canvas_width), int(info.canvas_height), QImage::Format_ARGB32), end - start);
        start = end;
    }
    WebPAnimDecoderDelete(decoder);
}

// Collects the frames that forEachWebpFrame only lends: opaque() turns each ARGB32 view into an
// RGB32 image of its own before the decoder moves on. The list is empty when the file can't be
// read. Long animations are better hashed frame by frame, as webpReaders does, than held here
// whole.
QList<Frame> webpFrames(const QString &path, int *loops = nullptr)
{
    QList<Frame> frames;
    forEachWebpFrame(path, [&frames](const QImage &image, int durationMs) { frames << Frame{opaque(image), durationMs}; },
                     loops);
    return frames;
}

// A frame as a line: its duration in ms and the SHA-1 of its pixels as
// opaque BGRA bytes, as tests/webp_readers.py writes it.
QByteArray frameLine(const QImage &image, int durationMs)
{
    // Format_RGB32 sets the fourth byte to 0xFF, so the hash does not depend on what a reader left
    // in the alpha channel.
    const QImage bgra = image.convertToFormat(QImage::Format_RGB32);
    QCryptographicHash sha1(QCryptographicHash::Sha1);
    // The rows go into the hash one at a time, width * 4 bytes each, so the result depends on the
    // pixels and not on how the image lies in memory.
    for (int y = 0; y < bgra.height(); ++y)
        sha1.addData(QByteArrayView(bgra.constScanLine(y), qsizetype(bgra.width()) * 4));
    return QByteArray::number(durationMs) + ' ' + sha1.result().toHex();
}

// A WebP as another reader sees it (tests/webp_readers.py): its frame and
// loop counts, then one line for each of its `last` frames. Empty when the
// reader fails.
QByteArrayList readerLines(const QString &reader, const QString &path, qsizetype last)
{
    QProcess python;
    // The script gets the reader's name, the file and the number of frames from the end whose
    // lines are wanted. The header line with the counts comes on top of those.
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(WEBP_READERS_PATH), reader, path, QString::number(last)});
    // The limit is 15 minutes, since a reader may have to draw tens of thousands of frames. The
    // exit status is looked at before the exit code because the code means nothing after a crash.
    if (!python.waitForFinished(900000) || python.exitStatus() != QProcess::NormalExit || python.exitCode() != 0) {
        qWarning("%s: %s", qPrintable(reader), python.readAllStandardError().constData());
        return {};
    }
    // Output that ends in a line feed splits into one empty piece too many. It is dropped below so
    // that the number of lines is one header plus the frames asked for.
    QByteArrayList lines = python.readAllStandardOutput().split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// Reads four bytes as a little-endian number: 10 01 00 00 in hex is 0x110, or 272. The casts
// through uchar keep a byte of 0x80 or more from being sign-extended over the higher ones. The
// caller sees to it that at + 3 lies within the array.
std::uint32_t le32(const QByteArray &bytes, qsizetype at)
{
    return std::uint32_t(uchar(bytes[at])) | std::uint32_t(uchar(bytes[at + 1])) << 8
           | std::uint32_t(uchar(bytes[at + 2])) << 16 | std::uint32_t(uchar(bytes[at + 3])) << 24;
}

// The tags of a WebP's chunks, walked here as RIFF has them: the sizes
// add up to the file's, every chunk is padded to an even size, and each
// ANMF is its 16 bytes and one VP8L chunk. Empty when any of it fails.
QByteArrayList riffChunks(const QByteArray &file)
{
    // RIFF's own size field leaves out the tag and the field itself, eight bytes, hence
    // file.size() - 8. The first 12 bytes are "RIFF", that size and "WEBP", and the chunks start
    // right after them.
    if (file.size() < 12 || file.size() % 2 != 0 || !file.startsWith("RIFF") || file.mid(8, 4) != "WEBP"
        || le32(file, 4) != std::uint32_t(file.size() - 8))
        return {};
    QByteArrayList tags;
    qsizetype at = 12;
    while (at < file.size()) {
        // A chunk needs its tag and size, eight bytes, before either can be read. Fewer left over
        // than that means trailing junk or a chunk cut short.
        if (at + 8 > file.size())
            return {};
        const std::uint32_t size = le32(file, at + 4);
        const QByteArray tag = file.mid(at, 4);
        if (tag == "ANMF") {
            // Counted from `at`, the ANMF header takes 8 bytes and the frame's parameters 16, so
            // the inner chunk's tag is at 24 and its size at 28. The 16 + 8 is the least an ANMF
            // can hold: its parameters and an inner header.
            if (size < 16 + 8 || size % 2 != 0 || file.mid(at + 24, 4) != "VP8L")
                return {};
            const std::uint32_t bitstream = le32(file, at + 28);
            // The inner chunk is padded to an even size and the padding counts towards the ANMF: a
            // bitstream of 33 bytes needs 16 + 8 + 33 + 1 = 58. Any other size means that
            // something else sits in the frame.
            if (16 + 8 + bitstream + (bitstream & 1) != size)
                return {};
        }
        tags << tag;
        // The size field leaves out the header and the padding byte, so both are added here.
        // Widening to qsizetype first keeps a size near 2^32 from wrapping round to a small step.
        at += 8 + qsizetype(size) + (size & 1);
    }
    // A last chunk that claims more than the file has leaves `at` beyond the end. Only a walk that
    // stops exactly at the end counts as well formed.
    return at == file.size() ? tags : QByteArrayList();
}

// Pillow reads GIF and APNG; it prints each frame as a header line and raw
// RGB, the loop count first. An APNG's default image, when it is no frame,
// comes first with no duration: it is `still`.
QList<Frame> pillowFrames(const QString &path, int *loops = nullptr, QImage *still = nullptr)
{
    QList<Frame> frames;
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
                                 "sys.stdout.buffer.write(b'%d\\n' % im.info.get('loop', -1))\n"
                                 "for i in range(getattr(im, 'n_frames', 1)):\n    im.seek(i)\n    rgb = im.convert('RGB')\n"
                                 "    d = im.info.get('duration')\n"
                                 "    sys.stdout.buffer.write(b'%d %d %f\\n' % (rgb.width, rgb.height, -1 if d is None else d))\n"
                                 "    sys.stdout.buffer.write(rgb.tobytes())\n"),
                  path});
    // The list stays empty when Pillow fails or takes over five minutes, and the caller's checks
    // on the number of frames then fail.
    if (!python.waitForFinished(300000) || python.exitCode() != 0)
        return frames;
    const QByteArray out = python.readAllStandardOutput();
    // The first line is the loop count alone, and `at` moves to the first frame's header behind
    // it. The script prints -1 when the file has no loop entry, which is what a GIF that plays
    // once gives.
    qsizetype at = out.indexOf('\n') + 1;
    if (loops)
        *loops = out.left(at - 1).toInt();
    while (at < out.size()) {
        const qsizetype eol = out.indexOf('\n', at);
        // A header is "width height duration". Just after its line feed come width * height * 3
        // bytes of pixels, which may hold line feeds themselves, so the output can't be split into
        // lines.
        const QList<QByteArray> header = out.mid(at, eol - at).split(' ');
        const int w = header[0].toInt(), h = header[1].toInt();
        at = eol + 1;
        // The stride is given because Pillow packs its rows tightly, while QImage would otherwise
        // take each row as padded to four bytes: at a width of 75 that is 228 bytes against the
        // real 225, and the picture would shear.
        QImage rgb(reinterpret_cast<const uchar *>(out.constData() + at), w, h, w * 3, QImage::Format_RGB888);
        const int duration = qRound(header[2].toDouble());
        // The script writes -1 for a picture without a duration. Before the first real frame that
        // is the default image, which goes to `still` and not into the list, so frame counts and
        // durations speak of the animation alone.
        if (duration < 0 && frames.isEmpty()) {
            if (still)
                *still = opaque(rgb);
        } else
            frames << Frame{opaque(rgb), duration};
        // Widened before multiplying, so that a large frame's byte count is not worked out in int.
        at += qsizetype(w) * h * 3;
    }
    return frames;
}

// Every frame with its alpha, as Pillow reads them.
QList<QImage> rgbaFrames(const QString &path)
{
    // Runs the same kind of script as pillowFrames but keeps the alpha, and passes over loop
    // counts and durations. It therefore also serves a plain still, which comes back as a list of
    // one.
    QList<QImage> frames;
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
                                 "for i in range(getattr(im, 'n_frames', 1)):\n    im.seek(i)\n    rgba = im.convert('RGBA')\n"
                                 "    sys.stdout.buffer.write(b'%d %d\\n' % rgba.size)\n"
                                 "    sys.stdout.buffer.write(rgba.tobytes())\n"),
                  path});
    if (!python.waitForFinished(300000) || python.exitCode() != 0)
        return frames;
    const QByteArray out = python.readAllStandardOutput();
    for (qsizetype at = 0; at < out.size();) {
        const qsizetype eol = out.indexOf('\n', at);
        const QList<QByteArray> header = out.mid(at, eol - at).split(' ');
        const int w = header[0].toInt(), h = header[1].toInt();
        at = eol + 1;
        // The first QImage only points into `out`, whose rows are packed at w * 4 bytes. The
        // conversion to ARGB32 makes the copy that outlives this function and gives the tests the
        // format that pixel() and qAlpha() read directly.
        frames << QImage(reinterpret_cast<const uchar *>(out.constData() + at), w, h, w * 4, QImage::Format_RGBA8888)
                      .convertToFormat(QImage::Format_ARGB32);
        at += qsizetype(w) * h * 4;
    }
    return frames;
}

// Picks the reader by the format's name: libwebp for "webp", Pillow for the rest. `still` is
// filled only on the Pillow side, so a caller that passes it with "webp" gets it back unchanged.
QList<Frame> framesOf(const QString &format, const QString &path, int *loops = nullptr, QImage *still = nullptr)
{
    return format == QLatin1String("webp") ? webpFrames(path, loops) : pillowFrames(path, loops, still);
}

// Adds up in 64 bits, like the expected totals it is compared with.
std::int64_t durationOf(const QList<Frame> &frames)
{
    std::int64_t total = 0;
    for (const Frame &f : frames)
        total += f.durationMs;
    return total;
}

// Each pixel made a scale x scale block.
QImage scaled(const QImage &image, int scale)
{
    if (scale == 1)
        return image;
    // Integer division sends `scale` neighbouring pixels to one source pixel: at scale 3, columns
    // 0 to 2 show column 0 and columns 3 to 5 show column 1. No colours are mixed, so the result
    // can be compared exactly.
    QImage out(image.size() * scale, image.format());
    for (int y = 0; y < out.height(); ++y)
        for (int x = 0; x < out.width(); ++x)
            out.setPixel(x, y, image.pixel(x / scale, y / scale));
    return out;
}

QString valueOf(const QStringList &options, const QString &name)
{
    // The value is the entry right after the first one equal to `name`. An option that is absent
    // and one that stands last both give an empty string, which the callers take as "use the
    // default"; that the next entry might be another option is not looked at.
    const qsizetype at = options.indexOf(name);
    return at >= 0 && at + 1 < options.size() ? options[at + 1] : QString();
}

// The window's own surface, played by hand with the settings the
// renderer's options name: what the renderer's pictures are held against.
class WindowPlay
{
public:
    WindowPlay(const QByteArray &text, const QStringList &options, QSize formSize = {320, 240})
    {
        // The form is resized before it is shown and before the picture's size is read, since
        // canvas() passes that picture's size on to the renderer. Tests that need room for large
        // strokes ask for a larger form.
        m_form.resize(formSize);
        m_form.show();
        // QVERIFY can't end a test from inside a constructor, so the outcome is kept and each test
        // that makes a WindowPlay checks shown() first.
        m_shown = QTest::qWaitForWindowExposed(&m_form);
        m_form.Memo1.SetText(text);
        const QString speed = valueOf(options, QStringLiteral("--speed"));
        const QString size = valueOf(options, QStringLiteral("--size"));
        // Speed and DotSize are not members: they are shared by whatever form is alive, so two
        // WindowPlay objects with different options would overwrite each other's settings. Both go
        // through the entry functions because the options hold what a user would type, not the
        // values used inside.
        Speed = speed.isEmpty() ? DefaultSpeed : speedFromEntry(speed.toUtf8());
        DotSize = size.isEmpty() ? DefaultDotSize : dotSizeFromEntry(size.toUtf8());
        if (valueOf(options, QStringLiteral("--colour")) == QLatin1String("red"))
            m_form.ColorDialog1.Color = TColor::fromRgb(0xFF0000);
        // Options that concern only the output, such as --passes, --hold-end or --loop, are passed
        // over here. Of the colours only "red" is known; any other name would leave the window at
        // its default and make the comparison fail.
        m_form.CheckBox1->setChecked(options.contains(QStringLiteral("--clear")));
        const QString scale = valueOf(options, QStringLiteral("--scale"));
        m_scale = scale.isEmpty() ? 1 : scale.toInt();
        // The settings have to be in place before this click starts the replay. The timer is
        // stopped straight after it so that ticks come from after() alone; a tick from the event
        // loop would put the window ahead of the count in m_ticks.
        m_form.Button2Click();
        m_form.Timer1->stop();
    }

    bool shown() const { return m_shown; }

    // The renderer's canvas for the window's picture.
    QStringList canvas() const
    {
        // The size is that of the unscaled picture, while --scale is applied on top by the
        // renderer and by after(). Without this option the renderer would fit the canvas to the
        // dots, and the two pictures would differ in size.
        const QSize size = m_form.Image1->picture().size();
        return {QStringLiteral("--canvas"), QStringLiteral("%1x%2").arg(size.width()).arg(size.height())};
    }

    // What the window shows after `ticks` ticks (at least those of the
    // last call), at the renderer's scale.
    QImage after(int ticks)
    {
        // The window can only go forward, so m_ticks remembers how far it is and just the
        // difference is played: after(5) and then after(8) makes three more ticks. A smaller
        // number than before returns the present picture, so tests ask in rising order.
        for (; m_ticks < ticks; ++m_ticks) {
            try {
                m_form.Timer1Timer();
            } catch (const ConvertError &) {
            }
        }
        return scaled(opaque(m_form.Image1->picture()), m_scale);
    }

private:
    // Made without a parent and kept as a member, so the form and its picture live exactly as long
    // as this object.
    TForm1 m_form{nullptr};
    bool m_shown = false;
    int m_scale = 1;
    int m_ticks = 0;
};

// A hand-like drag: `count` positions in steps of 1 to 6 pixels along a
// wave, on a canvas of 290x170, the same every run.
QByteArray handDrag(int count)
{
    std::uint64_t state = 35;
    const auto next = [&state] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return int(state >> 33);
    };
    QList<QPoint> points;
    double x = 20;
    for (int k = 0; k < count; ++k) {
        x += (next() % 6 + 1) * std::cos(k / 40.0);
        const int y = 100 + int(60 * std::sin(k / 25.0)) + next() % 3;
        points << QPoint(((int(x) % 280) + 280) % 280 + 10, y);
    }
    return positions(points);
}

QByteArray bytesOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// "10M", "500k" or bytes.
qint64 parseSize(const QString &text)
{
    if (text.endsWith(QLatin1Char('M')))
        return text.chopped(1).toLongLong() * 1000000;
    if (text.endsWith(QLatin1Char('k')))
        return text.chopped(1).toLongLong() * 1000;
    return text.toLongLong();
}

// A video's first and last frames, decoded by ffmpeg as its tags say.
QList<QImage> videoEnds(const QString &path)
{
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                            QStringLiteral("stream=width,height"), QStringLiteral("-of"),
                                            QStringLiteral("default=nw=1:nk=1"), path});
    if (!probe.waitForFinished(60000))
        return {};
    const QList<QByteArray> wh = probe.readAllStandardOutput().trimmed().split('\n');
    if (wh.size() != 2)
        return {};
    const int w = wh[0].toInt(), h = wh[1].toInt();
    QProcess decode;
    decode.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path, QStringLiteral("-vf"),
                  QStringLiteral("scale=in_color_matrix=bt709:in_range=tv,format=rgba"), QStringLiteral("-f"),
                  QStringLiteral("rawvideo"), QStringLiteral("-")});
    if (!decode.waitForFinished(120000))
        return {};
    const QByteArray raw = decode.readAllStandardOutput();
    const qsizetype frame = qsizetype(w) * h * 4;
    if (frame == 0 || raw.size() < frame || raw.size() % frame != 0)
        return {};
    QList<QImage> ends;
    for (qsizetype at : {qsizetype(0), raw.size() - frame})
        ends << QImage(reinterpret_cast<const uchar *>(raw.constData() + at), w, h, w * 4, QImage::Format_RGBA8888)
                    .convertToFormat(QImage::Format_ARGB32);
    return ends;
}

// The mean of every channel's difference, over `want`'s pixels.
double meanDifference(const QImage &got, const QImage &want)
{
    double total = 0;
    for (int y = 0; y < want.height(); ++y)
        for (int x = 0; x < want.width(); ++x) {
            const QRgb g = got.pixel(x, y), w = want.pixel(x, y);
            total += std::abs(qRed(g) - qRed(w)) + std::abs(qGreen(g) - qGreen(w)) + std::abs(qBlue(g) - qBlue(w));
        }
    return total / (3.0 * want.width() * want.height());
}

// What a run left on a terminal of 100 columns, its standard output and
// error both on it: the lines as the terminal shows them at the end, how
// many progress bars were drawn, and each bar's share with the last line
// ended before it.
struct Terminal
{
    int status = -1;
    QStringList screen{QString()};
    int barsShown = 0;
    QList<QPair<QString, int>> barsAfter;
};

// Plays the terminal's part: a carriage return goes back to the start of
// the line, ESC [ K erases to its end, other escapes are skipped.
class TerminalScreen
{
public:
    explicit TerminalScreen(Terminal &seen) : m_seen(seen) {}

    void take(const QByteArray &bytes)
    {
        for (const char c : bytes) {
            if (m_escape) {
                m_sequence += c;
                if (std::isalpha(static_cast<unsigned char>(c))) {
                    if (m_sequence == "[K")
                        line().truncate(m_column);
                    m_escape = false;
                }
                continue;
            }
            if (c == '\x1b') {
                m_escape = true;
                m_sequence.clear();
            } else if (c == '\r') {
                barCheck();
                m_column = 0;
            } else if (c == '\n') {
                barCheck();
                if (!line().isEmpty())
                    m_lastLine = line();
                m_seen.screen << QString();
                m_column = 0;
            } else {
                QString &l = line();
                if (l.size() <= m_column)
                    l.resize(m_column + 1, QLatin1Char(' '));
                l[m_column++] = QLatin1Char(c);
            }
        }
    }

private:
    QString &line() { return m_seen.screen.last(); }

    // A bar, as the line stands: "[###   ] 42% 0:03 left".
    void barCheck()
    {
        static const QRegularExpression bar(QStringLiteral("^\\[[# ]+\\] +(\\d+)%"));
        const QRegularExpressionMatch m = bar.match(line());
        if (m.hasMatch() && line() != m_lastBar) {
            ++m_seen.barsShown;
            m_seen.barsAfter.append({m_lastLine, m.captured(1).toInt()});
            m_lastBar = line();
        }
    }

    Terminal &m_seen;
    qsizetype m_column = 0;
    bool m_escape = false;
    QByteArray m_sequence;
    QString m_lastLine;
    QString m_lastBar;
};

// Runs risuem-render with both its standard output and error on a
// terminal; sends `signal` (if any) once a bar has shown.
Terminal onTerminal(const QStringList &args, const QProcessEnvironment &env, int signal = 0)
{
    Terminal seen;
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
        return seen;
    const auto closing = qScopeGuard([master] { ::close(master); });
    winsize size{};
    size.ws_col = 100;
    size.ws_row = 40;
    ::ioctl(master, TIOCSWINSZ, &size);
    const QString slave = QString::fromLocal8Bit(::ptsname(master));
    QProcess p;
    p.setProcessEnvironment(env);
    p.setStandardInputFile(QProcess::nullDevice());
    p.setStandardOutputFile(slave, QIODevice::Append);
    p.setStandardErrorFile(slave, QIODevice::Append);
    p.start(QStringLiteral(RISUEM_RENDER_PATH), args);
    if (!p.waitForStarted())
        return seen;
    TerminalScreen screen(seen);
    bool sent = false, ended = false;
    char buffer[4096];
    // Until it has ended and the terminal has given everything it wrote.
    for (;;) {
        // First, so that a bar read is answered even while more keep coming.
        if (signal != 0 && !sent && !ended && seen.barsShown > 0 && p.processId() > 0) {
            ::kill(pid_t(p.processId()), signal);
            sent = true;
        }
        pollfd ready{master, POLLIN, 0};
        const int got = ::poll(&ready, 1, ended ? 0 : 100);
        if (got > 0 && (ready.revents & (POLLIN | POLLHUP))) {
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n > 0) {
                screen.take(QByteArray(buffer, qsizetype(n)));
                continue;
            }
            if (ended)
                break;
        } else if (ended) {
            break;
        }
        if (!ended && p.waitForFinished(0))
            ended = true;
        if (!ended && p.state() == QProcess::NotRunning)
            ended = true;
    }
    seen.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return seen;
}

} // namespace

class TestRender : public QObject
{
    Q_OBJECT

private:
    // One folder for all the tests, removed with the object. File names are used again from row to
    // row, so a test that checks for a file's absence uses a name of its own or removes the old
    // file first.
    QTemporaryDir dir;

    // Runs the program to its end and returns its exit code, or -1 when it does not start, takes
    // over five minutes or crashes. A wait that fails leaves `err` and `out` untouched.
    int render(const QStringList &args, QByteArray *err = nullptr, QByteArray *out = nullptr,
               const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment(), const QByteArray &in = {})
    {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(RISUEM_RENDER_PATH), args);
        // A null array means that there is no input, while an empty but non-null one is sent as an
        // empty recording. Closing the channel is what lets a program reading standard input see
        // the end; without it both sides would wait.
        if (!in.isNull()) {
            p.write(in);
            p.closeWriteChannel();
        }
        if (!p.waitForFinished(300000))
            return -1;
        if (err)
            *err = p.readAllStandardError();
        if (out)
            *out = p.readAllStandardOutput();
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    // Writes the bytes anew over whatever was there and returns the full path. The file is flushed
    // and closed as `f` goes out of scope, so the path can be given to another process at once. A
    // folder in `name` has to exist already.
    QString write(const QString &name, const QByteArray &bytes)
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(bytes);
        return path;
    }

    // The still picture risuem-render makes of `input` with `options`.
    QImage still(const QString &input, const QStringList &options)
    {
        const QString path = dir.filePath(QStringLiteral("still.png"));
        // All stills share one name, so the old picture is removed first: a render that made
        // nothing can't then pass for the last one. A failed render gives a null image, which is
        // equal to no real picture.
        QFile::remove(path);
        if (render(QStringList{input, QStringLiteral("-o"), path} + options) != 0)
            return {};
        return opaque(QImage(path));
    }

    QByteArray ffprobe(const QString &path, const QString &entries)
    {
        QProcess p;
        // The chosen format prints bare key=value lines without section marks, which is what the
        // callers search or split at '='. A failed probe gives too little text to match, so their
        // checks fail without a test of the exit code here.
        p.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                            entries, QStringLiteral("-of"), QStringLiteral("default=nw=1"), path});
        p.waitForFinished(60000);
        return p.readAllStandardOutput();
    }

private Q_SLOTS:
    void sameAsTheWindow_data();
    void sameAsTheWindow();
    void farMomentAsTheWindow_data();
    void farMomentAsTheWindow();
    void sameFramesInEveryFormat_data();
    void sameFramesInEveryFormat();
    void framePace_data();
    void framePace();
    void paceOptions_data();
    void paceOptions();
    void longHold_data();
    void longHold();
    void webpReaders_data();
    void webpReaders();
    void webpSpoolHasNoName();
    void fittingCanvas_data();
    void fittingCanvas();
    void apngShowsTheFinishedPicture();
    void video_data();
    void video();
    void videoFramesAsSent_data();
    void videoFramesAsSent();
    void videoColour_data();
    void videoColour();
    void videoWithoutFfmpeg();
    void videoWhenFfmpegFails_data();
    void videoWhenFfmpegFails();
    void check_data();
    void check();
    void usageErrors_data();
    void usageErrors();
    void outputIsTheRecording_data();
    void outputIsTheRecording();
    void outOfMemory();
    void hostileBytesReachNoTerminal();
    void unwritableOutput_data();
    void unwritableOutput();
    void fullDevice_data();
    void fullDevice();
    void standardStreams();
    void transparentBackground_data();
    void transparentBackground();
    void fitted_data();
    void fitted();
    void budgetChoice_data();
    void budgetChoice();
    void videoBudget_data();
    void videoBudget();
    void videoQualityChosen_data();
    void videoQualityChosen();
    void adviceFollowed_data();
    void adviceFollowed();
    void belowTheFixedPart_data();
    void belowTheFixedPart();
    void checkIsWhatIsWritten_data();
    void checkIsWhatIsWritten();
    void firstAndLastFrames_data();
    void firstAndLastFrames();
    void cleanTerminal();
    void barErasedOnSignal_data();
    void barErasedOnSignal();
    void invisibleBytes_data();
    void invisibleBytes();
    void inputsAndOutputs_data();
    void inputsAndOutputs();
};

void TestRender::sameAsTheWindow_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("speed");
    QTest::addColumn<QString>("size");
    QTest::addColumn<bool>("clear");
    QTest::addColumn<int>("ticks");
    // Forty positions from (30, 40) to (147, 118). At speed 2 the first pass takes 39 ticks, so
    // the 60 ticks of the first row go well into the second pass and cover the change between
    // them.
    const QByteArray drag = stroke(40, {30, 40}, {3, 2});
    QTest::newRow("speed 2") << drag << "2" << "7" << false << 60;
    QTest::newRow("speed 4, clear") << drag << "4" << "7" << true << 45;
    QTest::newRow("speed 0") << drag << "0" << "7" << false << 5;
    QTest::newRow("speed 7 is 6") << drag << "7" << "3" << false << 30;
    // The 40 positions are 80 lines, and the "5" is an 81st: an x with no y to go with it.
    QTest::newRow("odd line count") << drag + "5" << "2" << "5" << true << 50;
    QByteArray bad = drag;
    bad.replace("36\r\n", "x36\r\n");
    QTest::newRow("a bad line") << bad << "2" << "7" << false << 45;
    QTest::newRow("negative size") << drag << "2" << "-9" << false << 40;
    // Runs from (-5, 290) to (470, -14) on a form of 320 by 240, so the dots are cut off by
    // several edges and some fall outside altogether.
    QTest::newRow("cut by the edges") << stroke(20, {-5, 290}, {25, -16}) << "2" << "20" << true << 40;
    // One extra line in front shifts every pair by one: the y of each position is now read with
    // the x of the next. Window and replay have to agree on this misreading too.
    QTest::newRow("Memo1 first") << QByteArray("Memo1\r\n") + drag << "2" << "7" << false << 30;
}

void TestRender::sameAsTheWindow()
{
    // The window's own surface, ticked by hand, against the renderer's
    // replay with the same settings, after every tick.
    QFETCH(QByteArray, text);
    QFETCH(QString, speed);
    QFETCH(QString, size);
    QFETCH(bool, clear);
    QFETCH(int, ticks);
    // This test holds a Replay object against the form inside one process, without running the
    // program. A difference found here is in the replay and not in an encoder or a reader.
    TForm1 form(nullptr);
    form.resize(320, 240);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.Memo1.SetText(text);
    // Set before the click, as in WindowPlay. The same Speed and DotSize then go into
    // ReplaySettings, so both sides work from one conversion of the entries.
    Speed = speedFromEntry(speed.toUtf8());
    DotSize = dotSizeFromEntry(size.toUtf8());
    form.CheckBox1->setChecked(clear);
    form.Button2Click();
    // From here on only the loop below makes ticks; a timer left running could add one whenever
    // events are handled.
    form.Timer1->stop();

    ReplaySettings settings{Speed, DotSize, clBlue, clear};
    Replay replay(form.Memo1, settings, form.Image1->picture().size());
    // Compared before the first tick as well, so that a different starting picture is not reported
    // as a mistake of tick 1.
    QCOMPARE(opaque(replay.image()), opaque(form.Image1->picture()));
    for (int t = 1; t <= ticks; ++t) {
        // The window throws ConvertError when a tick meets a line that is no number. That tick
        // still counts, and the replay, called without a guard, has to get past the same line by
        // itself and show the same picture.
        try {
            form.Timer1Timer();
        } catch (const ConvertError &) {
        }
        replay.tick();
        // A plain comparison with QFAIL in place of QCOMPARE, so that the message names the first
        // tick at which the two part.
        if (opaque(replay.image()) != opaque(form.Image1->picture()))
            QFAIL(qPrintable(QStringLiteral("differs after tick %1").arg(t)));
    }
}

void TestRender::farMomentAsTheWindow_data()
{
    // Moments many passes on, which the still reaches from the second.
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("ticks");
    const QByteArray drag = stroke(40, {30, 40}, {3, 2}); // passes of 39 and 38 ticks
    // Tick 1000 is 39 ticks of the first pass, 25 later passes of 38 and 11 more, so it falls
    // inside a pass.
    QTest::newRow("no clear, mid-pass") << drag << QStringList{} << 1000;
    // 39 + 38 * 20 = 799, the last tick of the 21st pass. The three rows at and just after such an
    // end catch a shortcut that is off by one tick, above all with --clear, where that tick wipes
    // the picture.
    QTest::newRow("no clear, a pass's end") << drag << QStringList{} << 39 + 38 * 20;
    QTest::newRow("clear, mid-pass") << drag << QStringList{"--clear"} << 1001;
    QTest::newRow("clear, a pass's end") << drag << QStringList{"--clear"} << 39 + 38 * 20;
    QTest::newRow("clear, after a pass's end") << drag << QStringList{"--clear"} << 39 + 38 * 20 + 1;
    QTest::newRow("speed 4, big dots") << drag << QStringList{"--speed", "4", "--size", "20"} << 777;
}

void TestRender::farMomentAsTheWindow()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, options);
    QFETCH(int, ticks);
    WindowPlay window(text, options);
    QVERIFY(window.shown());
    // The window is played through every tick up to the moment, the slow and plain way, while the
    // program is only asked for the one picture.
    const QImage picture = window.after(ticks);
    const QString input = write(QStringLiteral("far.txt"), text);
    // The window's canvas is passed along because the fitted canvas would have another size;
    // still() gives a null image on failure, which does not match.
    QCOMPARE(still(input, options + QStringList{"--at", QString::number(ticks)} + window.canvas()), picture);
}

void TestRender::sameFramesInEveryFormat_data()
{
    // Dots that land on dots drawn before leave the GIF's coder pixels it
    // may write either way; the other formats have no such choice.
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("ticks"); // the animation's, its last pass's end included
    // Sixty positions only (2, 1) apart, far closer than a dot is wide, so nearly all of a new dot
    // lies on older ones. A pass is 59 ticks and a later one 58.
    const QByteArray dense = stroke(60, {30, 40}, {2, 1});
    QByteArray zigzag;
    // x grows by 3 each time while y climbs for eight positions and falls for the next eight: k =
    // 7 gives y = 205, k = 8 gives 230 and k = 15 is back at 55. Large dots on these slopes keep
    // covering parts of earlier ones.
    for (int k = 0; k < 80; ++k)
        zigzag += QByteArray::number(20 + 3 * k) + "\r\n" + QByteArray::number(30 + 25 * (k / 8 % 2 ? 8 - k % 8 : k % 8)) + "\r\n";
    QList<QPoint> scattered;
    // The fixed seed gives the same 3,000 points on every run, so a failure can be repeated.
    QRandomGenerator random(27);
    for (int k = 0; k < 3000; ++k)
        scattered << QPoint(random.bounded(600), random.bounded(400));
    QTest::newRow("dots over their neighbours, two passes") << dense << QStringList{"--passes", "2"} << 59 + 58;
    QTest::newRow("a zigzag over itself, big dots") << zigzag << QStringList{"--size", "15", "--passes", "2"} << 79 + 78;
    QTest::newRow("scale 2") << dense << QStringList{"--scale", "2"} << 59;
    // With --clear the second pass starts on an empty picture, so frames have to take dots away as
    // well as add them, and in a colour other than the default.
    QTest::newRow("red over a cleared pass") << zigzag << QStringList{"--colour", "red", "--clear", "--passes", "2"}
                                             << 79 + 78;
    // One frame of some 6,400 codes: GIF's code table fills and starts anew.
    QTest::newRow("3,000 random dots in one frame")
        << positions(scattered) << QStringList{"--size", "2", "--speedup", "2000"} << 2999;
}

void TestRender::sameFramesInEveryFormat()
{
    // Each frame shows what the window shows by the last tick before the
    // frame ends.
    QFETCH(QByteArray, text);
    QFETCH(QStringList, options);
    QFETCH(int, ticks);
    WindowPlay window(text, options, {640, 480});
    QVERIFY(window.shown());
    const QString speedup = valueOf(options, QStringLiteral("--speedup"));
    // A tick is 10 ms at normal speed, which is 0.1 tick a millisecond. With --speedup 2000 it is
    // 200, so one frame of 20 ms would span 4,000 ticks and all 2,999 of that row fit into a
    // single frame.
    const double ticksPerMs = (speedup.isEmpty() ? 1 : speedup.toDouble()) / 10;
    const QString input = write(QStringLiteral("frames.txt"), text);
    QList<Frame> reference;
    QList<QImage> shown;
    // APNG comes first because its frames set the expected durations and the moments at which the
    // window is read. WebP would not do, since a WebP of one frame has no duration.
    for (const char *format : {"apng", "gif", "webp"}) {
        const QString f = QString::fromLatin1(format);
        const QString output = dir.filePath(QStringLiteral("frames.") + f);
        QCOMPARE(render(QStringList{input, QStringLiteral("-o"), output, QStringLiteral("--format"), f,
                                    QStringLiteral("--hold-end"), QStringLiteral("0")}
                            + options + window.canvas()),
                 0);
        const QList<Frame> read = framesOf(f, output);
        QVERIFY2(!read.isEmpty(), format);
        // Done once, for the first format. The pictures come from the window and not from the
        // file, so a mistake shared by all three encoders would still be found.
        if (reference.isEmpty()) {
            reference = read;
            std::int64_t endMs = 0;
            for (const Frame &frame : read) {
                endMs += frame.durationMs;
                // A frame that ends at 40 ms shows tick 3, the last one before tick 4 falls due.
                // The limit of `ticks` matters for the last frame, which then shows tick ticks -
                // 1: the tick that ends a pass adds no dot, and with --clear it would empty the
                // picture. The end times rise, as after() needs.
                shown << window.after(int(std::min<double>(double(endMs) * ticksPerMs, ticks)) - 1);
            }
        }
        // Without this check the loop below could read past the end of `reference` or `shown` when
        // a format has more frames than the first.
        QCOMPARE(read.size(), reference.size());
        for (qsizetype k = 0; k < read.size(); ++k) {
            if (read[k].image != shown[k])
                QFAIL(qPrintable(QStringLiteral("%1: frame %2 differs").arg(f).arg(k)));
            // libwebp's muxer makes a WebP of one frame a still picture,
            // which has no duration to read back.
            if (f != QLatin1String("webp") || read.size() > 1)
                QCOMPARE(read[k].durationMs, reference[k].durationMs);
        }
    }
}

void TestRender::framePace_data()
{
    // Ten positions on a row; --passes 3 is 9 + 8 + 8 ticks, 250 ms.
    QTest::addColumn<QString>("format");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("frames");
    QTest::addColumn<int>("totalMs");
    QTest::addColumn<int>("lastTick"); // the last frame is the window's picture after it
    for (const char *format : {"gif", "webp", "apng"}) {
        const QString f = QString::fromLatin1(format);
        // The last tick ends the third pass and clears: the picture is the one before.
        const QStringList three{"--passes", "3", "--clear", "--hold-end", "0"};
        QTest::addRow("%s, default frames", format) << f << three << 12 << 250 << 24;
        // The same figures as the default row, so 20 ms is the default. The pass of 90 ms makes
        // frames of 20, 20, 20 and 30 ms, and the two of 80 ms make four each: 12 in all.
        QTest::addRow("%s, 20 ms", format) << f << three + QStringList{"--frame-ms", "20"} << 12 << 250 << 24;
        // 90 ms become 40 and 50, and each pass of 80 ms becomes 40 and 40: six frames. What is
        // left of a pass is added to its last frame and does not run on into the next pass.
        QTest::addRow("%s, 40 ms", format) << f << three + QStringList{"--frame-ms", "40"} << 6 << 250 << 24;
        // A pass shorter than a frame gets one frame of its own length:
        // 90, 80 and 80 ms; the third pass draws what the second did, and
        // joins its frame.
        QTest::addRow("%s, 100 ms, longer than a pass", format)
            << f << three + QStringList{"--frame-ms", "100"} << 2 << 250 << 24;
        // Later passes draw each dot over its neighbour again: new pixels.
        QTest::addRow("%s, no clear", format) << f << QStringList{"--passes", "3", "--hold-end", "0"} << 12 << 250 << 24;
        // At speed 0 (an entry of 1) every tick draws the first dot again:
        // one frame. (libwebp's muxer makes a WebP of one frame a still
        // picture, which has no duration to read back.)
        if (f != QLatin1String("webp"))
            QTest::addRow("%s, speed 0", format)
                << f << QStringList{"--speed", "1", "--ticks", "100", "--hold-end", "0"} << 1 << 1000 << 100;
        // One pass of 90 ms and the 3,000 ms of the default hold make 3,090. The hold lengthens
        // the last frame and adds none, so the count stays at four.
        QTest::addRow("%s, held 3 s by default", format) << f << QStringList{} << 4 << 3090 << 8;
        // Zero frames marks a request that has to be refused; the test then looks at the message
        // and not at a file.
        QTest::addRow("%s, 10 ms refused", format) << f << QStringList{"--frame-ms", "10"} << 0 << 0 << 0;
    }
}

void TestRender::framePace()
{
    QFETCH(QString, format);
    QFETCH(QStringList, options);
    QFETCH(int, frames);
    QFETCH(int, totalMs);
    QFETCH(int, lastTick);
    // The options reach the window too, so --clear and --speed take effect there, and the rest are
    // ignored.
    WindowPlay window(Row, options);
    QVERIFY(window.shown());
    const QString input = write(QStringLiteral("row.txt"), Row);
    const QString output = dir.filePath(QStringLiteral("pace.") + format);
    QByteArray err;
    const int status = render(QStringList{input, QStringLiteral("-o"), output} + options + window.canvas(), &err);
    // The refusal is exit code 2 with the reason given; nothing is read back after it.
    if (frames == 0) {
        QCOMPARE(status, 2);
        QVERIFY2(err.contains("browsers show a frame of 10 ms or less for 100 ms"), err.constData());
        return;
    }
    QCOMPARE(status, 0);
    const QList<Frame> read = framesOf(format, output);
    QCOMPARE(read.size(), frames);
    QCOMPARE(durationOf(read), std::int64_t(totalMs));
    for (qsizetype k = 0; k < read.size(); ++k) {
        // Browsers slow down very short frames, so no frame may be under 20 ms, whatever is left
        // over at the end of a pass.
        QVERIFY2(read[k].durationMs >= 20, qPrintable(QStringLiteral("frame %1: %2 ms").arg(k).arg(read[k].durationMs)));
        // Two equal pictures in a row should have been joined into one longer frame, as the rows
        // with 2 frames and with 1 expect.
        if (k > 0)
            QVERIFY2(read[k].image != read[k - 1].image, qPrintable(QStringLiteral("frame %1 repeats the one before").arg(k)));
    }
    // Read last, because the window can only move forward.
    QCOMPARE(read.last().image, window.after(lastTick));
}

void TestRender::paceOptions_data()
{
    // The same row of ten positions, one pass, nothing held.
    QTest::addColumn<QString>("format");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("frames");
    QTest::addColumn<int>("totalMs");
    QTest::addColumn<int>("firstAt"); // the first frame is the window's picture after these ticks
    QTest::addColumn<int>("lastAt");
    QTest::addColumn<int>("loops"); // as the reader reports it; -2: not checked
    for (const char *format : {"gif", "webp"}) {
        const QString f = QString::fromLatin1(format);
        // Nine ticks of 5 ms are 45 ms, which comes out as 50. The first frame of 20 ms spans four
        // ticks and shows the picture after tick 3.
        QTest::addRow("%s, --speedup 2", format) << f << QStringList{"--speedup", "2"} << 2 << 50 << 3 << 8 << -2;
        // At half speed a tick lasts 20 ms, just one frame, so there are nine frames, and the
        // first shows the surface before any tick.
        QTest::addRow("%s, --speedup 0.5", format) << f << QStringList{"--speedup", "0.5"} << 9 << 180 << 0 << 8 << -2;
        // The nine ticks are spread over 50 ms, about 5.6 ms each. By the end of the first 20 ms
        // three of them are past.
        QTest::addRow("%s, --duration 0.05", format) << f << QStringList{"--duration", "0.05"} << 2 << 50 << 3 << 8 << -2;
        // The last picture is the one at the moment --to names.
        QTest::addRow("%s, --from 4 --to 8", format) << f << QStringList{"--from", "4", "--to", "8"} << 2 << 40 << 5 << 8
                                                     << -2;
        // Four ticks are left, 40 ms in two frames, and the first of these ends with the picture
        // after tick 6.
        QTest::addRow("%s, --from 50%%", format) << f << QStringList{"--from", "50%"} << 2 << 40 << 6 << 8 << -2;
        // 0.05 s is five ticks, so the last picture is the one after tick 5, the same as in the
        // row with --ticks 5.
        QTest::addRow("%s, --to 0.05s", format) << f << QStringList{"--to", "0.05s"} << 2 << 50 << 1 << 5 << -2;
        // Five ticks draw five dots.
        QTest::addRow("%s, --ticks 5", format) << f << QStringList{"--ticks", "5"} << 2 << 50 << 1 << 5 << -2;
        // The poster is one more frame in front, a second long, that shows the finished picture: 4
        // + 1 frames and 90 + 1,000 ms. That is why the first picture is already the one after
        // tick 8.
        QTest::addRow("%s, --poster 1", format) << f << QStringList{"--poster", "1"} << 5 << 1090 << 8 << 8 << -2;
        // Scaling changes neither the count nor the pace. after() enlarges the window's picture by
        // the same factor, so the pixels are still compared one by one.
        QTest::addRow("%s, --scale 2", format) << f << QStringList{"--scale", "2"} << 4 << 90 << 1 << 8 << -2;
        QTest::addRow("%s, --scale 3", format) << f << QStringList{"--scale", "3"} << 4 << 90 << 1 << 8 << -2;
    }
    // How often each format says it plays.
    QTest::newRow("gif, --loop 2") << "gif" << QStringList{"--loop", "2"} << 4 << 90 << 1 << 8 << 1;
    // A GIF's entry counts repeats after the first showing, so two plays read as 1 in the row
    // above, and 0 stands for no end.
    QTest::newRow("gif, for ever") << "gif" << QStringList{} << 4 << 90 << 1 << 8 << 0;
    // One play needs no loop entry at all, and Pillow then has nothing to report: the -1 is the
    // script's own value for that.
    QTest::newRow("gif, --loop 1") << "gif" << QStringList{"--loop", "1"} << 4 << 90 << 1 << 8 << -1;
    // WebP and APNG store the number of plays itself, so here the count read back is the one asked
    // for.
    QTest::newRow("webp, --loop 2") << "webp" << QStringList{"--loop", "2"} << 4 << 90 << 1 << 8 << 2;
    QTest::newRow("apng, --loop 3") << "apng" << QStringList{"--loop", "3"} << 4 << 90 << 1 << 8 << 3;
}

void TestRender::paceOptions()
{
    QFETCH(QString, format);
    QFETCH(QStringList, options);
    QFETCH(int, frames);
    QFETCH(int, totalMs);
    QFETCH(int, firstAt);
    QFETCH(int, lastAt);
    QFETCH(int, loops);
    WindowPlay window(Row, options);
    QVERIFY(window.shown());
    const QString input = write(QStringLiteral("row.txt"), Row);
    const QString output = dir.filePath(QStringLiteral("options.") + format);
    // --hold-end 0 keeps the totals to the ticks alone; with the default hold each row would be
    // three seconds longer.
    QCOMPARE(render(QStringList{input, QStringLiteral("-o"), output, QStringLiteral("--hold-end"), QStringLiteral("0")}
                    + options + window.canvas()),
             0);
    // -3 is neither a count, nor Pillow's -1 for no entry, nor the table's -2 for "not checked". A
    // reader that failed to set it shows up as just that.
    int readLoops = -3;
    const QList<Frame> read = framesOf(format, output, &readLoops);
    QCOMPARE(read.size(), frames);
    QCOMPARE(durationOf(read), std::int64_t(totalMs));
    for (const Frame &f : read)
        QVERIFY(f.durationMs >= 20);
    // The first picture has to be asked for before the last, since the window does not go back.
    // The table keeps firstAt no greater than lastAt for this reason.
    QCOMPARE(read.first().image, window.after(firstAt));
    QCOMPARE(read.last().image, window.after(lastAt));
    if (loops != -2)
        QCOMPARE(readLoops, loops);
}

void TestRender::longHold_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("hold");
    QTest::addColumn<qint64>("totalMs");
    // 660 s held and the 90 ms of the pass are 660,090 ms. In GIF's hundredths of a second that is
    // 66,009, more than the 65,535 that 16 bits hold, so one frame can't carry it.
    QTest::newRow("gif") << "gif" << "660" << qint64(660090);
    QTest::newRow("webp") << "webp" << "660" << qint64(660090);
    QTest::newRow("apng") << "apng" << "660" << qint64(660090);
    // Past WebP's longest frame, 2^24 - 1 ms.
    QTest::newRow("webp, past 2^24 ms") << "webp" << "17000" << qint64(17000090);
}

void TestRender::longHold()
{
    // Longer than a frame can say (GIF's and APNG's 655.35 s): split into
    // frames of one picture.
    QFETCH(QString, format);
    QFETCH(QString, hold);
    QFETCH(qint64, totalMs);
    WindowPlay window(Row, {});
    QVERIFY(window.shown());
    const QString input = write(QStringLiteral("row.txt"), Row);
    const QString output = dir.filePath(QStringLiteral("held.") + format);
    QCOMPARE(render(QStringList{input, QStringLiteral("-o"), output, QStringLiteral("--hold-end"), hold} + window.canvas()),
             0);
    const QList<Frame> read = framesOf(format, output);
    // Only the sum is fixed here. How the hold is divided into frames is left open, as long as
    // nothing is lost in the splitting and the last frame shows the finished picture.
    QCOMPARE(durationOf(read), std::int64_t(totalMs));
    QCOMPARE(read.last().image, window.after(8));
}

void TestRender::webpReaders_data()
{
    // Each row's digest is that of its frames as libwebp's muxer put them
    // together, before the writer made its own container.
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("frames");
    QTest::addColumn<int>("totalMs");
    QTest::addColumn<int>("loops"); // as libwebp's demuxer says it: 1 for a still
    QTest::addColumn<QByteArray>("digest"); // SHA-1 of the frames' lines, each ended by a line feed
    const QByteArray drag = stroke(40, {30, 40}, {3, 2});
    const QByteArray dense = stroke(60, {30, 40}, {2, 1});
    // The final number is the loop count, 0 for no end. The four frames and 3,090 ms are those of
    // the same recording in framePace.
    QTest::newRow("a row, held 3 s") << Row << QStringList{} << 4 << 3090 << 0
                                     << QByteArray("710d12928c7fc8975434980220f70bff902601ab");
    QTest::newRow("a row, --loop 2, scale 3") << Row << QStringList{"--loop", "2", "--scale", "3"} << 4 << 3090 << 2
                                              << QByteArray("a57a672206232f0346daf78c336043b08679b728");
    // With an entry of 1 every tick draws the same dot, so the whole second becomes one picture. A
    // WebP still has neither duration nor loop count, which reads back as 0 ms and one play.
    QTest::newRow("one frame: a still") << Row << QStringList{"--speed", "1", "--ticks", "100", "--hold-end", "0"} << 1
                                        << 0 << 1 << QByteArray("6fe752062806e951098f83dc4af884cf29742752");
    // Frames of over 1,024 pixels, coded another way; odd edges.
    QTest::newRow("big dots cleared, odd canvas")
        << drag << QStringList{"--size", "40", "--clear", "--passes", "2", "--canvas", "75x41"} << 20 << 3770 << 0
        << QByteArray("1c22676e85c0f13cd9824eca3a41d1d3ecfeec55");
    // 59 + 58 ticks are 1,170 ms, and the default hold of 3,000 makes 4,170. The passes give 29
    // frames each, since 590 ms and 580 ms both hold 29 frames of at least 20 ms.
    QTest::newRow("a drag over itself, scale 2, two passes")
        << dense << QStringList{"--scale", "2", "--passes", "2"} << 58 << 4170 << 0
        << QByteArray("474b54e4b2870b318f45f93c5d44d1a111aa6612");
    // More frames than 16 bits can count.
    QTest::newRow("65,600 frames") << Row << QStringList{"--passes", "16400", "--clear", "--hold-end", "0"} << 65600
                                   << 1312010 << 0 << QByteArray("9316ffb0347d87fb84c3f49023717e7fe63931e5");
}

void TestRender::webpReaders()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, options);
    QFETCH(int, frames);
    QFETCH(int, totalMs);
    QFETCH(int, loops);
    QFETCH(QByteArray, digest);
    const bool longest = frames > 10000;
    const QString input = write(QStringLiteral("readers.txt"), text);
    const QString output = dir.filePath(QStringLiteral("readers.webp"));
    QCOMPARE(render(QStringList{input, QStringLiteral("-o"), output} + options), 0);
    QFile file(output);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArrayList chunks = riffChunks(file.readAll());
    if (frames == 1)
        QCOMPARE(chunks, QByteArrayList{"VP8L"}); // a still is its bitstream alone
    else
        QCOMPARE(chunks, QByteArrayList({"VP8X", "ANIM"}) + QByteArrayList(frames, "ANMF"));

    QByteArrayList lines;
    int total = 0, loopsRead = -3;
    forEachWebpFrame(
        output,
        [&](const QImage &image, int durationMs) {
            lines << frameLine(image, durationMs);
            total += durationMs;
        },
        &loopsRead);
    QCOMPARE(lines.size(), frames);
    QCOMPARE(total, totalMs);
    QCOMPARE(loopsRead, loops);
    QCOMPARE(QCryptographicHash::hash(lines.join('\n') + '\n', QCryptographicHash::Sha1).toHex(), digest);

    // Each reader says the loop count its own way: the browsers as repeats,
    // Firefox a still's as for ever. Chromium takes a quarter of a
    // millisecond a frame, Firefox ever longer the more frames there are,
    // webpmux walks its list of frames for each one: of the longest row,
    // Chromium shows the last hundred frames (having drawn every one
    // before), Firefox and webpmux none.
    const QByteArray repeats = loops == 0 ? QByteArray("Infinity") : QByteArray::number(loops - 1);
    for (const auto &[reader, loopsSaid] :
         {std::pair{"pillow", QByteArray::number(loops)}, {"chromium", repeats},
          {"firefox", frames == 1 ? QByteArray("Infinity") : repeats}}) {
        const bool chromium = reader == std::string_view("chromium");
        if (longest && reader == std::string_view("firefox"))
            continue;
        const qsizetype from = chromium && longest ? lines.size() - 100 : 0;
        const QByteArrayList read = readerLines(QString::fromLatin1(reader), output, lines.size() - from);
        QVERIFY2(!read.isEmpty(), reader);
        QCOMPARE(read.first(), QByteArray::number(frames) + ' ' + loopsSaid);
        QCOMPARE(read.size() - 1, lines.size() - from);
        for (qsizetype k = from; k < lines.size(); ++k)
            if (read[k - from + 1] != lines[k])
                QFAIL(qPrintable(QStringLiteral("%1: frame %2 is %3, not %4")
                                     .arg(QString::fromLatin1(reader))
                                     .arg(k)
                                     .arg(QString::fromLatin1(read[k - from + 1]), QString::fromLatin1(lines[k]))));
    }
    if (longest)
        return;
    QProcess mux;
    mux.start(QStringLiteral("webpmux"), {QStringLiteral("-info"), output});
    QVERIFY(mux.waitForFinished(120000));
    QCOMPARE(mux.exitCode(), 0);
    const QByteArrayList info = mux.readAllStandardOutput().split('\n');
    if (frames == 1) {
        QVERIFY(info.contains("No features present."));
        return;
    }
    QVERIFY(info.contains("Background color : 0xFFFFFFFF  Loop Count : " + QByteArray::number(loops)));
    QVERIFY(info.contains("Number of frames: " + QByteArray::number(frames)));
    int rows = 0, muxTotal = 0;
    for (const QByteArray &line : info) {
        // No.: width height alpha x_offset y_offset duration dispose blend image_size compression
        const QByteArrayList field = line.simplified().split(' ');
        if (field.size() != 11 || !field[0].endsWith(':') || field[0] == "No.:")
            continue;
        ++rows;
        muxTotal += field[6].toInt();
        // A frame blended over the one before is transparent where it
        // leaves the picture as it was; one drawn over it is opaque, as the
        // render is. The first is drawn.
        const bool blended = field[8] == "yes";
        QVERIFY2(field[3] == (blended ? "yes" : "no") && (field[8] == "no" || (blended && rows > 1))
                     && field[4].toInt() % 2 == 0 && field[5].toInt() % 2 == 0 && field[7] == "none"
                     && field[10] == "lossless",
                 line.constData());
    }
    QCOMPARE(rows, frames);
    QCOMPARE(muxTotal, totalMs);
}

void TestRender::webpSpoolHasNoName()
{
    // The frames wait in a file of no name: none is left however the
    // program ends. Standard output is a pipe here that is read only once
    // the folder is looked at, so the program is in the middle of copying.
    const QString spool = dir.filePath(QStringLiteral("spool"));
    QVERIFY(QDir().mkpath(spool));
    const QString input = write(QStringLiteral("row.txt"), Row);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The program is led to an empty folder as its place for temporary files, where anything with
    // a name would be seen.
    env.insert(QStringLiteral("TMPDIR"), spool);
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(RISUEM_RENDER_PATH), {input, QStringLiteral("-o"), QStringLiteral("-"), QStringLiteral("--format"),
                                                 QStringLiteral("webp"), QStringLiteral("--passes"), QStringLiteral("2000"),
                                                 QStringLiteral("--clear")});
    // The first bytes on the pipe show that the file is being copied out, so by now the frames
    // have been collected.
    QVERIFY(p.waitForReadyRead(300000));
    QByteArray out = p.readAllStandardOutput();
    QVERIFY(out.startsWith("RIFF"));
    // Hidden and System are included so that dot files and special files are seen as well; a plain
    // listing would leave them out.
    const QDir::Filters all = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
    QCOMPARE(QDir(spool).entryList(all), QStringList());
    QVERIFY(p.waitForFinished(300000));
    QCOMPARE(p.exitCode(), 0);
    out += p.readAllStandardOutput();
    QVERIFY2(out.size() > 2 * 65536, "no larger than a pipe holds"); // else the copy could have ended before the look
    // 2,000 passes of four frames. Reading the whole output back shows that the interrupted
    // reading lost nothing.
    QCOMPARE(webpFrames(write(QStringLiteral("piped.webp"), out)).size(), 8000);
    // Looked at again after the program has ended, since a file could also have been given its
    // name late.
    QCOMPARE(QDir(spool).entryList(all), QStringList());
}

void TestRender::fittingCanvas_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("size");
    QTest::addColumn<QSize>("canvas");
    QTest::addColumn<QByteArray>("said");
    // The first and last positions draw no dot, so the canvas depends on the middle two. The far
    // dot at (30, 30) with size 7 reaches to 37, and the canvas is 37 by 37.
    const QByteArray four = positions({{10, 10}, {20, 20}, {30, 30}, {40, 40}}); // draws (20, 20) and (30, 30)
    QTest::newRow("4 positions, size 7") << four << "7" << QSize(37, 37) << QByteArray();
    // A negative size reaches as far as the positive one; with size 0 in the next row the canvas
    // ends at the position itself.
    QTest::newRow("4 positions, size -7") << four << "-7" << QSize(37, 37) << QByteArray();
    QTest::newRow("4 positions, size 0") << four << "0" << QSize(30, 30) << QByteArray();
    // Of the two dots drawn, (-50, -60) lies wholly off the canvas and is only reported. The other
    // sets the size: -5 + 7 = 2 and 12 + 7 = 19.
    QTest::newRow("off to the left and up") << positions({{0, 0}, {-50, -60}, {-5, 12}, {0, 0}}) << "7"
                                            << QSize(2, 19) << QByteArray("1 dot lies wholly left of or above");
    // The width is cut at 8,192 and the user is told, while the height still follows the dots: 30
    // + 7 = 37.
    QTest::newRow("one far dot") << positions({{10, 10}, {20, 20}, {100000, 30}, {40, 40}}) << "7" << QSize(8192, 37)
                                 << QByteArray("1 dot reaches beyond 8192 pixels");
}

void TestRender::fittingCanvas()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, size);
    QFETCH(QSize, canvas);
    QFETCH(QByteArray, said);
    const QString input = write(QStringLiteral("fit.txt"), text);
    const QString output = dir.filePath(QStringLiteral("fit.png"));
    QByteArray err;
    QCOMPARE(render({input, QStringLiteral("-o"), output, QStringLiteral("--size"), size}, &err), 0);
    QCOMPARE(QImage(output).size(), canvas);
    // A recording that fits has to leave standard error empty, and one that does not gets exactly
    // one line, so a second remark is a failure too.
    if (said.isEmpty())
        QCOMPARE(err, QByteArray());
    else
        QVERIFY2(err.contains(said) && err.count('\n') == 1, err.constData());
}

void TestRender::apngShowsTheFinishedPicture()
{
    // What a reader that does not animate, or a thumbnailer, shows.
    const QStringList options{"--clear", "--passes", "2"};
    WindowPlay window(Row, options);
    QVERIFY(window.shown());
    const QString input = write(QStringLiteral("row.txt"), Row);
    const QString output = dir.filePath(QStringLiteral("shown.png"));
    // --animate is needed here because the name ends in .png, for which the program otherwise
    // makes a single picture.
    QCOMPARE(render(QStringList{input, QStringLiteral("-o"), output, QStringLiteral("--animate")} + options
                    + window.canvas()),
             0);
    QImage shown;
    // An APNG's default image that is no frame comes before the animation and without a duration;
    // pillowFrames puts it into `shown` and leaves it out of the list.
    const QList<Frame> read = pillowFrames(output, nullptr, &shown);
    // Two passes of 90 and 80 ms make four frames each. The default image must not be counted as a
    // ninth.
    QCOMPARE(read.size(), 8);
    const QImage finished = window.after(16); // tick 17 ends the second pass and clears
    QCOMPARE(shown, finished);
    QCOMPARE(read.last().image, finished);
    QCOMPARE(opaque(QImage(output)), finished); // Qt's reader too
}

void TestRender::video_data()
{
    // The row of ten positions: its pass is 9 ticks, 90 ms; a later one 8.
    QTest::addColumn<QString>("format");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("size");
    QTest::addColumn<QByteArray>("rate");
    // The counts in the rows are lengths divided by the frame time and taken to the nearest whole,
    // halves upwards: 1330 / 20 = 66.5 gives 67, while 3090 / 1010 = 3.06 gives 3.
    QTest::addColumn<int>("frames"); // each shows what was due when it began
    QTest::addColumn<bool>("twice"); // made again: the same bytes
    for (const char *format : {"mp4", "webm"}) {
        const QString f = QString::fromLatin1(format);
        // Four passes and a second held: 9 + 3 * 8 ticks and 1000 ms, 1330 ms.
        const QStringList four{"--passes", "4", "--clear", "--hold-end", "1"};
        // The colour planes have half the resolution each way and need even sides, so 97x17
        // becomes 98x18. The fitted canvases in the rows below come out as 98 wide for the same
        // reason: the last dot drawn is at 90, and 90 + 7 = 97.
        QTest::addRow("%s, odd by odd", format) << f << four + QStringList{"--canvas", "97x17"}
                                                << QByteArray("width=98\nheight=18") << QByteArray("50/1") << 67 << true;
        // Sides that are even already stay as they are. The render for identical bytes is done in
        // one row of each format only, since each row that asks for it encodes twice.
        QTest::addRow("%s, even by even", format) << f << four + QStringList{"--canvas", "96x16"}
                                                  << QByteArray("width=96\nheight=16") << QByteArray("50/1") << 67 << false;
        // 90 ms: four and a half frames, rounded up.
        QTest::addRow("%s, nothing held", format) << f << QStringList{"--hold-end", "0"} << QByteArray("width=98")
                                                  << QByteArray("50/1") << 5 << false;
        // 60,090 ms in frames of 60 ms: 1001.5, rounded up.
        QTest::addRow("%s, frames of 60 ms, a minute held", format)
            << f << QStringList{"--frame-ms", "60", "--hold-end", "60"} << QByteArray("width=98")
            << QByteArray("50/3") << 1002 << false;
        // 3,090 ms in frames of 1010 ms.
        QTest::addRow("%s, frames of 1010 ms", format) << f << QStringList{"--frame-ms", "1010"}
                                                       << QByteArray("width=98") << QByteArray("100/101") << 3 << false;
        // Ticks 2 to 7: 50 ms, two frames and a half.
        QTest::addRow("%s, trimmed", format) << f << QStringList{"--from", "25%", "--to", "75%", "--hold-end", "0"}
                                             << QByteArray("width=") << QByteArray("50/1") << 3 << false;
    }
}

void TestRender::video()
{
    QFETCH(QString, format);
    QFETCH(QStringList, options);
    QFETCH(QByteArray, size);
    QFETCH(QByteArray, rate);
    QFETCH(int, frames);
    QFETCH(bool, twice);
    if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty())
        QSKIP("needs ffmpeg (Debian package ffmpeg)");
    const QString input = write(QStringLiteral("row.txt"), Row);
    const QString output = dir.filePath(QStringLiteral("clip.") + format);
    QCOMPARE(render(QStringList{input, QStringLiteral("-o"), output} + options), 0);
    const QByteArray stream = ffprobe(output, QStringLiteral("stream=width,height,pix_fmt,avg_frame_rate,color_space,"
                                                             "color_transfer,color_primaries,color_range"));
    QVERIFY2(stream.contains(size), stream.constData());
    // The line feed closes the value, so that a rate which merely starts with the same digits does
    // not match.
    QVERIFY2(stream.contains("avg_frame_rate=" + rate + "\n"), stream.constData());
    // The matrix, range, transfer and primaries all have to be written down; where one is left
    // out, a player guesses and may show other colours.
    for (const char *tag : {"pix_fmt=yuv420p", "color_range=tv", "color_space=bt709", "color_transfer=bt709",
                            "color_primaries=bt709"})
        QVERIFY2(stream.contains(tag), stream.constData());
    // -count_frames makes ffprobe decode the stream and count what comes out, in place of
    // believing a number in the header. The helper above has no room for that switch, so the
    // process is started by hand.
    QProcess count;
    count.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_frames"),
                                            QStringLiteral("-show_entries"), QStringLiteral("stream=nb_read_frames"),
                                            QStringLiteral("-of"), QStringLiteral("default=nw=1:nk=1"), output});
    QVERIFY(count.waitForFinished(120000));
    QCOMPARE(count.readAllStandardOutput().trimmed().toInt(), frames);
    QFile f(output);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    if (format == QLatin1String("mp4")) {
        // Its index before its data, so that it plays while it loads.
        const qsizetype moov = bytes.indexOf("moov"), mdat = bytes.indexOf("mdat");
        // indexOf gives -1 for a box that is not there, and -1 would pass the comparison of the
        // two positions if only the first were absent.
        QVERIFY(moov > 0 && mdat > 0);
        QVERIFY(moov < mdat);
    }
    if (twice) {
        const QString again = dir.filePath(QStringLiteral("again.") + format);
        QCOMPARE(render(QStringList{input, QStringLiteral("-o"), again} + options), 0);
        QFile g(again);
        QVERIFY(g.open(QIODevice::ReadOnly));
        // Two runs with the same input give the same file, so nothing like a time or a random
        // number may get into it.
        QVERIFY2(g.readAll() == bytes, "not the same bytes");
    }
    // No working file with the program's name may stay next to the output; Hidden is there because
    // such a file may start with a dot.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Hidden | QDir::Files).filter(QStringLiteral("risuem-render")), QStringList());
}

void TestRender::videoFramesAsSent_data()
{
    // The row's pass of 90 ms in frames of 20: the pictures after ticks
    // 1, 3, 5 and 8 (its last), which lasts 30 ms and takes two.
    QTest::addColumn<QString>("canvas");
    // 200 * 100 pixels of four bytes are the 80,000, and the smaller canvas below has 20,000. Both
    // ways of passing frames to ffmpeg have to deliver the same bytes.
    QTest::newRow("large frames, handed over by reference") << "200x100"; // 80,000 bytes a frame
    QTest::newRow("small frames, written") << "100x50";
}

void TestRender::videoFramesAsSent()
{
    // What goes down the pipe, kept by an ffmpeg that only keeps it.
    QFETCH(QString, canvas);
    const QString bin = dir.filePath(QStringLiteral("keeping"));
    QVERIFY(QDir().mkpath(bin));
    const QString raw = dir.filePath(QStringLiteral("frames.raw"));
    // The script keeps all it gets on standard input and then writes a word to descriptor 3, where
    // the program expects the video. Without that word the run would end as "ffmpeg ended without
    // writing a video".
    const QString fake = write(QStringLiteral("keeping/ffmpeg"),
                               "#!/bin/sh\ncat > '" + QFile::encodeName(raw) + "'\necho kept > /dev/fd/3\n");
    // The helper write() makes plain files; without the execute bit the script would not be found
    // as a program.
    QVERIFY(QFile::setPermissions(fake, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The script's folder stands first so that it is taken before a real ffmpeg. The usual folders
    // stay behind it because the script itself needs cat.
    env.insert(QStringLiteral("PATH"), bin + QStringLiteral(":/usr/bin:/bin"));
    const QString input = write(QStringLiteral("row.txt"), Row);
    const QStringList options{"--canvas", canvas, "--hold-end", "0"};
    QCOMPARE(render(QStringList{input, QStringLiteral("-o"), dir.filePath(QStringLiteral("kept.webm"))} + options,
                    nullptr, nullptr, env),
             0);
    QFile f(raw);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    // Tick 8 stands twice because 90 ms in frames of 20 make 4.5, rounded up to five, and the last
    // picture fills the fifth.
    const QStringList ticks{"1", "3", "5", "8", "8"};
    const QImage first = still(input, options + QStringList{"--at", "0"});
    const qsizetype frameBytes = qsizetype(first.width()) * first.height() * 4;
    // Checked before the loop, which reads frame after frame at fixed offsets: frames of the wrong
    // size or number would otherwise be read out of step or past the end.
    QCOMPARE(bytes.size(), frameBytes * ticks.size());
    for (qsizetype k = 0; k < ticks.size(); ++k) {
        // The expected picture is a still made by the program at that tick. It is brought to
        // RGB32, the layout in which the bytes were sent, so the two images can be compared
        // directly.
        const QImage expected = still(input, options + QStringList{"--at", ticks[k]}).convertToFormat(QImage::Format_RGB32);
        const QImage sent(reinterpret_cast<const uchar *>(bytes.constData() + k * frameBytes), expected.width(),
                          expected.height(), QImage::Format_RGB32);
        QVERIFY2(sent == expected, qPrintable(QStringLiteral("frame %1").arg(k)));
    }
}

void TestRender::videoColour_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("canvas");
    for (const char *format : {"mp4", "webm"})
        for (const char *canvas : {"320x240", "1920x1080"})
            QTest::addRow("%s, %s", format, canvas) << QString::fromLatin1(format) << QString::fromLatin1(canvas);
}

void TestRender::videoColour()
{
    // Decoded as its tags say, a #d02020 dot comes back as #d02020.
    QFETCH(QString, format);
    QFETCH(QString, canvas);
    if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty())
        QSKIP("needs ffmpeg (Debian package ffmpeg)");
    const QString input = write(QStringLiteral("row.txt"), Row);
    const QString output = dir.filePath(QStringLiteral("colour.") + format);
    QCOMPARE(render({input, QStringLiteral("-o"), output, QStringLiteral("--colour"), QStringLiteral("#d02020"),
                     QStringLiteral("--size"), QStringLiteral("20"), QStringLiteral("--canvas"), canvas,
                     QStringLiteral("--hold-end"), QStringLiteral("0")}),
             0);
    // ffprobe answers "color_space=bt709" and a line feed; the part after the '=' without the line
    // end is the name that ffmpeg's scale filter takes.
    const QString matrix = QString::fromUtf8(ffprobe(output, QStringLiteral("stream=color_space")).split('=').value(1).trimmed());
    const QString range = QString::fromUtf8(ffprobe(output, QStringLiteral("stream=color_range")).split('=').value(1).trimmed());
    QProcess decode;
    // The matrix and range from the file's own tags are given to the filter by name, so the
    // decoding follows the tags and not a default chosen by the picture's size. A file tagged one
    // way and encoded another would come back in the wrong colour.
    decode.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), output, QStringLiteral("-frames:v"),
                  QStringLiteral("1"), QStringLiteral("-vf"),
                  QStringLiteral("scale=in_color_matrix=%1:in_range=%2,format=rgb24").arg(matrix, range),
                  QStringLiteral("-f"), QStringLiteral("rawvideo"), QStringLiteral("-")});
    QVERIFY(decode.waitForFinished(120000));
    const QByteArray rgb = decode.readAllStandardOutput();
    const int width = canvas.section(QLatin1Char('x'), 0, 0).toInt();
    // Three bytes a pixel in rows of `width` pixels: on the canvas of 320 the point (20, 10) is at
    // (10 * 320 + 20) * 3 = 9,660.
    const qsizetype at = (qsizetype(10) * width + 20) * 3; // inside the first dot, at 20 10
    QVERIFY(rgb.size() > at + 2);
    // Read through uchar because 0xd0 in a signed char would be negative.
    const int got[] = {uchar(rgb[at]), uchar(rgb[at + 1]), uchar(rgb[at + 2])}, want[] = {0xd0, 0x20, 0x20};
    // Lossy coding and the rounding to video levels move a colour a little, so six steps are
    // allowed for each channel. A wrong matrix or range is meant to fall outside that.
    for (int c = 0; c < 3; ++c)
        QVERIFY2(std::abs(got[c] - want[c]) <= 6, qPrintable(QStringLiteral("(%1, %2, %3)").arg(got[0]).arg(got[1]).arg(got[2])));
}

void TestRender::videoWithoutFfmpeg()
{
    const QString input = write(QStringLiteral("row.txt"), Row);
    const QString output = dir.filePath(QStringLiteral("none.mp4"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // PATH names a folder that does not exist, so no ffmpeg is found even on a machine that has
    // one.
    env.insert(QStringLiteral("PATH"), dir.filePath(QStringLiteral("nothing-here")));
    QByteArray err;
    QCOMPARE(render({input, QStringLiteral("-o"), output}, &err, nullptr, env), 2);
    QCOMPARE(err, QByteArray("risuem-render: writing .mp4 needs the ffmpeg program (Debian package ffmpeg)\n"));
    // The lack of ffmpeg has to be noticed before the output is made, so that not even an empty
    // file is left.
    QVERIFY(!QFile::exists(output));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Hidden | QDir::Files).filter(QStringLiteral("risuem-render")), QStringList());
}

void TestRender::videoWhenFfmpegFails_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QByteArray>("said");
    // This script takes 100 bytes and ends, so the program is still sending frames when the pipe
    // closes; it has to live through that and report. Only the last line of ffmpeg's messages is
    // passed on, not the first.
    QTest::newRow("it gives up") << QByteArray("head -c 100 >/dev/null\necho 'first line' >&2\necho 'Encoder gave up' >&2\nexit 1\n")
                                 << QByteArray("risuem-render: ffmpeg: Encoder gave up\n");
    // Here every frame is taken and the exit code is 0, but no video came out. The exit code alone
    // is therefore no proof of success.
    QTest::newRow("it writes nothing, yet exits 0") << QByteArray("cat >/dev/null\nexit 0\n")
                                                    << QByteArray("risuem-render: ffmpeg ended without writing a video\n");
}

void TestRender::videoWhenFfmpegFails()
{
    // An ffmpeg that fails, or says it did not: the old file stays.
    QFETCH(QByteArray, script);
    QFETCH(QByteArray, said);
    const QString bin = dir.filePath(QStringLiteral("bin"));
    QVERIFY(QDir().mkpath(bin));
    const QString fake = write(QStringLiteral("bin/ffmpeg"), "#!/bin/sh\n" + script);
    QVERIFY(QFile::setPermissions(fake, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QString input = write(QStringLiteral("row.txt"), Row);
    // The output exists beforehand with known contents, which shows whether the program touches it
    // before the video is finished.
    const QString output = write(QStringLiteral("old.webm"), "the old file");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PATH"), bin + QStringLiteral(":/usr/bin:/bin"));
    QByteArray err;
    // Ten seconds held make about 505 frames in all, far more than a pipe can hold, so the first
    // script is gone long before the last frame is sent.
    QCOMPARE(render({input, QStringLiteral("-o"), output, QStringLiteral("--hold-end"), QStringLiteral("10")}, &err,
                    nullptr, env),
             2);
    QCOMPARE(err, said);
    QFile old(output);
    QVERIFY(old.open(QIODevice::ReadOnly));
    // The old file is replaced only by a finished video; a failure leaves it byte for byte as it
    // was.
    QCOMPARE(old.readAll(), QByteArray("the old file"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Hidden | QDir::Files).filter(QStringLiteral("risuem-render")), QStringList());
}

void TestRender::check_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("said");
    QTest::newRow("good") << QByteArray("10\r\n20\r\n30\r\n40\r\n50\r\n60\r\n") << QStringList{} << 0
                          << QStringList{"lines: 6", "positions: 3", "x 10 to 50, y 20 to 60", "one pass: 2 ticks"};
    QTest::newRow("bad lines") << QByteArray("10\r\n2x\r\n30\r\n\r\n") << QStringList{} << 1
                               << QStringList{"line 2: '2x' is not a valid integer value",
                                              "line 4: '' is not a valid integer value"};
    QTest::newRow("odd count") << QByteArray("1\r\n2\r\n3") << QStringList{} << 0 << QStringList{"odd line count"};
    QTest::newRow("saved before recording") << QByteArray("Memo1\r\n1\r\n2\r\n") << QStringList{} << 1
                                            << QStringList{"line 1: not a number"};
    QTest::newRow("empty") << QByteArray() << QStringList{} << 0 << QStringList{"lines: 0", "one pass: 1 ticks"};
    QTest::newRow("the animation, held") << Row << QStringList{} << 0 << QStringList{"animation: 4 frames, 3.09 s"};
    QTest::newRow("the animation, three passes") << Row << QStringList{"--passes", "3", "--clear", "--hold-end", "0"} << 0
                                                 << QStringList{"animation: 12 frames, 0.25 s"};
    // A video's frames at its constant rate: 3,090 ms in 20 ms frames.
    QTest::newRow("a video's frames") << Row << QStringList{"-o", "x.webm"} << 0
                                      << QStringList{"animation: 155 frames, 3.10 s with these options\n",
                                                     "video: 155 frames of 20 ms, 3.10 s\n"};
    QTest::newRow("a video's frames of 60 ms") << Row << QStringList{"-o", "x.mp4", "--frame-ms", "60"} << 0
                                               << QStringList{"animation: 52 frames, 3.12 s with these options\n"};
    QTest::newRow("a canvas too wide for WebP") << Row << QStringList{"--canvas", "20000x10"} << 0
                                                << QStringList{"\ngif: ", "\nwebp: larger than it takes\n", "\napng: ",
                                                               "\nhtml: "};
}

void TestRender::check()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, options);
    QFETCH(int, status);
    QFETCH(QStringList, said);
    const QString input = write(QStringLiteral("check.txt"), text);
    QByteArray out;
    // No output file is named: --check only prints its findings on standard output.
    QCOMPARE(render(QStringList{QStringLiteral("--check"), input} + options, nullptr, &out), status);
    for (const QString &s : said)
        QVERIFY2(out.contains(s.toUtf8()), out.constData());
}

void TestRender::usageErrors_data()
{
    // How a usage error reaches the user, from each stage; what each
    // command line comes to is tst_options' table.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("said");
    QTest::newRow("options") << QStringList{"REC", "-o", "OUT.png", "--speed", "fast"}
                             << QByteArray("'fast' is not a valid integer value");
    QTest::newRow("missing file") << QStringList{"NOPE", "-o", "OUT.png"} << QByteArray("Cannot open file");
    // An entry of 1 is speed 0, at which the replay stays on the first position and no pass is
    // ever finished. An animation with no --ticks would have no length.
    QTest::newRow("plan") << QStringList{"REC", "-o", "OUT.gif", "--speed", "1"} << QByteArray("never ends");
}

void TestRender::usageErrors()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, said);
    const QString input = write(QStringLiteral("usage.txt"), stroke(10, {5, 5}, {1, 1}));
    // The names are replaced wherever they occur in an argument, so "OUT.gif" becomes the path of
    // usage-out with .gif still behind it, and the format still follows from the ending.
    for (QString &a : args) {
        a.replace(QLatin1String("REC"), input);
        a.replace(QLatin1String("NOPE"), dir.filePath(QStringLiteral("nope.txt")));
        a.replace(QLatin1String("OUT"), dir.filePath(QStringLiteral("usage-out")));
    }
    QByteArray err;
    QCOMPARE(render(args, &err), 2);
    QVERIFY2(err.startsWith("risuem-render: ") && err.contains(said), err.constData());
    QCOMPARE(err.count('\n'), 1); // one line
    // Looked for with any ending, since each row names its own: a refused command line must not
    // leave a file.
    QCOMPARE(QDir(dir.path()).entryList({QStringLiteral("usage-out*")}), QStringList());
}

void TestRender::outputIsTheRecording_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("the same name") << "same";
    QTest::newRow("a symbolic link to it") << "symlink";
    QTest::newRow("a hard link to it") << "hardlink";
}

void TestRender::outputIsTheRecording()
{
    QFETCH(QString, how);
    const QString input = write(QStringLiteral("precious.txt"), Row);
    QString output = input;
    if (how == QLatin1String("symlink")) {
        output = dir.filePath(QStringLiteral("link.gif"));
        // Removed first, as a link can't be made over an existing name.
        QFile::remove(output);
        QVERIFY(QFile::link(input, output));
    } else if (how == QLatin1String("hardlink")) {
        output = dir.filePath(QStringLiteral("hard.gif"));
        QFile::remove(output);
        // A hard link is a second name of the same file, with nothing to follow back to the first.
        // Only the identity of the file gives it away, so comparing paths, even resolved ones,
        // would not be enough.
        QCOMPARE(::link(QFile::encodeName(input).constData(), QFile::encodeName(output).constData()), 0);
    }
    QByteArray err;
    // The format is given because the first row's output is the .txt itself, whose ending names no
    // format.
    QCOMPARE(render({input, QStringLiteral("-o"), output, QStringLiteral("--format"), QStringLiteral("gif")}, &err), 2);
    QVERIFY2(err.contains("is the recording itself") && err.count('\n') == 1, err.constData());
    QFile f(input);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // The recording has to be recognised before the output is opened for writing, since opening it
    // would already have emptied the file.
    QCOMPARE(f.readAll(), Row);
}

void TestRender::outOfMemory()
{
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("AddressSanitizer needs far more address space than the limit here leaves");
#endif
    const QString input = write(QStringLiteral("row.txt"), Row);
    const QString output = dir.filePath(QStringLiteral("huge.gif"));
    QProcess p;
    // The shell caps the address space at 3,000,000 KiB, about 3 GB, and then turns into the
    // program, so the exit status is the program's own. A canvas of 32767 x 32767 at four bytes a
    // pixel would take about 4.29 GB, which can't be had under that limit.
    p.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("ulimit -v 3000000; exec \"$@\""),
                                        QStringLiteral("sh"), QStringLiteral(RISUEM_RENDER_PATH), input,
                                        QStringLiteral("-o"), output, QStringLiteral("--canvas"),
                                        QStringLiteral("32767x32767")});
    QVERIFY(p.waitForFinished(120000));
    // An allocation that fails has to end in a message and an exit code, not in an abort from an
    // exception nobody caught.
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 2);
    QCOMPARE(p.readAllStandardError(), QByteArray("risuem-render: Out of memory\n"));
    QVERIFY(!QFile::exists(output));
}

void TestRender::hostileBytesReachNoTerminal()
{
    // A bad line that would retitle the terminal, clear it and colour it,
    // and bytes that are not UTF-8.
    QByteArray text = Row;
    text.replace("30\r\n", "\x1b]0;owned\x07\x1b[2J\x1b[31m\xff\xc2\x9b\r\n");
    const QString input = write(QStringLiteral("hostile.txt"), text);
    QByteArray err, out;
    // The status is 1, for a recording with a bad line, and not the 2 of a request that can't be
    // carried out.
    QCOMPARE(render({input, QStringLiteral("-o"), dir.filePath(QStringLiteral("h.gif"))}, &err), 1);
    // Every byte that is not printable ASCII comes out as a backslash, x and two hex digits. That
    // includes \xc2\x9b, which is valid UTF-8 but stands for a control character that some
    // terminals obey.
    QCOMPARE(err, QByteArray("risuem-render: line 5: '\\x1b]0;owned\\x07\\x1b[2J\\x1b[31m\\xff\\xc2\\x9b' is not a valid "
                             "integer value\n"));
    QCOMPARE(render({QStringLiteral("--check"), input}, nullptr, &out), 1);
    QVERIFY2(out.contains("line 5: '\\x1b]0;owned\\x07\\x1b[2J\\x1b[31m\\xff\\xc2\\x9b' is not"), out.constData());
    // The raw bytes are searched for as well, in the messages of the render and in the report of
    // --check, so a second place that prints the line unescaped would be noticed.
    for (const QByteArray &shown : {err, out})
        QVERIFY(!shown.contains('\x1b') && !shown.contains('\x07') && !shown.contains('\xff'));
}

void TestRender::unwritableOutput_data()
{
    QTest::addColumn<QString>("where");
    QTest::newRow("missing folder") << "missing/folder/out.gif";
    // Opening a FIFO for writing normally waits until someone reads from it, which here would be
    // for ever. The program has to find out at once that there is no reader.
    QTest::newRow("FIFO with no reader") << "fifo.gif";
}

void TestRender::unwritableOutput()
{
    QFETCH(QString, where);
    const QString input = write(QStringLiteral("rec2.txt"), stroke(10, {5, 5}, {1, 1}));
    const QString output = dir.filePath(where);
    if (where.startsWith(QLatin1String("fifo"))) {
        QFile::remove(output);
        QCOMPARE(::mkfifo(QFile::encodeName(output).constData(), 0600), 0);
    }
    QByteArray err;
    QCOMPARE(render({input, QStringLiteral("-o"), output}, &err), 2); // at once: nothing waits for a reader
    QVERIFY2(err.contains(("Cannot create file " + output).toUtf8()), err.constData());
    // True both when nothing was made and when the FIFO is still a FIFO; a regular file put in its
    // place would fail.
    QVERIFY(!QFileInfo(output).isFile());
}

void TestRender::fullDevice_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<int>("positions");
    // A few frames end within the first piece written; many go past it.
    for (int positions : {10, 3000})
        for (const char *format : {"png", "apng", "gif", "webp", "html"})
            QTest::addRow("%s %d", format, positions) << QString::fromLatin1(format) << positions;
}

void TestRender::fullDevice()
{
    QFETCH(QString, format);
    QFETCH(int, positions);
    // The int `positions` hides the function of that name inside this test, so the text comes from
    // stroke().
    const QString input = write(QStringLiteral("full.txt"), stroke(positions, {5, 5}, {1, 0}));
    QByteArray err;
    // Linux fails every write to /dev/full with "no space left". The format is given because that
    // name has no ending to take it from.
    QCOMPARE(render({input, QStringLiteral("-o"), QStringLiteral("/dev/full"), QStringLiteral("--format"), format}, &err),
             2);
    // With ten positions the output may fit into a buffer and fail only when that is flushed at
    // the end, while 3,000 fail in the middle. Both have to be reported, and the exit code alone
    // would not say where the error came from.
    QVERIFY2(err.contains("/dev/full: Stream write error"), err.constData());
}

void TestRender::standardStreams()
{
    // The recording from standard input, the picture to standard output.
    const QByteArray text = stroke(10, {5, 5}, {3, 1});
    // No options: the program runs on its defaults too, so its speed, dot size and colour have to
    // be those of the window.
    WindowPlay window(text, {});
    QVERIFY(window.shown());
    QByteArray out;
    // With "-" on both sides there is no file name, so --format is needed. render() closes the
    // channel after sending the recording, which is how the program knows that it is complete.
    QCOMPARE(render(QStringList{QStringLiteral("-"), QStringLiteral("-o"), QStringLiteral("-"), QStringLiteral("--format"),
                                QStringLiteral("png")}
                        + window.canvas(),
                    nullptr, &out, QProcessEnvironment::systemEnvironment(), text),
             0);
    QImage picture;
    QVERIFY(picture.loadFromData(out, "PNG"));
    // The still is the whole first pass: every dot but the first and last.
    QCOMPARE(opaque(picture), window.after(8));
}

void TestRender::transparentBackground_data()
{
    // Alpha 0 exactly where the picture is the surface never painted (in
    // the opaque render, its white), every other pixel as it was.
    QTest::addColumn<QString>("format");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("opaque"); // the background of the render held against it
    // Small dots and a cleared second pass: the frames after the clearing have to make pixels
    // transparent again, not only paint new ones.
    const QStringList clearing{"--clear", "--passes", "2", "--size", "5"};
    for (const char *format : {"png", "gif", "webp", "apng"}) {
        const QString f = QString::fromLatin1(format);
        QTest::addRow("%s, cleared", format) << f << clearing << "white";
        QTest::addRow("%s, cleared, at scale 2", format) << f << clearing + QStringList{"--scale", "2"} << "white";
        // White dots stay white and opaque: held against a magenta surface.
        QTest::addRow("%s, white dots", format) << f << QStringList{"--colour", "white"} << "#ff00ff";
    }
}

void TestRender::transparentBackground()
{
    // The string `opaque` hides the function of that name in this test. The frames are compared as
    // rgbaFrames gives them, with their alpha.
    QFETCH(QString, format);
    QFETCH(QStringList, options);
    QFETCH(QString, opaque);
    const QString input = write(QStringLiteral("bg.txt"), stroke(60, {12, 10}, {4, 2}));
    const QString clear = dir.filePath(QStringLiteral("clear.") + format);
    const QString solid = dir.filePath(QStringLiteral("solid.") + format);
    QCOMPARE(render(QStringList{input, QStringLiteral("-o"), clear, QStringLiteral("--background"),
                                QStringLiteral("transparent")} + options),
             0);
    // For white no --background is passed, so these rows also hold the default surface to being
    // white.
    QStringList solidOptions = options;
    if (opaque != QLatin1String("white"))
        solidOptions << QStringLiteral("--background") << opaque;
    QCOMPARE(render(QStringList{input, QStringLiteral("-o"), solid} + solidOptions), 0);
    // Both files are read by the same code, and the frame counts have to agree before frame k of
    // one can be compared with frame k of the other.
    const QList<QImage> seen = rgbaFrames(clear), held = rgbaFrames(solid);
    QVERIFY(!seen.isEmpty());
    QCOMPARE(seen.size(), held.size());
    const QRgb surface = QColor::fromString(opaque).rgb();
    for (qsizetype k = 0; k < seen.size(); ++k)
        for (int y = 0; y < seen[k].height(); ++y)
            for (int x = 0; x < seen[k].width(); ++x) {
                const QRgb a = seen[k].pixel(x, y), b = held[k].pixel(x, y);
                // Where the solid render shows its surface, only the alpha has to be 0, whatever
                // colour lies under it. Everywhere else the pixel has to be the same and opaque:
                // blue 0xFF0000FF in the one is 0xFF0000FF in the other. This works only because
                // no dot has the surface's colour, which is why white dots get a magenta one.
                const bool ok = (b | 0xFF000000) == surface ? qAlpha(a) == 0 : a == (b | 0xFF000000);
                if (!ok)
                    QFAIL(qPrintable(QStringLiteral("frame %1, (%2, %3): %4 where it is %5")
                                         .arg(k).arg(x).arg(y).arg(a, 8, 16).arg(b, 8, 16)));
            }
}

void TestRender::fitted_data()
{
    // A 300x200 picture in a 1920x1080 frame is 5 times as large at
    // (210, 40); in 1080x1920, 3 times at (90, 660).
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("fit");
    QTest::addColumn<int>("scale");
    QTest::addColumn<QPoint>("at");
    // The largest whole factor that fits both ways: 6 would make 1800x1200, too high for 1080, so
    // it is 5 and 1500x1000. Half of what is left over, 420 and 80, gives the corner (210, 40).
    QTest::newRow("png, 1920x1080") << "png" << "1920x1080" << 5 << QPoint(210, 40);
    // 1080 / 300 is 3.6, so the factor is 3 and the picture 900x600. The margins are 180 / 2 = 90
    // and 480 / 2 = 240.
    QTest::newRow("gif, 1080x1080") << "gif" << "1080x1080" << 3 << QPoint(90, 240);
    QTest::newRow("webp, 1080x1920") << "webp" << "1080x1920" << 3 << QPoint(90, 660);
    QTest::newRow("apng, 1920x1080") << "apng" << "1920x1080" << 5 << QPoint(210, 40);
}

void TestRender::fitted()
{
    QFETCH(QString, format);
    QFETCH(QString, fit);
    QFETCH(int, scale);
    QFETCH(QPoint, at);
    const QString input = write(QStringLiteral("fit.txt"), stroke(60, {3, 3}, {5, 3}));
    const QStringList options{"--canvas", "300x200", "--background", "#123456", "--hold-end", "0"};
    const QString output = dir.filePath(QStringLiteral("fitted.") + format);
    QCOMPARE(render(QStringList{input, QStringLiteral("-o"), output, QStringLiteral("--fit"), fit} + options), 0);
    // The same options without --fit give the unscaled picture of 300x200, from which the expected
    // frame is built below.
    const QImage picture = still(input, options);
    const QList<QImage> frames = rgbaFrames(output);
    QVERIFY(!frames.isEmpty());
    // The last frame is compared because it shows the finished pass, like the still. Nothing is
    // held and the pass runs once.
    const QImage last = opaque(frames.last());
    QCOMPARE(QStringLiteral("%1x%2").arg(last.width()).arg(last.height()), fit);
    for (int y = 0; y < last.height(); ++y)
        for (int x = 0; x < last.width(); ++x) {
            const QPoint p = QPoint(x, y) - at;
            // p counts from the picture's corner within the frame. It is tested before dividing,
            // since -1 / 5 is 0 in C++ and a pixel just left of the picture would otherwise pass
            // for column 0.
            const bool inside = p.x() >= 0 && p.y() >= 0 && p.x() < 300 * scale && p.y() < 200 * scale;
            // Each source pixel has to fill its block without any blending, and the margins have
            // to carry the background's colour exactly, through the GIF's palette as well.
            const QRgb expected = inside ? picture.pixel(p.x() / scale, p.y() / scale) : qRgb(0x12, 0x34, 0x56);
            if (last.pixel(x, y) != expected)
                QFAIL(qPrintable(QStringLiteral("(%1, %2)").arg(x).arg(y)));
        }
}

void TestRender::budgetChoice_data()
{
    // Hand-like drags of 1,200 and 24,000 positions (12 s and 4 min, so
    // that the budget predicts from pieces of them, and may take one step
    // of 10 ms longer than the shortest that fits) and of 300 (3 s, made whole at each
    // length, so that the shortest is found). Their sizes at each frame
    // length are measured first, plainly; the budget is set against them.
    // `chosen`: the frame length written (its bytes those of the plain
    // render at it), 0 for none.
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("recording");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("budget"); // "at N", "under N", "between N and M", "under the smallest", or bytes
    QTest::addColumn<int>("chosen");
    for (const char *format : {"gif", "webp", "apng"}) {
        const QString f = QString::fromLatin1(format);
        QTest::addRow("%s, room to spare", format) << f << "drag" << QStringList{} << "10M" << 20;
        QTest::addRow("%s, exactly its size", format) << f << "drag" << QStringList{} << "at 20" << 20;
        QTest::addRow("%s, a byte under its size", format) << f << "drag" << QStringList{} << "under 20" << 30;
        QTest::addRow("%s, between 50 and 60 ms", format) << f << "drag" << QStringList{} << "between 50 and 60" << 60;
        QTest::addRow("%s, between 70 and 80 ms", format) << f << "drag" << QStringList{} << "between 70 and 80" << 80;
        QTest::addRow("%s, --frame-ms 70 with room", format)
            << f << "drag" << QStringList{"--frame-ms", "70"} << "10M" << 70;
        QTest::addRow("%s, --frame-ms 90 and a byte under", format)
            << f << "drag" << QStringList{"--frame-ms", "90"} << "under 90" << 100;
        QTest::addRow("%s, under the smallest", format) << f << "drag" << QStringList{} << "under the smallest" << 0;
        // 24,000 positions: the pieces are twelve, in more places.
        if (f != QLatin1String("apng"))
            QTest::addRow("%s, a long drag between 40 and 50 ms", format)
                << f << "long" << QStringList{} << "between 40 and 50" << 50;
        for (const int ms : {50, 70, 90})
            QTest::addRow("%s, a short drag between %d and %d ms", format, ms - 10, ms)
                << f << "short" << QStringList{"--hold-end", "1"}
                << QStringLiteral("between %1 and %2").arg(ms - 10).arg(ms) << ms;
    }
}

void TestRender::budgetChoice()
{
    QFETCH(QString, format);
    QFETCH(QString, recording);
    QFETCH(QStringList, options);
    QFETCH(QString, budget);
    QFETCH(int, chosen);
    const QString input = write(QStringLiteral("budget.txt"), handDrag(recording == QLatin1String("short") ? 300
                                                                       : recording == QLatin1String("long") ? 24000
                                                                                                            : 1200));
    const QString plain = dir.filePath(QStringLiteral("plain.") + format);
    const int asked = valueOf(options, QStringLiteral("--frame-ms")).isEmpty()
                          ? 20
                          : valueOf(options, QStringLiteral("--frame-ms")).toInt();
    QMap<int, QByteArray> made; // each length's plain render
    for (int ms = asked; ms <= 100; ms += 10) {
        QStringList at = options;
        at.removeAll(QString::number(asked)); // --frame-ms N, if given, is replaced
        at.removeAll(QStringLiteral("--frame-ms"));
        QCOMPARE(render(QStringList{input, QStringLiteral("-o"), plain, QStringLiteral("--frame-ms"), QString::number(ms)}
                        + at),
                 0);
        made[ms] = bytesOf(plain);
    }
    // The fixture's sizes fall with longer frames, so that each row has one
    // answer.
    for (int ms = asked + 10; ms <= 100; ms += 10)
        QVERIFY2(made[ms].size() < made[ms - 10].size(), qPrintable(QStringLiteral("%1 ms").arg(ms)));
    const QStringList words = budget.split(QLatin1Char(' '));
    qint64 bytes = 0;
    if (words[0] == QLatin1String("at"))
        bytes = made[words[1].toInt()].size();
    else if (words[0] == QLatin1String("under") && words[1] != QLatin1String("the"))
        bytes = made[words[1].toInt()].size() - 1;
    else if (words[0] == QLatin1String("between"))
        bytes = (made[words[1].toInt()].size() + made[words[3].toInt()].size()) / 2;
    else if (words[0] == QLatin1String("under"))
        bytes = made[100].size() - 1;
    const QString limit = bytes > 0 ? QString::number(bytes) : budget;
    const QString output = write(QStringLiteral("within.") + format, "the old file");
    QByteArray err;
    const QStringList args = QStringList{input, QStringLiteral("-o"), output, QStringLiteral("--max-size"), limit} + options;
    if (chosen == 0) {
        QCOMPARE(render(args, &err), 2);
        // The smallest size reached, and where: the longest frames here.
        QVERIFY2(err.contains(QStringLiteral("takes at least %1 bytes with frames of 100 ms").arg(made[100].size()).toUtf8()),
                 err.constData());
        QCOMPARE(bytesOf(output), QByteArray("the old file"));
        return;
    }
    QCOMPARE(render(args, &err), 0);
    QCOMPARE(err, QByteArray());
    const QByteArray written = bytesOf(output);
    // Only a length predicted, not the one asked, which is made first.
    const bool stepLonger = recording != QLatin1String("short") && chosen != asked && chosen < 100
                            && written == made[chosen + 10];
    QVERIFY2(written == made[chosen] || stepLonger,
             qPrintable(QStringLiteral("%1 bytes, not those of %2 ms (%3)").arg(written.size()).arg(chosen).arg(made[chosen].size())));
    // The same again, byte for byte.
    QCOMPARE(render(args), 0);
    QVERIFY(bytesOf(output) == written);
}

void TestRender::videoBudget_data()
{
    // A drag of 600 positions, held 2 s, against its plain video. A
    // budget at or above the plain size writes it; below, a smaller file of
    // the same frames.
    QTest::addColumn<QString>("format");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("budget"); // "its size", "10M", or a share of its size
    QTest::addColumn<int>("status");
    for (const char *format : {"mp4", "webm"}) {
        const QString f = QString::fromLatin1(format);
        QTest::addRow("%s, room to spare", format) << f << QStringList{} << "10M" << 0;
        QTest::addRow("%s, exactly its size", format) << f << QStringList{} << "its size" << 0;
        QTest::addRow("%s, --quality 45 with room", format) << f << QStringList{"--quality", "45"} << "its size" << 0;
        QTest::addRow("%s, 0.9 of its size", format) << f << QStringList{} << "0.9" << 0;
        QTest::addRow("%s, 0.7 of its size", format) << f << QStringList{} << "0.7" << 0;
        QTest::addRow("%s, 500 bytes", format) << f << QStringList{} << "500" << 2;
    }
}

void TestRender::videoBudget()
{
    QFETCH(QString, format);
    QFETCH(QStringList, options);
    QFETCH(QString, budget);
    QFETCH(int, status);
    if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty())
        QSKIP("needs ffmpeg (Debian package ffmpeg)");
    const QString input = write(QStringLiteral("drag.txt"), handDrag(600));
    const QStringList held = QStringList{"--hold-end", "2"} + options;
    const QString plain = dir.filePath(QStringLiteral("plain.") + format);
    QCOMPARE(render(QStringList{input, QStringLiteral("-o"), plain} + held), 0);
    const QByteArray made = bytesOf(plain);
    qint64 bytes = budget == QLatin1String("its size") ? made.size()
                   : budget.contains(QLatin1Char('.'))  ? qint64(double(made.size()) * budget.toDouble())
                                                        : parseSize(budget);
    const QString output = write(QStringLiteral("within.") + format, "the old file");
    const QStringList args = QStringList{input, QStringLiteral("-o"), output, QStringLiteral("--max-size"),
                                         QString::number(bytes)}
                             + held;
    QByteArray err;
    QCOMPARE(render(args, &err), status);
    if (status != 0) {
        // The smallest there is: the highest CRF.
        QVERIFY2(err.contains(format == QLatin1String("mp4") ? " at --quality 51, over --max-size 500"
                                                            : " at --quality 63, over --max-size 500"),
                 err.constData());
        QCOMPARE(bytesOf(output), QByteArray("the old file"));
        return;
    }
    const QByteArray written = bytesOf(output);
    if (bytes >= made.size()) {
        QVERIFY2(written == made, "not the plain video");
        return;
    }
    QVERIFY2(written.size() <= bytes && written.size() < made.size(),
             qPrintable(QStringLiteral("%1 bytes for %2").arg(written.size()).arg(bytes)));
    // The same frames at the same rate, and the same bytes on another run.
    const QString entries = QStringLiteral("stream=width,height,avg_frame_rate,nb_frames,duration");
    QCOMPARE(ffprobe(output, entries), ffprobe(plain, entries));
    QCOMPARE(render(args), 0);
    QVERIFY2(bytesOf(output) == written, "another file on another run");
}

void TestRender::videoQualityChosen_data()
{
    // An encoder whose file is 200,000 bytes at the CRF asked, halved every
    // 6 more: what a budget makes of it. x264 takes tenths, and the file
    // comes within its aim, 3 % under the budget, and a step; libvpx takes
    // whole steps, and the file is that of `least`, the lowest that fits
    // (each row's 5 % or more under the budget, past that aim).
    QTest::addColumn<QString>("format");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("budget");
    QTest::addColumn<QString>("least");
    QTest::newRow("mp4, 150,000") << "mp4" << QStringList{} << 150000 << "";
    QTest::newRow("mp4, 60,000") << "mp4" << QStringList{} << 60000 << "";
    QTest::newRow("mp4, --quality 30, 30,000") << "mp4" << QStringList{"--quality", "30"} << 30000 << "";
    // 200000 * 2^(-(c - 31) / 6) <= 150000 from c = 33.49: 34.
    QTest::newRow("webm, 150,000") << "webm" << QStringList{} << 150000 << "34";
    // ... <= 60000 from c = 41.42: 42.
    QTest::newRow("webm, 60,000") << "webm" << QStringList{} << 60000 << "42";
    // From --quality 40: 200000 * 2^(-(c - 40) / 6) <= 105000 from c = 45.58: 46.
    QTest::newRow("webm, --quality 40, 105,000") << "webm" << QStringList{"--quality", "40"} << 105000 << "46";
}

void TestRender::videoQualityChosen()
{
    QFETCH(QString, format);
    QFETCH(QStringList, options);
    QFETCH(int, budget);
    QFETCH(QString, least);
    const QString bin = dir.filePath(QStringLiteral("sized"));
    QVERIFY(QDir().mkpath(bin));
    const QString tries = dir.filePath(QStringLiteral("tries.txt"));
    QFile::remove(tries);
    QFile::remove(tries + QStringLiteral(".args"));
    const QByteArray asked = options.isEmpty() ? QByteArray(format == QLatin1String("mp4") ? "18" : "31")
                                               : options.last().toUtf8();
    const QByteArray base = "200000 * 2 ^ (-(c - " + asked + ") / 6)";
    const QString fake = write(QStringLiteral("sized/ffmpeg"),
                               "#!/bin/sh\nc=\nwhile [ $# -gt 0 ]; do [ \"$1\" = -crf ] && c=$2; echo \"$1\" >> '"
                                   + QFile::encodeName(tries) + ".args'; shift; done\necho \"$c\" >> '"
                                   + QFile::encodeName(tries) + "'\ncat > /dev/null\nn=$(awk \"BEGIN { c = $c; print int("
                                   + base + ") }\")\nhead -c \"$n\" /dev/zero > /dev/fd/3\n");
    QVERIFY(QFile::setPermissions(fake, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PATH"), bin + QStringLiteral(":/usr/bin:/bin"));
    const QString input = write(QStringLiteral("row.txt"), Row);
    const QString output = dir.filePath(QStringLiteral("chosen.") + format);
    QCOMPARE(render(QStringList{input, QStringLiteral("-o"), output, QStringLiteral("--max-size"), QString::number(budget)}
                        + options,
                    nullptr, nullptr, env),
             0);
    QFile f(tries);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> crfs = f.readAll().trimmed().split('\n');
    // First what was asked, then two tries at most above it.
    QCOMPARE(crfs.first(), asked);
    QVERIFY2(crfs.size() <= 3, crfs.join(' ').constData());
    for (const QByteArray &crf : crfs.mid(1))
        QVERIFY2(crf.toDouble() > asked.toDouble(), crfs.join(' ').constData());
    const qint64 size = QFileInfo(output).size();
    QVERIFY2(size <= budget, qPrintable(QString::number(size)));
    if (least.isEmpty()) {
        // At the aim, 3 % under, or a tenth of a CRF nearer (1.2 % of it).
        QVERIFY2(size >= qint64(budget * 0.97 / std::pow(2.0, 0.1 / 6)), qPrintable(crfs.join(' ')));
    } else {
        const auto atLeast = qint64(200000 * std::pow(2.0, -(least.toDouble() - asked.toDouble()) / 6));
        QVERIFY2(size == atLeast, qPrintable(QStringLiteral("%1 bytes, not %2: %3").arg(size).arg(atLeast).arg(QString::fromUtf8(crfs.join(' ')))));
    }
    // Constant quality, never a bit rate: x264's rate buffer is not the same
    // from run to run on several threads.
    QFile a(tries + QStringLiteral(".args"));
    QVERIFY(a.open(QIODevice::ReadOnly));
    const QList<QByteArray> args = a.readAll().split('\n');
    QVERIFY(!args.contains("-maxrate") && !args.contains("-bufsize"));
    if (format == QLatin1String("webm"))
        QCOMPARE(args.count("0"), crfs.size()); // -b:v 0: the CRF alone
    else
        QVERIFY(!args.contains("-b:v"));
}

void TestRender::adviceFollowed_data()
{
    // Budgets nothing fits: a share of the smallest any length reaches
    // (here the longest frames', or a video's highest CRF). Each suggestion,
    // followed on the same command line, must fit; and what the test finds
    // fitting by itself must be among them: --to where one tick fits (as
    // --from A --to B after a --from), --scale 1 where it fits, the page
    // where it fits.
    QTest::addColumn<QString>("format");
    QTest::addColumn<int>("positions");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<double>("share");
    for (const char *format : {"gif", "webp", "apng"}) {
        const QString f = QString::fromLatin1(format);
        QTest::addRow("%s, three quarters", format) << f << 1200 << QStringList{} << 0.75;
        QTest::addRow("%s, --from 25%%", format) << f << 1200 << QStringList{"--from", "25%"} << 0.75;
        QTest::addRow("%s, --scale 2 at four fifths", format) << f << 1200 << QStringList{"--scale", "2"} << 0.8;
        QTest::addRow("%s, --speedup 2 at nineteen twentieths", format) << f << 3000 << QStringList{"--speedup", "2"} << 0.95;
        // 3,000 positions: the page's 4 bytes a position may win.
        QTest::addRow("%s, a long drag at four fifths", format) << f << 3000 << QStringList{} << 0.8;
        // The drag, then 2,000 positions on one spot: the bytes come early,
        // and a cut in proportion to the ticks would not fit.
        QTest::addRow("%s, an early drag at four fifths", format) << f << -1200 << QStringList{} << 0.8;
    }
    QTest::newRow("html, nine tenths") << "html" << 3000 << QStringList{} << 0.9;
    QTest::newRow("html, a poster and --from 10%") << "html" << 3000 << QStringList{"--poster", "1", "--from", "10%"} << 0.9;
    for (const char *format : {"mp4", "webm"})
        QTest::addRow("%s, half", format) << QString::fromLatin1(format) << 600 << QStringList{} << 0.5;
}

void TestRender::adviceFollowed()
{
    QFETCH(QString, format);
    QFETCH(int, positions);
    QFETCH(QStringList, options);
    QFETCH(double, share);
    const bool video = format == QLatin1String("mp4") || format == QLatin1String("webm");
    if (video && QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty())
        QSKIP("needs ffmpeg (Debian package ffmpeg)");
    // A negative count: that many, then 2,000 on one spot.
    const QString input = write(QStringLiteral("advice.txt"), positions > 0 ? handDrag(positions)
                                                                            : handDrag(-positions) + stroke(2000, {50, 50}, {0, 0}));
    const QString output = dir.filePath(QStringLiteral("advised.") + format);
    const auto sizeWith = [&](const QStringList &more, const QString &as) -> qint64 {
        const QString made = dir.filePath(QStringLiteral("measured.") + as);
        return render(QStringList{input, QStringLiteral("-o"), made} + options + more) == 0 ? QFileInfo(made).size() : -1;
    };
    // The smallest: an animation's at whichever length, a video's at its
    // highest CRF.
    QStringList smallest = video ? QStringList{"--quality", format == QLatin1String("mp4") ? "51" : "63"} : QStringList{};
    qint64 least = sizeWith(smallest, format);
    for (int ms = 30; ms <= 100 && !video && format != QLatin1String("html"); ms += 10)
        if (const qint64 n = sizeWith({QStringLiteral("--frame-ms"), QString::number(ms)}, format); n < least) {
            least = n;
            smallest = QStringList{QStringLiteral("--frame-ms"), QString::number(ms)};
        }
    const qint64 budget = qint64(double(least) * share);
    // What fits, found here: one tick on from the start; --scale 1; the page.
    const QString from = valueOf(options, QStringLiteral("--from"));
    const qint64 start = from.isEmpty() ? 0 : qint64(positions - 1) * from.chopped(1).toInt() / 100;
    QVERIFY(from.isEmpty() || positions > 0);
    const bool oneTickFits = sizeWith(smallest + QStringList{"--to", QString::number(start + 1)}, format) <= budget;
    QStringList scaledDown = options;
    if (scaledDown.contains(QStringLiteral("--scale")))
        scaledDown[scaledDown.indexOf(QStringLiteral("--scale")) + 1] = QStringLiteral("1");
    const QString scaledMade = dir.filePath(QStringLiteral("scaled.") + format);
    const bool scaleFits = options.contains(QStringLiteral("--scale"))
                           && render(QStringList{input, QStringLiteral("-o"), scaledMade} + scaledDown + smallest) == 0
                           && QFileInfo(scaledMade).size() <= budget;
    const qint64 pageBytes = format == QLatin1String("html") ? -1 : sizeWith({}, QStringLiteral("html"));

    const QStringList asked =
        QStringList{input, QStringLiteral("-o"), output, QStringLiteral("--max-size"), QString::number(budget)} + options;
    QByteArray err;
    QCOMPARE(render(asked, &err), 2);
    const qsizetype at = err.indexOf("it would fit ");
    QVERIFY2(at > 0, err.constData());
    const QString advice = QString::fromUtf8(err.mid(at + 13).trimmed());
    if (oneTickFits)
        QVERIFY2(advice.contains(from.isEmpty() ? QStringLiteral("--to ") : QStringLiteral("--from %1 --to ").arg(from)),
                 qPrintable(advice));
    if (scaleFits)
        QVERIFY2(advice.contains(QStringLiteral("--scale 1")), qPrintable(advice));
    if (pageBytes > 0 && pageBytes <= budget)
        QVERIFY2(advice.contains(QStringLiteral("as .html (%1 bytes)").arg(pageBytes)), qPrintable(advice));
    // "with A, B or C, or as .html (N bytes)": each followed.
    QString ways = advice;
    static const QRegularExpression asPage(QStringLiteral("(, or |^)as \\.html \\(\\d+ bytes\\)$"));
    ways.remove(asPage);
    ways.remove(QRegularExpression(QStringLiteral("^with ")));
    for (const QString &way : ways.split(QRegularExpression(QStringLiteral(", | or ")), Qt::SkipEmptyParts)) {
        QStringList args = asked;
        const QStringList words = way.split(QLatin1Char(' '));
        for (qsizetype k = 0; k + 1 < words.size(); k += 2) {
            if (words[k] == QLatin1String("--duration") && args.contains(QStringLiteral("--speedup")))
                args.remove(args.indexOf(QStringLiteral("--speedup")), 2);
            const qsizetype i = args.indexOf(words[k]);
            if (i >= 0)
                args[i + 1] = words[k + 1];
            else
                args << words[k] << words[k + 1];
        }
        QFile::remove(output);
        QByteArray followErr;
        QVERIFY2(render(args, &followErr) == 0, qPrintable(way + QStringLiteral(": ") + QString::fromUtf8(followErr)));
        QVERIFY2(QFileInfo(output).size() <= budget, qPrintable(way));
    }
}

void TestRender::belowTheFixedPart_data()
{
    // A budget under what one tick takes: no shorter cut fits, and the line
    // says that floor, the bytes of the command line with --to one tick on.
    QTest::addColumn<QString>("format");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("budget");
    QTest::newRow("html under its player") << "html" << QStringList{} << 20000;
    QTest::newRow("gif after --from 50%") << "gif" << QStringList{"--from", "50%"} << 300;
    QTest::newRow("apng of a large canvas") << "apng" << QStringList{"--canvas", "2000x2000"} << 500;
}

void TestRender::belowTheFixedPart()
{
    QFETCH(QString, format);
    QFETCH(QStringList, options);
    QFETCH(int, budget);
    const QString input = write(QStringLiteral("floor.txt"), handDrag(1200));
    const QString output = dir.filePath(QStringLiteral("floor.") + format);
    // One tick after the start: 600 is 50% of the drag's 1,200 ticks.
    const QString oneOn = options.contains(QStringLiteral("--from")) ? QStringLiteral("601") : QStringLiteral("1");
    QCOMPARE(render(QStringList{input, QStringLiteral("-o"), output, QStringLiteral("--to"), oneOn} + options), 0);
    const qint64 floor = QFileInfo(output).size();
    QVERIFY(floor > budget);
    QByteArray err;
    QCOMPARE(render(QStringList{input, QStringLiteral("-o"), output, QStringLiteral("--max-size"), QString::number(budget)}
                        + options,
                    &err),
             2);
    QVERIFY2(err.endsWith(QStringLiteral(": nothing shorter fits either: one tick alone takes %1 bytes\n").arg(floor).toUtf8()),
             err.constData());
}

void TestRender::checkIsWhatIsWritten_data()
{
    // --check with an output and options against the file those make: its
    // frames and length as its readers see them, and its bytes.
    QTest::addColumn<QString>("format");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<double>("share"); // of the plain size, for --max-size (0: none)
    QTest::newRow("gif") << "gif" << QStringList{} << 0.0;
    QTest::newRow("gif under a budget") << "gif" << QStringList{} << 0.6;
    QTest::newRow("gif, --fit 640x480, --loop 2") << "gif" << QStringList{"--fit", "640x480", "--loop", "2"} << 0.0;
    QTest::newRow("webp, --poster 1, --speedup 3") << "webp" << QStringList{"--poster", "1", "--speedup", "3"} << 0.0;
    QTest::newRow("webp under a budget, --frame-ms 40") << "webp" << QStringList{"--frame-ms", "40"} << 0.7;
    QTest::newRow("apng, --from 25% --to 75%") << "apng" << QStringList{"--from", "25%", "--to", "75%"} << 0.0;
    QTest::newRow("apng under a budget, --duration 8") << "apng" << QStringList{"--duration", "8"} << 0.8;
    QTest::newRow("mp4") << "mp4" << QStringList{} << 0.0;
    QTest::newRow("mp4 under a budget") << "mp4" << QStringList{} << 0.7;
    QTest::newRow("webm, --frame-ms 60, --scale 2") << "webm" << QStringList{"--frame-ms", "60", "--scale", "2"} << 0.0;
    QTest::newRow("html, --hold-end 1") << "html" << QStringList{"--hold-end", "1"} << 0.0;
    QTest::newRow("html under a budget") << "html" << QStringList{} << 2.0;
}

void TestRender::checkIsWhatIsWritten()
{
    QFETCH(QString, format);
    QFETCH(QStringList, options);
    QFETCH(double, share);
    const bool video = format == QLatin1String("mp4") || format == QLatin1String("webm");
    if (video && QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty())
        QSKIP("needs ffmpeg (Debian package ffmpeg)");
    const QString input = write(QStringLiteral("checked.txt"), handDrag(1200));
    const QString output = dir.filePath(QStringLiteral("checked.") + format);
    QFile::remove(output);
    QStringList args = QStringList{input, QStringLiteral("-o"), output} + options;
    if (share > 0) {
        QCOMPARE(render(args), 0);
        args << QStringLiteral("--max-size") << QString::number(qint64(double(QFileInfo(output).size()) * share));
        QFile::remove(output);
    }
    // Video is encoded for the video rows only: the others' lines for it
    // are estimates.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!video)
        env.insert(QStringLiteral("PATH"), dir.filePath(QStringLiteral("nothing-here")));
    QByteArray out;
    QCOMPARE(render(QStringList{QStringLiteral("--check")} + args, nullptr, &out, env), 0);
    QVERIFY(!QFile::exists(output));
    QCOMPARE(render(args), 0);
    // Its bytes, on the format's line.
    const QByteArray line = format.toUtf8() + ": " + QByteArray::number(QFileInfo(output).size()) + " bytes";
    QVERIFY2(out.contains('\n' + line + '\n') || out.contains('\n' + line + ", "), out.constData());
    if (format == QLatin1String("html"))
        return;
    static const QRegularExpression said(QStringLiteral("\nanimation: (\\d+) frames, ([0-9.]+) s with these options"));
    const QRegularExpressionMatch m = said.match(QString::fromUtf8(out));
    QVERIFY2(m.hasMatch(), out.constData());
    const int frames = m.captured(1).toInt();
    const qint64 ms = qRound64(m.captured(2).toDouble() * 1000);
    if (video) {
        QProcess count;
        count.start(QStringLiteral("ffprobe"),
                    {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_frames"),
                     QStringLiteral("-show_entries"), QStringLiteral("stream=nb_read_frames:format=duration"),
                     QStringLiteral("-of"), QStringLiteral("default=nw=1"), output});
        QVERIFY(count.waitForFinished(120000));
        const QByteArray probed = count.readAllStandardOutput();
        QVERIFY2(probed.contains("nb_read_frames=" + QByteArray::number(frames) + '\n'), probed.constData());
        QVERIFY2(probed.contains(QStringLiteral("duration=%1").arg(double(ms) / 1000, 0, 'f', 6).toUtf8()), probed.constData());
        return;
    }
    const QList<Frame> read = framesOf(format, output);
    QCOMPARE(read.size(), frames);
    QCOMPARE(durationOf(read), ms);
    if (format == QLatin1String("gif")) {
        // gifsicle says the same: as many images, their delays adding up.
        QProcess info;
        info.start(QStringLiteral("gifsicle"), {QStringLiteral("--info"), output});
        QVERIFY(info.waitForFinished(60000));
        const QString text = QString::fromUtf8(info.readAllStandardOutput());
        QVERIFY2(text.contains(QStringLiteral(" %1 images\n").arg(frames)), qPrintable(text));
        qint64 delays = 0;
        static const QRegularExpression delay(QStringLiteral("delay ([0-9.]+)s"));
        for (auto it = delay.globalMatch(text); it.hasNext();)
            delays += qRound64(it.next().captured(1).toDouble() * 1000);
        QCOMPARE(delays, ms);
    }
    if (format == QLatin1String("webp")) {
        QProcess mux;
        mux.start(QStringLiteral("webpmux"), {QStringLiteral("-info"), output});
        QVERIFY(mux.waitForFinished(60000));
        QVERIFY(mux.readAllStandardOutput().contains("Number of frames: " + QByteArray::number(frames) + '\n'));
    }
}

void TestRender::firstAndLastFrames_data()
{
    // The row's first and last frames against the window's surface ticked
    // by hand; on a transparent background, what the window shows white
    // (never painted: the dots are blue) has alpha 0 and the rest is as
    // the window shows it. Under a budget that takes 40 ms frames, the
    // first frame is two ticks on.
    QTest::addColumn<QString>("format");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("firstAt");
    QTest::addColumn<int>("lastAt");
    QTest::addColumn<bool>("budget");
    for (const char *format : {"png", "gif", "webp", "apng", "mp4", "webm"}) {
        const QString f = QString::fromLatin1(format);
        const bool video = f == QLatin1String("mp4") || f == QLatin1String("webm");
        const int first = f == QLatin1String("png") ? 8 : 1;
        QTest::addRow("%s", format) << f << QStringList{} << first << 8 << false;
        QTest::addRow("%s at scale 2", format) << f << QStringList{"--scale", "2"} << first << 8 << false;
        if (!video)
            QTest::addRow("%s on transparent", format) << f << QStringList{"--background", "transparent"} << first << 8
                                                       << false;
        if (f != QLatin1String("png") && !video) {
            QTest::addRow("%s under a budget", format) << f << QStringList{} << 3 << 8 << true;
            QTest::addRow("%s on transparent under a budget", format)
                << f << QStringList{"--background", "transparent"} << 3 << 8 << true;
        }
    }
}

void TestRender::firstAndLastFrames()
{
    QFETCH(QString, format);
    QFETCH(QStringList, options);
    QFETCH(int, firstAt);
    QFETCH(int, lastAt);
    QFETCH(bool, budget);
    const bool video = format == QLatin1String("mp4") || format == QLatin1String("webm");
    if (video && QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty())
        QSKIP("needs ffmpeg (Debian package ffmpeg)");
    WindowPlay window(Row, options);
    QVERIFY(window.shown());
    const QString input = write(QStringLiteral("row.txt"), Row);
    const QString output = dir.filePath(QStringLiteral("ends.") + format);
    QStringList args = QStringList{input, QStringLiteral("-o"), output, QStringLiteral("--hold-end"), QStringLiteral("0")}
                       + options + window.canvas();
    if (budget) {
        // What 40 ms frames take: 30 do not fit.
        QCOMPARE(render(args + QStringList{"--frame-ms", "40"}), 0);
        args << QStringLiteral("--max-size") << QString::number(QFileInfo(output).size());
    }
    QCOMPARE(render(args), 0);
    const bool transparent = options.contains(QStringLiteral("transparent"));
    QList<QImage> frames;
    if (video)
        frames = videoEnds(output);
    else if (format == QLatin1String("webp"))
        forEachWebpFrame(output, [&frames](const QImage &image, int) { frames << image.copy(); });
    else
        frames = rgbaFrames(output);
    if (format == QLatin1String("apng") && !frames.isEmpty())
        frames.removeFirst(); // Pillow's first is the default image, the finished picture and no frame
    QVERIFY(!frames.isEmpty());
    const QImage shown[] = {window.after(firstAt), window.after(lastAt)};
    const QImage ends[] = {frames.first(), frames.last()};
    for (int k = 0; k < 2; ++k) {
        const QImage &got = ends[k], &want = shown[k];
        QCOMPARE(got.size(), want.size() + (video ? QSize(want.width() % 2, want.height() % 2) : QSize(0, 0)));
        int worst = 0;
        for (int y = 0; y < want.height(); ++y)
            for (int x = 0; x < want.width(); ++x) {
                const QRgb g = got.pixel(x, y), w = want.pixel(x, y);
                if (transparent && (w & 0xFFFFFF) == 0xFFFFFF) {
                    if (qAlpha(g) != 0)
                        QFAIL(qPrintable(QStringLiteral("%1 frame, (%2, %3) is not transparent").arg(k ? "last" : "first").arg(x).arg(y)));
                    continue;
                }
                const int diff = std::max({std::abs(qRed(g) - qRed(w)), std::abs(qGreen(g) - qGreen(w)),
                                           std::abs(qBlue(g) - qBlue(w)), 255 - qAlpha(g)});
                worst = std::max(worst, diff);
            }
        // Video is lossy, at the dots' edges above all, where 2x2 pixels
        // share a colour: near on the whole. Everything else is exact.
        if (video)
            QVERIFY2(meanDifference(got, want) < 6, qPrintable(QStringLiteral("%1 frame").arg(k ? "last" : "first")));
        else
            QVERIFY2(worst == 0, qPrintable(QStringLiteral("%1 frame: off by %2").arg(k ? "last" : "first").arg(worst)));
    }
}

void TestRender::cleanTerminal()
{
    // On a terminal the bar is erased before each line --check writes to
    // standard output (which is the terminal too), and it covers every
    // format: while WebP is made it is short of 95% (APNG and the page
    // follow), and while APNG is made past 5% (GIF and WebP are done; the
    // videos, only estimated, take no time). The lines read as the program
    // wrote them, once the terminal has done with them.
    const QString input = write(QStringLiteral("long.txt"), handDrag(100000));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PATH"), dir.filePath(QStringLiteral("nothing-here"))); // video only estimated
    QByteArray plain;
    QCOMPARE(render({QStringLiteral("--check"), input}, nullptr, &plain, env), 0);
    const Terminal seen = onTerminal({QStringLiteral("--check"), input}, env);
    QCOMPARE(seen.status, 0);
    QVERIFY2(seen.barsShown > 0, "the check ended within a second, before any bar");
    QCOMPARE(seen.screen, QString::fromUtf8(plain).split(QLatin1Char('\n')));
    for (const auto &[after, share] : seen.barsAfter) {
        const QString at = QStringLiteral("%1% after \"%2\"").arg(share).arg(after);
        if (after.startsWith(QLatin1String("gif:")))
            QVERIFY2(share < 95, qPrintable(at));
        if (after.startsWith(QLatin1String("webp:")))
            QVERIFY2(share > 5, qPrintable(at));
    }
}

void TestRender::barErasedOnSignal_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

void TestRender::barErasedOnSignal()
{
    // Stopped once the bar shows: nothing is left on the line.
    QFETCH(int, signal);
    const QString input = write(QStringLiteral("long.txt"), handDrag(100000));
    // Some 14 s of work on a fast machine, cut after one.
    const Terminal seen = onTerminal({input, QStringLiteral("-o"), dir.filePath(QStringLiteral("stopped.webp")),
                                      QStringLiteral("--scale"), QStringLiteral("4"), QStringLiteral("--passes"),
                                      QStringLiteral("3")},
                                     QProcessEnvironment::systemEnvironment(), signal);
    QCOMPARE(seen.status, 128 + signal);
    QVERIFY(seen.barsShown > 0);
    QCOMPARE(seen.screen, QStringList{QString()});
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("stopped.webp"))));
}

void TestRender::invisibleBytes_data()
{
    // Bytes that show nothing, shown as \xNN in what is said, on standard
    // error and in --check alike; the line is still no number, as in the
    // window. The first line is played only at speed 0 (--speed 1), which
    // draws it every tick.
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("said");
    QTest::addColumn<QStringList>("options");
    QByteArray bom = "\xEF\xBB\xBF" + Row;
    QTest::newRow("a byte-order mark") << bom
                                       << QByteArray("line 1: '\\xef\\xbb\\xbf10' is not a valid integer value: the file "
                                                     "starts with a UTF-8 byte-order mark (\\xef\\xbb\\xbf), which no "
                                                     "number takes, as in the window: save it without one")
                                       << QStringList{"--speed", "1", "--ticks", "2"};
    QByteArray inside = Row;
    inside.replace("20\r\n10\r\n30", "\xEF\xBB\xBF" "20\r\n10\r\n30");
    QTest::newRow("a byte-order mark on line 3") << inside
                                                 << QByteArray("line 3: '\\xef\\xbb\\xbf20' is not a valid integer value")
                                                 << QStringList{};
    QByteArray spaced = Row;
    spaced.replace("30\r\n", "\xE2\x80\x8B" "30\r\n");
    QTest::newRow("a zero-width space") << spaced << QByteArray("line 5: '\\xe2\\x80\\x8b30' is not a valid integer value")
                                        << QStringList{};
    QByteArray turned = Row;
    turned.replace("40\r\n", "\xE2\x80\xAE" "40\r\n");
    QTest::newRow("a right-to-left override") << turned
                                              << QByteArray("line 7: '\\xe2\\x80\\xae40' is not a valid integer value")
                                              << QStringList{};
    // The hint is for the window's own first line alone.
    QTest::newRow("a word on line 1") << QByteArray("abc\r\n") + Row.mid(4)
                                      << QByteArray("line 1: 'abc' is not a valid integer value")
                                      << QStringList{"--speed", "1", "--ticks", "2"};
    QTest::newRow("the window's empty memo")
        << QByteArray("Memo1\r\n") + Row
        << QByteArray("line 1: not a number, as in a file saved before any recording began: 'Memo1' is not a valid "
                      "integer value")
        << QStringList{"--speed", "1", "--ticks", "2"};
}

void TestRender::invisibleBytes()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, said);
    QFETCH(QStringList, options);
    const QString input = write(QStringLiteral("invisible.txt"), text);
    QByteArray err, out;
    QCOMPARE(render(QStringList{input, QStringLiteral("-o"), dir.filePath(QStringLiteral("invisible.gif"))} + options, &err),
             1);
    QCOMPARE(err, "risuem-render: " + said + '\n');
    QCOMPARE(render({QStringLiteral("--check"), input}, nullptr, &out), 1);
    QVERIFY2(out.contains('\n' + said + '\n'), out.constData());
}

void TestRender::inputsAndOutputs_data()
{
    // Shell lines with $R the program and $D a folder holding row.txt;
    // what is made is copied to $D/made.png to be looked at.
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("said"); // $D for the folder
    QTest::addColumn<bool>("made");
    QTest::newRow("standard input") << R"sh("$R" - -o "$D/made.png" < "$D/row.txt")sh" << 0 << "" << true;
    QTest::newRow("a named pipe") << R"sh(mkfifo "$D/pipe.txt"; cat "$D/row.txt" > "$D/pipe.txt" &
"$R" "$D/pipe.txt" -o "$D/made.png")sh" << 0 << "" << true;
    QTest::newRow("a shell's <(...)") << R"sh("$R" <(cat "$D/row.txt") -o "$D/made.png")sh" << 0 << "" << true;
    QTest::newRow("names that are not UTF-8") << R"sh(cp "$D/row.txt" "$D/in"$'\xff'.txt
"$R" "$D/in"$'\xff'.txt -o "$D/out"$'\xff'.png && cp "$D/out"$'\xff'.png "$D/made.png")sh" << 0 << "" << true;
    // Each with the system's reason, as an output's error has it.
    QTest::newRow("a missing name that is not UTF-8")
        << R"sh("$R" "$D/nope"$'\xff'.txt -o "$D/out.png")sh" << 2
        << "risuem-render: Cannot open file $D/nope\\xff.txt: No such file or directory\n" << false;
    QTest::newRow("a folder") << R"sh(mkdir "$D/folder.txt"; "$R" "$D/folder.txt" -o "$D/out.png")sh" << 2
                              << "risuem-render: Cannot open file $D/folder.txt: Is a directory\n" << false;
    QTest::newRow("an unreadable file")
        << R"sh([ "$(id -u)" = 0 ] && exit 77; cp "$D/row.txt" "$D/locked.txt"; chmod 000 "$D/locked.txt"
"$R" "$D/locked.txt" -o "$D/out.png")sh" << 2 << "risuem-render: Cannot open file $D/locked.txt: Permission denied\n"
        << false;
    QTest::newRow("a device") << R"sh("$R" /dev/null -o "$D/out.png")sh" << 2
                              << "risuem-render: Cannot open file /dev/null: not a regular file\n" << false;
    QTest::newRow("a path through a file") << R"sh("$R" "$D/row.txt/x" -o "$D/out.png")sh" << 2
                                           << "risuem-render: Cannot open file $D/row.txt/x: Not a directory\n" << false;
    QTest::newRow("a dangling link") << R"sh(ln -s made.png "$D/link.png"
"$R" "$D/row.txt" -o "$D/link.png" && test -L "$D/link.png")sh" << 0 << "" << true;
    QTest::newRow("a dangling link into no folder")
        << R"sh(ln -s none/made.png "$D/link.png"; "$R" "$D/row.txt" -o "$D/link.png")sh" << 2
        << "risuem-render: Cannot create file $D/link.png: No such file or directory\n" << false;
    // The encoder's file goes to the temporary folder, not the working one.
    QTest::newRow("WebM to standard output from a full folder")
        << R"sh([ "$(id -u)" = 0 ] || exit 77
mkdir "$D/full" && mount -t tmpfs -o nr_inodes=1,size=64k tmpfs "$D/full" || exit 77
(cd "$D/full" && "$R" "$D/row.txt" -o - --format webm --hold-end 0 > "$D/made.webm"); s=$?
umount "$D/full"; [ -s "$D/made.webm" ] && exit $s)sh" << 0 << "" << false;
}

void TestRender::inputsAndOutputs()
{
    QFETCH(QString, script);
    QFETCH(int, status);
    QFETCH(QString, said);
    QFETCH(bool, made);
    QTemporaryDir folder;
    const QString d = folder.path();
    QFile row(d + QStringLiteral("/row.txt"));
    QVERIFY(row.open(QIODevice::WriteOnly));
    row.write(Row);
    row.close();
    QProcess shell;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("R"), QStringLiteral(RISUEM_RENDER_PATH));
    env.insert(QStringLiteral("D"), d);
    shell.setProcessEnvironment(env);
    shell.start(QStringLiteral("/bin/bash"), {QStringLiteral("-c"), script});
    QVERIFY(shell.waitForFinished(120000));
    if (shell.exitCode() == 77)
        QSKIP("needs root, or another user than root");
    QCOMPARE(shell.exitCode(), status);
    QCOMPARE(QString::fromUtf8(shell.readAllStandardError()), QString(said).replace(QLatin1String("$D"), d));
    if (made)
        QCOMPARE(opaque(QImage(d + QStringLiteral("/made.png"))), still(write(QStringLiteral("row.txt"), Row), {}));
}

// Written out in place of Qt's macro because the forms need a TApplication, which has to exist
// before the first of them is made and outlive the last. The returned value is 0 when every test
// passes.
int main(int argc, char *argv[])
{
    TApplication app(argc, argv);
    TestRender test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_render.moc"
