// risuem-render against the window itself: the same pixels tick by tick,
// and every format read back by a reader of its own.
#include "Failure.h"
#include "Replay.h"
#include "TApplication.h"
#include "Unit1.h"

#include <QBuffer>
#include <QCheckBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <webp/demux.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Frame
{
    QImage image;
    int durationMs = 0;
};

QByteArray positions(const QList<QPoint> &points)
{
    QByteArray text;
    for (const QPoint &p : points)
        text += QByteArray::number(p.x()) + "\r\n" + QByteArray::number(p.y()) + "\r\n";
    return text;
}

QByteArray stroke(int count, QPoint from, QPoint step)
{
    QList<QPoint> points;
    for (int k = 0; k < count; ++k)
        points << from + step * k;
    return positions(points);
}

// The program's output as frames, decoded by someone else's code.
QList<Frame> webpFrames(const QString &path)
{
    QList<Frame> frames;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return frames;
    const QByteArray bytes = file.readAll();
    WebPData data{reinterpret_cast<const uint8_t *>(bytes.constData()), size_t(bytes.size())};
    WebPAnimDecoderOptions options;
    WebPAnimDecoderOptionsInit(&options);
    options.color_mode = MODE_BGRA;
    WebPAnimDecoder *decoder = WebPAnimDecoderNew(&data, &options);
    if (!decoder)
        return frames;
    WebPAnimInfo info;
    WebPAnimDecoderGetInfo(decoder, &info);
    // Each timestamp is when its frame ends.
    int start = 0;
    while (WebPAnimDecoderHasMoreFrames(decoder)) {
        uint8_t *pixels = nullptr;
        int end = 0;
        if (!WebPAnimDecoderGetNext(decoder, &pixels, &end))
            break;
        const QImage image(pixels, int(info.canvas_width), int(info.canvas_height), QImage::Format_ARGB32);
        frames << Frame{image.convertToFormat(QImage::Format_RGB32), end - start};
        start = end;
    }
    WebPAnimDecoderDelete(decoder);
    return frames;
}

// Pillow reads GIF and APNG; it prints each frame as a header line and raw RGB.
QList<Frame> pillowFrames(const QString &path)
{
    QList<Frame> frames;
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
                                 "for i in range(im.n_frames):\n    im.seek(i)\n    rgb = im.convert('RGB')\n"
                                 "    sys.stdout.buffer.write(b'%d %d %d\\n' % (rgb.width, rgb.height, im.info['duration']))\n"
                                 "    sys.stdout.buffer.write(rgb.tobytes())\n"),
                  path});
    if (!python.waitForFinished(120000) || python.exitCode() != 0)
        return frames;
    const QByteArray out = python.readAllStandardOutput();
    qsizetype at = 0;
    while (at < out.size()) {
        const qsizetype eol = out.indexOf('\n', at);
        const QList<QByteArray> header = out.mid(at, eol - at).split(' ');
        const int w = header[0].toInt(), h = header[1].toInt();
        at = eol + 1;
        QImage rgb(reinterpret_cast<const uchar *>(out.constData() + at), w, h, w * 3, QImage::Format_RGB888);
        frames << Frame{rgb.convertToFormat(QImage::Format_RGB32), int(header[2].toDouble())};
        at += qsizetype(w) * h * 3;
    }
    return frames;
}

QImage opaque(const QImage &image)
{
    return image.convertToFormat(QImage::Format_RGB32);
}

} // namespace

class TestRender : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir;

    int render(const QStringList &args, QByteArray *err = nullptr, QByteArray *out = nullptr)
    {
        QProcess p;
        p.start(QStringLiteral(RISUEM_RENDER_PATH), args);
        if (!p.waitForFinished(120000))
            return -1;
        if (err)
            *err = p.readAllStandardError();
        if (out)
            *out = p.readAllStandardOutput();
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    QString write(const QString &name, const QByteArray &bytes)
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(bytes);
        return path;
    }

private Q_SLOTS:
    void sameAsTheWindow_data();
    void sameAsTheWindow();
    void formatsReadBack_data();
    void formatsReadBack();
    void check_data();
    void check();
    void usageErrors_data();
    void usageErrors();
    void unwritableFolder();
    void standardOutput();
};

