// The --for table as literal rows, what --for makes of a command line and
// a recording, and each place's output read back within its limits.
#include "Options.h"
#include "Places.h"
#include "Plan.h"
#include "PointList.h"

#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <limits>

namespace {

// Ten positions: one pass of 5 ticks and a picture of 97x17.
QByteArray shortRecording()
{
    QByteArray text;
    // A position is two CRLF-ended lines, x then y: k = 0 gives 10 and 10, k = 9 gives 100 and 10.
    for (int k = 0; k < 10; ++k)
        text += QByteArray::number(10 + 10 * k) + "\r\n10\r\n";
    return text;
}

// A window-sized drawing: a wave across 1200x880.
// A wave across a window-sized drawing, or across a smaller one.
QByteArray wave(int positions, int width = 1200, int height = 880)
{
    QByteArray text;
    // x starts at 40 and wraps before `width`: at 320 wide, k = 93 gives 40 + 279 = 319 and k = 94
    // gives 40 + 282 % 280 = 42. y swings about the middle and keeps 40 clear at either end, 40 to
    // 840 for a height of 880. `width` must be over 40, since it is the modulus less 40.
    for (int k = 0; k < positions; ++k)
        text += QByteArray::number(40 + (k * 3) % (width - 40)) + "\r\n" +
                QByteArray::number(height / 2 + int((height / 2 - 40) * std::sin(k / 40.0))) + "\r\n";
    return text;
}

// risuem-render run in `dir` on a 320x240 wave of `positions` written
// there as wave.txt: what it said on standard error, and its exit code.
struct Said
{
    QString text;
    // Stays -1 when the recording could not be written and is set to -1 when the program crashed,
    // so a test that asks for 0 fails in both cases.
    int code = -1;
};

// The caller owns `dir` and keeps it alive, because the tests open the output there after this
// returns.
Said renderWave(const QTemporaryDir &dir, int positions, const QStringList &args)
{
    QFile rec(dir.filePath(QStringLiteral("wave.txt")));
    if (!rec.open(QIODevice::WriteOnly))
        return {};
    rec.write(wave(positions, 320, 240));
    // Closed before the program starts, so that everything buffered is on disk when it reads the
    // recording.
    rec.close();
    QProcess render;
    // The input is named without a folder and the default output name is relative too, so both
    // resolve inside `dir` and nothing lands where the test was started.
    render.setWorkingDirectory(dir.path());
    render.start(QStringLiteral(RISUEM_RENDER_PATH), QStringList{QStringLiteral("wave.txt")} + args);
    render.waitForFinished(-1); // bounded by the test's own timeout
    return {QString::fromUtf8(render.readAllStandardError()),
            render.exitStatus() == QProcess::NormalExit ? render.exitCode() : -1};
}

// Takes a command line as far as the plan, with no file written. A refusal by the parser and one
// by planFor come back the same way, as the error of the result, so a test can compare the message
// without knowing which step gave it. `notices` is left as it was when parsing fails.
Parsed<Plan> planned(const QStringList &args, const QByteArray &recording, QStringList &notices)
{
    // The positions come from the bytes passed in; the rec.txt in the rows' arguments only serves
    // as a name.
    PointList list;
    list.SetText(recording);
    // The parser expects the program's name first, as in argv, so the rows can leave it out.
    const Parsed<Options> options = parseOptions(QStringList{QStringLiteral("risuem-render")} + args);
    if (!options.ok())
        return UsageError{options.error()};
    return planFor(options.value(), list, notices);
}

} // namespace

// Qt Test runs a slot once for each row its _data partner adds, with the row's columns fetched by
// name. The tests up to limits() call the parser and the planner in this process; readBack() and
// chosenLine() start the built program through renderWave() and examine the file it leaves.
class TestPlaces : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void table_data();
    void table();
    void listing();
    void forLines_data();
    void forLines();
    void refused_data();
    void refused();
    void limits_data();
    void limits();
    void readBack_data();
    void readBack();
    void chosenLine_data();
    void chosenLine();
};

// The row's tag is the place's id, which table() uses for its lookup. The values are written out
// again here instead of being read from the table, so a changed limit fails until it is changed in
// both.
void TestPlaces::table_data()
{
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("format");
    QTest::addColumn<qint64>("budget");
    QTest::addColumn<QString>("budgetAs");
    QTest::addColumn<int>("side");
    QTest::addColumn<qint64>("area");
    QTest::addColumn<qint64>("longestMs");
    // The limits left out of a row are 0, which means the place has none.
    const auto row = [](const char *id, const char *display, const char *format, qint64 budget, const char *as,
                        int side = 0, qint64 area = 0, qint64 ms = 0) {
        QTest::newRow(id) << QString::fromUtf8(display) << QString::fromLatin1(format) << budget
                          << QString::fromLatin1(as) << side << area << ms;
    };
    // The budget is in bytes and the text beside it keeps the unit it is quoted in: 10 MB is 10 *
    // 1000 * 1000, while Discord's 10 MiB is 10 * 1024 * 1024 = 10485760.
    row("github", "GitHub", "gif", 10000000, "10 MB");
    row("github-readme", "GitHub README", "gif", 5000000, "5 MB");
    row("discord", "Discord", "gif", 10485760, "10 MiB");
    row("telegram", "Telegram", "mp4", 50000000, "50 MB");
    // 99 * 1048576 = 103809024 bytes, and 8294400 pixels is the area of 3840x2160.
    row("mastodon", "Mastodon", "mp4", 103809024, "99 MiB", 0, 8294400);
    row("x", "X", "gif", 15000000, "15 MB");
    row("bluesky", "Bluesky", "mp4", 100000000, "100 MB", 0, 0, 180000);
    row("slack", "Slack", "gif", 2000000, "2 MB");
    row("web", "Web page", "html", 0, "");
}

void TestPlaces::table()
{
    QFETCH(QString, display);
    QFETCH(QString, format);
    QFETCH(qint64, budget);
    QFETCH(QString, budgetAs);
    QFETCH(int, side);
    QFETCH(qint64, area);
    QFETCH(qint64, longestMs);
    const Place *p = placeNamed(QString::fromLatin1(QTest::currentDataTag()));
    // A failed check returns from the test, so the lines below never follow a null pointer.
    QVERIFY(p);
    QCOMPARE(QString::fromUtf8(p->displayName), display);
    QCOMPARE(QString::fromLatin1(p->format), format);
    // The format is stored as a name, so it must be one the format table knows.
    QVERIFY(formatNamed(format));
    QCOMPARE(qint64(p->budget), budget);
    // A place without a budget has a null here. It becomes a null QString, which compares equal to
    // the empty text in the web row.
    QCOMPARE(p->budgetAs ? QString::fromLatin1(p->budgetAs) : QString(), budgetAs);
    QCOMPARE(p->largestSide, side);
    QCOMPARE(qint64(p->largestArea), area);
    QCOMPARE(qint64(p->longestMs), longestMs);
}

void TestPlaces::listing()
{
    // The order is part of what is checked: one line a place, with id, format and bytes, a newline
    // after the last one too, and 0 for no budget.
    QCOMPARE(placeListing(), QStringLiteral("github gif 10000000\n"
                                            "github-readme gif 5000000\n"
                                            "discord gif 10485760\n"
                                            "telegram mp4 50000000\n"
                                            "mastodon mp4 103809024\n"
                                            "x gif 15000000\n"
                                            "bluesky mp4 100000000\n"
                                            "slack gif 2000000\n"
                                            "web html 0\n"));
    // Ids match by exact case; "Discord" is the display name and finds nothing.
    QCOMPARE(placeNamed(QStringLiteral("Discord")), nullptr);
    // The word list in place of an id turns the command into an action of its own, which needs no
    // recording.
    const Parsed<Options> list = parseOptions({QStringLiteral("risuem-render"), QStringLiteral("--for"), QStringLiteral("list")});
    QVERIFY(list.ok());
    QCOMPARE(list.value().action, Options::Action::ListPlaces);
    QCOMPARE(list.value().text, placeListing());
}