void TestRender::sameAsTheWindow_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("speed");
    QTest::addColumn<QString>("size");
    QTest::addColumn<bool>("clear");
    QTest::addColumn<int>("ticks");
    const QByteArray drag = stroke(40, {30, 40}, {3, 2});
    QTest::newRow("speed 2") << drag << "2" << "7" << false << 60;
    QTest::newRow("speed 4, clear") << drag << "4" << "7" << true << 45;
    QTest::newRow("speed 0") << drag << "0" << "7" << false << 5;
    QTest::newRow("speed 7 is 6") << drag << "7" << "3" << false << 30;
    QTest::newRow("odd line count") << drag + "5" << "2" << "5" << true << 50;
    QByteArray bad = drag;
    bad.replace("36\r\n", "x36\r\n");
    QTest::newRow("a bad line") << bad << "2" << "7" << false << 45;
    QTest::newRow("negative size") << drag << "2" << "-9" << false << 40;
    QTest::newRow("cut by the edges") << stroke(20, {-5, 290}, {25, -16}) << "2" << "20" << true << 40;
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
    TForm1 form(nullptr);
    form.resize(320, 240);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.Memo1.SetText(text);
    Speed = speedFromEntry(speed.toUtf8());
    DotSize = dotSizeFromEntry(size.toUtf8());
    form.CheckBox1->setChecked(clear);
    form.Button2Click();
    form.Timer1->stop();

    ReplaySettings settings{Speed, DotSize, clBlue, clear};
    Replay replay(form.Memo1, settings, form.Image1->picture().size());
    QCOMPARE(opaque(replay.image()), opaque(form.Image1->picture()));
    for (int t = 1; t <= ticks; ++t) {
        try {
            form.Timer1Timer();
        } catch (const ConvertError &) {
        }
        replay.tick();
        if (opaque(replay.image()) != opaque(form.Image1->picture()))
            QFAIL(qPrintable(QStringLiteral("differs after tick %1").arg(t)));
    }
}

void TestRender::formatsReadBack_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QStringList>("options");
    QTest::newRow("gif") << "gif" << QStringList{};
    QTest::newRow("gif, clear, two passes, 30 ms") << "gif" << QStringList{"--clear", "--passes", "2", "--frame-ms", "30"};
    QTest::newRow("webp") << "webp" << QStringList{};
    QTest::newRow("webp, clear, held at the end") << "webp" << QStringList{"--clear", "--hold-end", "1.5"};
    QTest::newRow("apng") << "apng" << QStringList{};
    QTest::newRow("png --animate, speed 4, clear") << "png" << QStringList{"--animate", "--speed", "4", "--clear"};
}

void TestRender::formatsReadBack()
{
    QFETCH(QString, format);
    QFETCH(QStringList, options);
    QList<QByteArray> lines = stroke(30, {20, 20}, {4, 3}).split('\n');
    lines[21] = "bad\r"; // a line that does not convert: position 10's Y
    const QByteArray text = lines.join('\n');
    const QString input = write(QStringLiteral("rec.txt"), text);
    const QString output = dir.filePath(QStringLiteral("out.") + format);
    QByteArray err;
    QCOMPARE(render(QStringList{input, QStringLiteral("-o"), output} + options, &err), 1);
    QVERIFY2(err.contains("line 22: 'bad' is not a valid integer value"), err.constData());
    QCOMPARE(err.count('\n'), 1); // once, however many passes

    QList<Frame> frames = format == QLatin1String("webp") ? webpFrames(output) : pillowFrames(output);
    QVERIFY(frames.size() > 5);

    PointList list;
    list.Load(input);
    ReplaySettings settings;
    const int speedAt = int(options.indexOf(QStringLiteral("--speed")));
    if (speedAt >= 0)
        settings.speed = speedFromEntry(options[speedAt + 1].toUtf8());
    settings.clear = options.contains(QStringLiteral("--clear"));
    const int passesAt = int(options.indexOf(QStringLiteral("--passes")));
    const int passes = passesAt >= 0 ? options[passesAt + 1].toInt() : 1;
    const int holdAt = int(options.indexOf(QStringLiteral("--hold-end")));
    const int holdMs = holdAt >= 0 ? int(options[holdAt + 1].toDouble() * 1000) : 0;
    const PassLengths lengths = passLengths(list, settings);
    const std::int64_t ticks = lengths.first + (passes - 1) * lengths.later;

    // Each frame is the replay after the ticks before it.
    Replay replay(list, settings, frames.first().image.size());
    std::int64_t elapsedMs = 0;
    for (qsizetype k = 0; k < frames.size(); ++k) {
        while (replay.ticks() * 10 < elapsedMs)
            replay.tick();
        if (frames[k].image != opaque(replay.image()))
            QFAIL(qPrintable(QStringLiteral("frame %1 (at %2 ms) differs").arg(k).arg(elapsedMs)));
        if (format == QLatin1String("gif"))
            QVERIFY(frames[k].durationMs >= 20);
        QVERIFY(frames[k].durationMs > 0);
        elapsedMs += frames[k].durationMs;
    }
    QCOMPARE(elapsedMs, ticks * 10 + holdMs);
}

void TestRender::check_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("said");
    QTest::newRow("good") << QByteArray("10\r\n20\r\n30\r\n40\r\n50\r\n60\r\n") << 0
                          << QStringList{"lines: 6", "positions: 3", "x 10 to 50, y 20 to 60", "one pass: 2 ticks"};
    QTest::newRow("bad lines") << QByteArray("10\r\n2x\r\n30\r\n\r\n") << 1
                               << QStringList{"line 2: '2x' is not a valid integer value",
                                              "line 4: '' is not a valid integer value"};
    QTest::newRow("odd count") << QByteArray("1\r\n2\r\n3") << 0 << QStringList{"odd line count"};
    QTest::newRow("saved before recording") << QByteArray("Memo1\r\n1\r\n2\r\n") << 1
                                            << QStringList{"line 1: not a number"};
    QTest::newRow("empty") << QByteArray() << 0 << QStringList{"lines: 0", "one pass: 1 ticks"};
}

void TestRender::check()
{
    QFETCH(QByteArray, text);
    QFETCH(int, status);
    QFETCH(QStringList, said);
    const QString input = write(QStringLiteral("check.txt"), text);
    QByteArray out;
    QCOMPARE(render({QStringLiteral("--check"), input}, nullptr, &out), status);
    for (const QString &s : said)
        QVERIFY2(out.contains(s.toUtf8()), out.constData());
}

void TestRender::usageErrors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("said");
    QTest::newRow("no recording") << QStringList{} << QByteArray("give one recording file");
    QTest::newRow("bad speed") << QStringList{"REC", "-o", "OUT.png", "--speed", "fast"}
                               << QByteArray("'fast' is not a valid integer value");
    QTest::newRow("missing file") << QStringList{"NOPE", "-o", "OUT.png"} << QByteArray("Cannot open file");
    QTest::newRow("unknown format") << QStringList{"REC", "-o", "OUT.bmp"} << QByteArray("unknown format 'bmp'");
    QTest::newRow("gif frame of 10 ms") << QStringList{"REC", "-o", "OUT.gif", "--frame-ms", "10"}
                                        << QByteArray("--frame-ms");
    QTest::newRow("frame of 15 ms") << QStringList{"REC", "-o", "OUT.webp", "--frame-ms", "15"}
                                    << QByteArray("multiple of 10");
    QTest::newRow("bad colour") << QStringList{"REC", "-o", "OUT.png", "--colour", "#12"} << QByteArray("--colour");
    QTest::newRow("bad canvas") << QStringList{"REC", "-o", "OUT.png", "--canvas", "0x5"} << QByteArray("--canvas");
    QTest::newRow("speed 0 never ends") << QStringList{"REC", "-o", "OUT.gif", "--speed", "1"}
                                        << QByteArray("never ends");
}

void TestRender::usageErrors()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, said);
    const QString input = write(QStringLiteral("usage.txt"), stroke(10, {5, 5}, {1, 1}));
    for (QString &a : args) {
        a.replace(QLatin1String("REC"), input);
        a.replace(QLatin1String("NOPE"), dir.filePath(QStringLiteral("nope.txt")));
        a.replace(QLatin1String("OUT"), dir.filePath(QStringLiteral("usage-out")));
    }
    QByteArray err;
    QCOMPARE(render(args, &err), 2);
    QVERIFY2(err.contains(said), err.constData());
    QCOMPARE(err.count('\n'), 1); // one line
}

void TestRender::unwritableFolder()
{
    const QString input = write(QStringLiteral("rec2.txt"), stroke(10, {5, 5}, {1, 1}));
    const QString output = dir.filePath(QStringLiteral("missing/folder/out.gif"));
    QByteArray err;
    QCOMPARE(render({input, QStringLiteral("-o"), output}, &err), 2);
    QVERIFY2(err.contains(("Cannot create file " + output).toUtf8()), err.constData());
    QVERIFY(!QFile::exists(output));
}

void TestRender::standardOutput()
{
    const QString input = write(QStringLiteral("rec3.txt"), stroke(10, {5, 5}, {3, 1}));
    QByteArray out;
    QCOMPARE(render({input, QStringLiteral("-o"), QStringLiteral("-"), QStringLiteral("--format"), QStringLiteral("png")},
                    nullptr, &out),
             0);
    QImage still;
    QVERIFY(still.loadFromData(out, "PNG"));
    // The still is the whole first pass: every dot but the first and last.
    PointList list;
    list.Load(input);
    Replay replay(list, ReplaySettings{}, still.size());
    for (std::int64_t t = 1; t < passLengths(list, ReplaySettings{}).first; ++t)
        replay.tick();
    QCOMPARE(opaque(still), opaque(replay.image()));
}

int main(int argc, char *argv[])
{
    TApplication app(argc, argv);
    TestRender test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_render.moc"