void TestPlaces::forLines_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("output");
    QTest::addColumn<qint64>("maxSize");
    // The folder has to exist already, so that -o is taken as a place to put the file and not as
    // the file's name.
    const QString folder = QDir::tempPath();
    QTest::newRow("discord, no output") << QStringList{"rec.txt", "--for", "discord"} << "gif"
                                        << "rec-discord.gif" << qint64(10485760);
    // The name is built from the recording's without its folder and its last suffix only:
    // a/rec.v2.txt gives rec.v2, then -telegram and .mp4.
    QTest::newRow("telegram into a folder") << QStringList{"a/rec.v2.txt", "--for", "telegram", "-o", folder} << "mp4"
                                            << folder + "/rec.v2-telegram.mp4" << qint64(50000000);
    // -1 is how forLines() writes a size limit that is not set, which keeps it apart from a limit
    // of 0.
    QTest::newRow("web, no budget") << QStringList{"rec.txt", "--for", "web"} << "html" << "rec-web.html" << qint64(-1);
    // Standard input has no name to build on, so the output starts with "recording".
    QTest::newRow("standard input") << QStringList{"-", "--for", "slack"} << "gif" << "recording-slack.gif"
                                    << qint64(2000000);
    // What is given beside it wins.
    QTest::newRow("a named output's format") << QStringList{"rec.txt", "--for", "discord", "-o", "out.webp"} << "webp"
                                             << "out.webp" << qint64(10485760);
    // The format's name and its file suffix can differ: apng is written as .png.
    QTest::newRow("--format into a folder") << QStringList{"rec.txt", "--for", "discord", "--format", "apng", "-o", folder}
                                            << "apng" << folder + "/rec-discord.png" << qint64(10485760);
    // M is decimal here, 1,000,000 bytes, and the smaller limit replaces the place's 15,000,000.
    QTest::newRow("a smaller budget") << QStringList{"rec.txt", "--for", "x", "--max-size", "1M"} << "gif"
                                      << "rec-x.gif" << qint64(1000000);
    // Equal to the budget is still accepted; refused_data() has the same place with one byte more.
    QTest::newRow("the budget itself") << QStringList{"rec.txt", "--for", "discord", "--max-size", "10MiB"} << "gif"
                                       << "rec-discord.gif" << qint64(10485760);
}

void TestPlaces::forLines()
{
    QFETCH(QStringList, args);
    QFETCH(QString, format);
    QFETCH(QString, output);
    QFETCH(qint64, maxSize);
    const Parsed<Options> options = parseOptions(QStringList{QStringLiteral("risuem-render")} + args);
    QVERIFY2(options.ok(), qPrintable(options.error()));
    const Options &o = options.value();
    QCOMPARE(QString::fromLatin1(o.format->name), format);
    QCOMPARE(o.output, output);
    QCOMPARE(o.maxSize ? qint64(*o.maxSize) : qint64(-1), maxSize);
    // The place is kept even where the format or the size was given by hand, as its other limits
    // still apply.
    QVERIFY(o.place);
}

void TestPlaces::refused_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    QTest::newRow("an unknown place") << QStringList{"rec.txt", "--for", "myspace"}
                                      << "unknown place 'myspace': github, github-readme, discord, telegram, mastodon, "
                                         "x, bluesky, slack, web or list";
    // 10485761 is the first size over the budget, so this row and "the budget itself" pin the
    // comparison from both sides.
    QTest::newRow("a budget over the place's") << QStringList{"rec.txt", "--for", "discord", "--max-size", "10485761"}
                                               << "--max-size 10485761 is over what Discord takes, 10 MiB (10485760 bytes)";
    // 4000 * 2200 = 8,800,000 pixels. A size asked for by --fit is refused, whereas limits_data()
    // shows --scale and --canvas brought down with a notice.
    QTest::newRow("a fit over Mastodon's pixels")
        << QStringList{"rec.txt", "--for", "mastodon", "--fit", "4000x2200"}
        << "--fit 4000x2200: Mastodon takes at most 8294400 pixels a frame";
    // 9 ticks at a ten-thousandth of the pace: 900 s of drawing and the hold.
    QTest::newRow("a speed-up over Bluesky's length")
        << QStringList{"rec.txt", "--for", "bluesky", "--speedup", "0.0001"}
        << "the animation lasts 903 s: Bluesky takes at most 180 s";
    // --duration is the length of the whole animation, so the message has 200 s with no hold
    // added.
    QTest::newRow("a duration over Bluesky's length") << QStringList{"rec.txt", "--for", "bluesky", "--duration", "200"}
                                                      << "the animation lasts 200 s: Bluesky takes at most 180 s";
}

void TestPlaces::refused()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    QStringList notices;
    const Parsed<Plan> plan = planned(args, shortRecording(), notices);
    QVERIFY(!plan.ok());
    QCOMPARE(plan.error(), message);
}

void TestPlaces::limits_data()
{
    // An empty QSize in `frame` means the frame was not fitted to a size, and in `shrunk` that the
    // picture was not made smaller. `speedup` is 1 where the pace is left alone.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("recording");
    QTest::addColumn<QSize>("frame");
    QTest::addColumn<QSize>("shrunk");
    QTest::addColumn<double>("speedup");
    QTest::addColumn<QStringList>("notices");
    // 1206x846 at scale 3 is 3618x2538, over 8294400 pixels; at 2 it fits.
    QTest::newRow("mastodon at scale 3") << QStringList{"rec.txt", "--for", "mastodon", "--scale", "3"} << wave(3000)
                                         << QSize() << QSize() << 1.0
                                         << QStringList{"Mastodon takes at most 8294400 pixels a frame: --scale 2"};
    // 10,000,000 pixels: sqrt(8294400 / 1e7) of each side, 3643x2276, a
    // video's even sides 3642x2276, and the picture 4000 * 2276 / 2500 wide
    // in it.
    QTest::newRow("mastodon, a large canvas")
        << QStringList{"rec.txt", "--for", "mastodon", "--canvas", "4000x2500"} << wave(3000) << QSize(3642, 2276)
        << QSize(3641, 2276) << 1.0
        << QStringList{"Mastodon takes at most 8294400 pixels a frame: the picture, 4000x2500, made 3641x2276 (91%) "
                       "to fit 3642x2276"};
    // 1206 * 846 = 1,020,276 pixels, well under the limit, so nothing is changed and nothing is
    // said.
    QTest::newRow("mastodon as drawn") << QStringList{"rec.txt", "--for", "mastodon"} << wave(3000) << QSize() << QSize()
                                       << 1.0 << QStringList{};
    // 300,000 positions, one a tick at speed 2: 3,000 s; to last 180 s
    // less 2 % with the 3 s hold: 3000 / (176.4 - 3).
    QTest::newRow("bluesky, a long drawing") << QStringList{"rec.txt", "--for", "bluesky"} << wave(300000) << QSize()
                                             << QSize() << 3000 / 173.4
                                             << QStringList{"Bluesky takes at most 180 s: sped up 17.3 times"};
}

void TestPlaces::limits()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, recording);
    QFETCH(QSize, frame);
    QFETCH(QSize, shrunk);
    QFETCH(double, speedup);
    QFETCH(QStringList, notices);
    QStringList said;
    const Parsed<Plan> plan = planned(args, recording, said);
    QVERIFY2(plan.ok(), qPrintable(plan.error()));
    const Plan &p = plan.value();
    // The size counts only when the frame was fitted; otherwise it is replaced by the empty QSize
    // the rows use.
    QCOMPARE(p.frame.fitted ? p.frame.size : QSize(), frame);
    QCOMPARE(p.frame.shrunk, shrunk);
    // The tolerance is relative: for 17.3 it allows about 0.0017. QCOMPARE on doubles would be far
    // stricter than the rounding of a planned speed needs.
    QVERIFY2(std::abs(p.frames.speedup - speedup) < 1e-4 * speedup, qPrintable(QString::number(p.frames.speedup)));
    // The whole list is compared, so an extra notice fails as well as a missing one.
    QCOMPARE(said, notices);
}

void TestPlaces::readBack_data()
{
    QTest::addColumn<QString>("place");
    // Rows are taken from the table itself, so a place added to it is rendered and read back
    // without a change here.
    for (const Place *p = placesBegin(); p != placesEnd(); ++p)
        QTest::newRow(p->id) << QString::fromLatin1(p->id);
}

// Each place's output of a 30,000-position drawing, as risuem-render
// writes it: within the place's budget, of its format, within its limits.
// The drawing is small: a video's cost goes with its pixels, and five
// minutes of a window-sized one take minutes to encode.
void TestPlaces::readBack()
{
    QFETCH(QString, place);
    const Place *p = placeNamed(place);
    QTemporaryDir dir;
    const auto [said, code] = renderWave(dir, 30000, {QStringLiteral("--for"), place});
    QVERIFY2(code == 0, qPrintable(said));
    // The format's name serves as the file suffix, which holds for gif, mp4 and html. A place that
    // uses apng would need the suffix looked up, since its files end in .png.
    const QString ext = QLatin1String(p->format);
    const QString out = dir.filePath(QStringLiteral("wave-%1.%2").arg(place, ext));
    QVERIFY2(QFileInfo::exists(out), qPrintable(QDir(dir.path()).entryList().join(QLatin1Char(' '))));
    const qint64 size = QFileInfo(out).size();
    // A budget of 0 means none, and comparing against it would fail any file.
    if (p->budget > 0)
        QVERIFY2(size <= p->budget, qPrintable(QString::number(size)));
    QVERIFY2(said.contains(QStringLiteral("for %1: %2").arg(place, ext.toUpper())), qPrintable(said));
    // Filled in by the branch for the file's format. A page has no frame size to read, and the
    // length is read from videos: Bluesky, the one place in the table with a length limit, takes
    // mp4.
    QSize frame;
    double seconds = 0;
    if (ext == QLatin1String("gif")) {
        QImageReader reader(out);
        QCOMPARE(reader.format(), QByteArray("gif"));
        frame = reader.size();
        // More than one image shows that an animation was written and not a single still.
        QVERIFY(reader.imageCount() > 1);
    } else if (ext == QLatin1String("mp4")) {
        QProcess probe;
        // ffprobe must be on the PATH. It prints the streams and the container's details as one
        // JSON object, and the first stream is taken to be the video.
        probe.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-of"),
                                                QStringLiteral("json"), QStringLiteral("-show_streams"),
                                                QStringLiteral("-show_format"), out});
        QVERIFY(probe.waitForFinished(60000));
        const QJsonObject info = QJsonDocument::fromJson(probe.readAllStandardOutput()).object();
        const QJsonObject video = info.value(QStringLiteral("streams")).toArray().first().toObject();
        QCOMPARE(video.value(QStringLiteral("codec_name")).toString(), QStringLiteral("h264"));
        frame = QSize(video.value(QStringLiteral("width")).toInt(), video.value(QStringLiteral("height")).toInt());
        // ffprobe gives the duration as a string, unlike the width and height, hence the
        // conversion. A missing or unreadable value becomes 0 and is caught by the next check.
        seconds = info.value(QStringLiteral("format")).toObject().value(QStringLiteral("duration")).toString().toDouble();
        QVERIFY(seconds > 0);
    } else {
        QFile page(out);
        QVERIFY(page.open(QIODevice::ReadOnly));
        // 15 is the length of the expected text, so it must be at the very start of the page.
        QVERIFY(page.read(15).startsWith("<!DOCTYPE html>"));
    }
    if (p->largestSide > 0)
        QVERIFY(std::max(frame.width(), frame.height()) <= p->largestSide);
    // Widened before multiplying, so that a large frame cannot overflow an int.
    if (p->largestArea > 0)
        QVERIFY(qint64(frame.width()) * frame.height() <= p->largestArea);
    if (p->longestMs > 0)
        QVERIFY2(seconds * 1000 <= double(p->longestMs), qPrintable(QString::number(seconds)));
}

// The frame lengths and CRF values are the ones the size search settles on for this 3000-position
// wave. They depend on how many bytes the encoders produce, so a change to wave() or to an encoder
// can move them.
void TestPlaces::chosenLine_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("line"); // %1: the file's size
    QTest::addColumn<int>("frameMs");  // the shortest frame the file has; 0: none
    QTest::addColumn<QString>("crf");  // as x264 notes it in the file
    QTest::newRow("discord") << QStringList{"--for", "discord"} << "wave-discord.gif"
                             << "for discord: GIF, 20 ms frames, 326\u00d7206, %1 of 10 MiB" << 20 << "";
    // Fits at 70 ms frames (57,261 bytes), not at 60 (60,837).
    QTest::newRow("discord, --max-size 60000") << QStringList{"--for", "discord", "--max-size", "60000"}
                                               << "wave-discord.gif"
                                               << "for discord: GIF, 70 ms frames, 326\u00d7206, %1 of 60000 bytes"
                                               << 70 << "";
    QTest::newRow("telegram") << QStringList{"--for", "telegram"} << "wave-telegram.mp4"
                              << "for telegram: MP4, 20 ms frames, CRF 18, 326\u00d7206, %1 of 50 MB" << 0 << "18.0";
    // The line and the file must name the same CRF. The line drops a trailing zero, 18 in the row
    // above, while x264 writes 18.0, so the two are separate columns.
    QTest::newRow("telegram, --max-size 100000")
        << QStringList{"--for", "telegram", "--max-size", "100000"} << "wave-telegram.mp4"
        << "for telegram: MP4, 20 ms frames, CRF 42.2, 326\u00d7206, %1 of 100000 bytes" << 0 << "42.2";
    QTest::newRow("web") << QStringList{"--for", "web"} << "wave-web.html" << "for web: HTML, 326\u00d7206, %1" << 0
                         << "";
}

// The line --for says once the file is written: the frame length and
// quality the budget chose, as the file has them, and its bytes.
void TestPlaces::chosenLine()
{
    QFETCH(QStringList, args);
    QFETCH(QString, file);
    QFETCH(QString, line);
    QFETCH(int, frameMs);
    QFETCH(QString, crf);
    QTemporaryDir dir;
    const auto [said, code] = renderWave(dir, 3000, args);
    QVERIFY2(code == 0, qPrintable(said));
    QFile out(dir.filePath(file));
    QVERIFY(out.open(QIODevice::ReadOnly));
    const double bytes = double(out.size());
    // Formatted from the file's real size in decimal units with one digit: 57,261 bytes becomes
    // "57.3 kB", and from 1,000,000 bytes on it is MB.
    const QString size = bytes < 1e6 ? QStringLiteral("%1 kB").arg(bytes / 1e3, 0, 'f', 1)
                                     : QStringLiteral("%1 MB").arg(bytes / 1e6, 0, 'f', 1);
    // Compares all of standard error, so a warning or a second line from the program fails the
    // test too.
    QCOMPARE(said, QStringLiteral("risuem-render: ") + line.arg(size) + QLatin1Char('\n'));
    if (frameMs > 0) {
        QImageReader reader(&out);
        // Starts at the largest int, so a file without a readable frame cannot match the expected
        // length.
        int shortest = std::numeric_limits<int>::max();
        // The delay is asked for after the frame is read, when it tells how long that frame stays
        // up. Longer frames are allowed; only the shortest has to equal the length in the line.
        while (reader.canRead()) {
            QVERIFY(!reader.read().isNull());
            shortest = std::min(shortest, reader.nextImageDelay());
        }
        QCOMPARE(shortest, frameMs);
    }
    // x264 leaves its settings as plain text in the stream. The spaces on both sides keep the
    // value from matching part of a longer number. The file is still at its start here, because no
    // row has both a frame length and a CRF.
    if (!crf.isEmpty())
        QVERIFY(out.readAll().contains(" crf=" + crf.toLatin1() + " "));
}

// Runs the tests under a QCoreApplication, so no display is needed. The moc file is included
// because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestPlaces)
#include "tst_places.moc"
