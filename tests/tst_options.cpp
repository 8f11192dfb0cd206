// risuem-render's command lines, read into options and planned against a
// recording, without starting it: each row a command line and what it
// must come to, a usage message word for word or the plan's facts.
#include "Encode.h"
#include "Options.h"
#include "Plan.h"

#include <QCoreApplication>
#include <QTest>

namespace {

// Ten positions on one row, 10 10 to 100 10: at speed 2 the first pass
// is 9 ticks, every later one 8.
QByteArray row()
{
    // Each position is two lines ended by CR LF, x then y: k = 0 gives 10 10 and k = 9 gives 100
    // 10. Rows below count on these numbers: at size 7 the canvas is 97x17, which is 90 + 7 by 10
    // + 7, so the last position adds nothing to the width.
    QByteArray text;
    for (int k = 0; k < 10; ++k)
        text += QByteArray::number(10 + 10 * k) + "\r\n10\r\n";
    return text;
}

// The plan's facts as "name=value" words; the scale, the background and
// the paper as the writer is told them.
QStringList factsOf(const Plan &plan)
{
    // The scale of --fit stays in plan.frame.scale, apart from written.scale: the row "fit
    // 1920x1080" expects 5 in the first and 1 in the second.
    const OutputOptions written = writtenOptions(plan);
    // Rows compare these words as text, so their form counts: colour is padded to six hex digits
    // (blue is 0000ff), background to eight with alpha first (white at alpha 0 is 00ffffff), and
    // an at, fit or max that is not set is a dash. painted reads palette.first(), so the writer's
    // palette must hold at least one colour.
    return {
        QStringLiteral("format=%1").arg(QLatin1String(plan.format->name)),
        QStringLiteral("canvas=%1x%2").arg(plan.frame.canvas.width()).arg(plan.frame.canvas.height()),
        QStringLiteral("scale=%1").arg(written.scale),
        QStringLiteral("ticks=%1").arg(plan.total),
        QStringLiteral("from=%1").arg(plan.frames.from),
        QStringLiteral("to=%1").arg(plan.frames.to),
        QStringLiteral("at=%1").arg(plan.at ? QString::number(*plan.at) : QStringLiteral("-")),
        QStringLiteral("frame=%1").arg(plan.frames.frameMs),
        QStringLiteral("speedup=%1").arg(plan.frames.speedup),
        QStringLiteral("hold=%1").arg(plan.holdEndMs),
        QStringLiteral("poster=%1").arg(plan.frames.posterMs),
        QStringLiteral("loop=%1").arg(plan.plays),
        QStringLiteral("quality=%1").arg(plan.quality),
        QStringLiteral("speed=%1").arg(plan.settings.speed),
        QStringLiteral("size=%1").arg(plan.settings.dotSize),
        QStringLiteral("colour=%1").arg(plan.settings.colour.rgb, 6, 16, QLatin1Char('0')),
        QStringLiteral("clear=%1").arg(plan.settings.clear),
        QStringLiteral("checking=%1").arg(plan.checking),
        QStringLiteral("fit=%1").arg(plan.frame.fitted ? QStringLiteral("%1x%2/%3@%4,%5")
                                                             .arg(plan.frame.size.width())
                                                             .arg(plan.frame.size.height())
                                                             .arg(plan.frame.scale)
                                                             .arg(plan.frame.offset.x())
                                                             .arg(plan.frame.offset.y())
                                                       : QStringLiteral("-")),
        QStringLiteral("max=%1").arg(plan.maxSize ? QString::number(*plan.maxSize) : QStringLiteral("-")),
        QStringLiteral("background=%1").arg(written.background, 8, 16, QLatin1Char('0')),
        QStringLiteral("painted=%1").arg(written.paper == plan.settings.paper && written.palette.first() == written.paper),
    };
}

} // namespace

// Three tests, each fed by its _data function. usage() wants a refusal with exactly the message
// given, plans() wants success and the facts and notices named, help() wants single lines of the
// help text. Many limits are held from both sides, the last value taken in plans_data and the
// first one refused in usage_data, so a changed limit usually means changing both.
class TestOptions : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void usage_data();
    void usage();
    void plans_data();
    void plans();
    void help_data();
    void help();
};

void TestOptions::usage_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    // Rows give what follows the program's name; usage() puts the name in front. The message is
    // decoded from UTF-8 because one row quotes a digit outside ASCII.
    const auto row = [](const char *name, QStringList args, const char *message) {
        QTest::newRow(name) << args << QString::fromUtf8(message);
    };
    row("an unknown option", {"rec.txt", "-o", "a.gif", "--bogus"}, "Unknown option 'bogus'.");
    row("no recording", {}, "give one recording file (see --help)");
    row("two recordings", {"a.txt", "b.txt", "-o", "a.gif"}, "give one recording file (see --help)");
    row("no output", {"rec.txt"}, "give the output file with -o (see --help)");
    row("speed fast", {"rec.txt", "-o", "a.gif", "--speed", "fast"}, "'fast' is not a valid integer value");
    // The message quotes the value as typed, so the blank after the 7 shows.
    row("size with a blank after", {"rec.txt", "-o", "a.gif", "--size", "7 "}, "'7 ' is not a valid integer value");
    row("colour #12", {"rec.txt", "-o", "a.gif", "--colour", "#12"}, "--colour takes #rrggbb or a colour name, not '#12'");
    // Eight digits put alpha first, so this is red at alpha 80 hex: a readable colour, refused for
    // its opacity and not for its form as #12 is. "transparent" is a colour name and meets the
    // same rule.
    row("colour with alpha", {"rec.txt", "-o", "a.gif", "--colour", "#80ff0000"}, "--colour must be opaque, not '#80ff0000'");
    row("colour transparent", {"rec.txt", "-o", "a.gif", "--colour", "transparent"},
        "--colour must be opaque, not 'transparent'");
    // Without --format the extension tells the format. Neither "-" nor "drawing" has one, while
    // a.bmp has one that is not in the list, hence the different messages.
    row("standard output without a format", {"rec.txt", "-o", "-"}, "give --format for -");
    row("an output without an extension", {"rec.txt", "-o", "drawing"}, "give --format for drawing");
    row("bmp", {"rec.txt", "-o", "a.bmp"}, "unknown format 'bmp': png, gif, webp, apng, mp4, webm, html");
    row("MP4 to standard output", {"rec.txt", "-o", "-", "--format", "mp4"},
        "MP4 cannot go to standard output (it is finished by going back over it): give a file, or use WebM");
    row("scale 17", {"rec.txt", "-o", "a.gif", "--scale", "17"}, "--scale takes a whole number from 1 to 16");
    row("scale 0", {"rec.txt", "-o", "a.gif", "--scale", "0"}, "--scale takes a whole number from 1 to 16");
    row("loop -1", {"rec.txt", "-o", "a.gif", "--loop", "-1"}, "--loop takes a whole number from 0 to 65535");
    // 10 is a multiple of 10 but under the floor of 20; 25 is over the floor but no multiple. Each
    // rule has its own row and its own message.
    row("frame of 10 ms", {"rec.txt", "-o", "a.webp", "--frame-ms", "10"},
        "--frame-ms takes a whole number from 20 to 60000 (browsers show a frame of 10 ms or less for 100 ms)");
    row("frame past 32 bits", {"rec.txt", "-o", "a.gif", "--frame-ms", "99999999999"},
        "--frame-ms takes a whole number from 20 to 60000 (browsers show a frame of 10 ms or less for 100 ms)");
    row("frame of 25 ms", {"rec.txt", "-o", "a.webp", "--frame-ms", "25"}, "--frame-ms must be a multiple of 10");
    row("quality for a GIF", {"rec.txt", "-o", "a.gif", "--quality", "20"}, "--quality is for video");
    // The ceiling follows the format: 52 is too much for MP4 but lies inside WebM's 0 to 63.
    row("MP4 quality 52", {"rec.txt", "-o", "a.mp4", "--quality", "52"}, "--quality takes a whole number from 0 to 51");
    row("WebM quality 64", {"rec.txt", "-o", "a.webm", "--quality", "64"}, "--quality takes a whole number from 0 to 63");
    row("hold-end nan", {"rec.txt", "-o", "a.gif", "--hold-end", "nan"}, "--hold-end takes seconds from 0 to 86400");
    row("poster -1", {"rec.txt", "-o", "a.gif", "--poster", "-1"}, "--poster takes seconds from 0 to 86400");
    row("canvas 0x5", {"rec.txt", "-o", "a.png", "--canvas", "0x5"},
        "--canvas takes WxH, each from 1 to 32767 (the most PNG takes)");
    row("canvas of no form", {"rec.txt", "-o", "a.png", "--canvas", "big"},
        "--canvas takes WxH, each from 1 to 32767 (the most PNG takes)");
    // The limit is on the written width: 16384 is one too many at scale 1, and at scale 2 a canvas
    // may have 16383 / 2, rounded down to 8191.
    row("WebP canvas 16384 wide", {"rec.txt", "-o", "a.webp", "--canvas", "16384x10"},
        "--canvas takes WxH, each from 1 to 16383 (the most WEBP takes)");
    row("WebP canvas 8192 wide at scale 2", {"rec.txt", "-o", "a.webp", "--canvas", "8192x10", "--scale", "2"},
        "--canvas takes WxH, each from 1 to 8191 (the most WEBP takes at --scale 2)");
    row("MP4 canvas 8193 wide", {"rec.txt", "-o", "a.mp4", "--canvas", "8193x10"},
        "--canvas takes WxH, each from 1 to 8192 (the most MP4 takes)");
    // 2^40 is 1099511627776 and this is one more. The same number given to --at, in the last row,
    // gets the message about the forms of a moment.
    row("ticks past 2^40", {"rec.txt", "-o", "a.gif", "--ticks", "1099511627777"},
        "--ticks takes a whole number from 0 to 1099511627776");
    row("passes 0", {"rec.txt", "-o", "a.gif", "--passes", "0"}, "--passes takes a whole number from 1 to 2147483647");
    row("from soon", {"rec.txt", "-o", "a.gif", "--from", "soon"},
        "--from takes ticks (250 or 250t), seconds (2.5s or 1:23) or a share of the whole (50%)");
    row("to 101%", {"rec.txt", "-o", "a.gif", "--to", "101%"},
        "--to takes ticks (250 or 250t), seconds (2.5s or 1:23) or a share of the whole (50%)");
    // A bare number counts ticks and must be whole, so 1.5 is refused although seconds may have
    // decimals, as in 2.5s.
    row("at 1.5 ticks", {"rec.txt", "-o", "a.png", "--at", "1.5"},
        "--at takes ticks (250 or 250t), seconds (2.5s or 1:23) or a share of the whole (50%)");
    row("at for an animation", {"rec.txt", "-o", "a.gif", "--at", "3"}, "--at is for a still picture (.png)");
    row("speedup and duration", {"rec.txt", "-o", "a.gif", "--speedup", "2", "--duration", "5"},
        "give --speedup or --duration, not both");
    row("speedup 0", {"rec.txt", "-o", "a.gif", "--speedup", "0"}, "--speedup takes a number above 0, up to 1000000");
    row("speedup inf", {"rec.txt", "-o", "a.gif", "--speedup", "inf"}, "--speedup takes a number above 0, up to 1000000");
    // 0 lies inside the "0 to 86400" of the general message, so it needs words of its own. 604800
    // is seven times 86400 and gets the general ones.
    row("duration 0", {"rec.txt", "-o", "a.gif", "--duration", "0"}, "--duration takes seconds above 0");
    row("duration of a week", {"rec.txt", "-o", "a.gif", "--duration", "604800"},
        "--duration takes seconds from 0 to 86400");
    // Unlike --colour, a background may be fully transparent; alpha 80 hex is neither that nor
    // opaque. MP4 takes the opaque kind alone, as the row after next shows.
    row("background half transparent", {"rec.txt", "-o", "a.png", "--background", "#80ff0000"},
        "--background must be opaque or transparent, not '#80ff0000'");
    row("background of no colour", {"rec.txt", "-o", "a.png", "--background", "nothing"},
        "--background takes #rrggbb, a colour name or transparent, not 'nothing'");
    row("MP4 on a transparent background", {"rec.txt", "-o", "a.mp4", "--background", "transparent"},
        "--background transparent is not for MP4, which has no transparency: give a colour");
    row("fit with scale", {"rec.txt", "-o", "a.gif", "--fit", "640x480", "--scale", "2"}, "give --fit or --scale, not both");
    row("fit for the page", {"rec.txt", "-o", "a.html", "--fit", "640x480"},
        "--fit is for pictures, animations and video: the page fits itself to the browser");
    row("fit of no form", {"rec.txt", "-o", "a.gif", "--fit", "640"},
        "--fit takes WxH, each from 1 to 32767 (the most GIF takes)");
    // 8000 a side is within MP4's 8192, so it is the area that fails: 64000000 pixels against 4096
    // x 2176 = 8912896. Side and area are separate limits.
    row("fit too large for MP4", {"rec.txt", "-o", "a.mp4", "--fit", "8000x8000"},
        "MP4 takes at most 8912896 pixels a frame (as 4096x2176), not 8000x8000: give a smaller --canvas or --scale");
    // 10M and 10MiB are both taken in plans_data, but 10MB is not: the unit has to be one of the
    // six the message lists.
    row("max-size in MB", {"rec.txt", "-o", "a.gif", "--max-size", "10MB"},
        "--max-size takes a whole number of bytes, or a number with k, M or G (1000, 1000000, 1000000000) or KiB, MiB "
        "or GiB (1024, 1048576, 1073741824), as 500k, 1.5M or 10MiB, not '10MB'");
    row("max-size 0", {"rec.txt", "-o", "a.gif", "--max-size", "0"},
        "--max-size takes a whole number of bytes, or a number with k, M or G (1000, 1000000, 1000000000) or KiB, MiB "
        "or GiB (1024, 1048576, 1073741824), as 500k, 1.5M or 10MiB, not '0'");
    row("max-size of half a byte", {"rec.txt", "-o", "a.gif", "--max-size", "0.5"},
        "--max-size takes a whole number of bytes, or a number with k, M or G (1000, 1000000, 1000000000) or KiB, MiB "
        "or GiB (1024, 1048576, 1073741824), as 500k, 1.5M or 10MiB, not '0.5'");
    // Past 63 bits, however it is written; a tenth of a byte is no whole byte.
    row("max-size past 2^63 bytes", {"rec.txt", "-o", "a.gif", "--max-size", "9223372036854775808"},
        "--max-size takes at most 9223372036854775807 bytes (2^63 - 1), not '9223372036854775808'");
    // About 1.07e24 bytes, past even an unsigned 64-bit number. A product checked only after
    // multiplying could wrap round into the range.
    row("max-size of 999999999999999GiB", {"rec.txt", "-o", "a.gif", "--max-size", "999999999999999GiB"},
        "--max-size takes at most 9223372036854775807 bytes (2^63 - 1), not '999999999999999GiB'");
    // 9223372036854775.808 x 1000 is exactly 2^63, one byte more than is taken: a number with
    // decimals and a unit meets the same limit as a plain one.
    row("max-size of 9223372036854775807.5k", {"rec.txt", "-o", "a.gif", "--max-size", "9223372036854775.808k"},
        "--max-size takes at most 9223372036854775807 bytes (2^63 - 1), not '9223372036854775.808k'");
    row("max-size of ten decimals", {"rec.txt", "-o", "a.gif", "--max-size", "1.0000000001G"},
        "--max-size takes a whole number of bytes, or a number with k, M or G (1000, 1000000, 1000000000) or KiB, MiB "
        "or GiB (1024, 1048576, 1073741824), as 500k, 1.5M or 10MiB, not '1.0000000001G'");
    // QChar::isDigit() is true for this digit, so a check built on it would not be enough to
    // refuse the text.
    row("max-size in Arabic-Indic digits", {"rec.txt", "-o", "a.gif", "--max-size", "\u0665k"},
        "--max-size takes a whole number of bytes, or a number with k, M or G (1000, 1000000, 1000000000) or KiB, MiB "
        "or GiB (1024, 1048576, 1073741824), as 500k, 1.5M or 10MiB, not '\u0665k'");
    // The hold is 3 s by default, so nothing is left for the drawing. In the next row 2010 ms less
    // a poster of 2000 ms leaves 10 ms, shorter than the default frame of 20 ms, and that is
    // refused in the same words.
    row("duration within the hold", {"rec.txt", "-o", "a.gif", "--duration", "3"},
        "--duration 3 leaves the drawing no time: the poster and the hold take 3 s");
    row("duration within the poster", {"rec.txt", "-o", "a.gif", "--duration", "2.01", "--poster", "2", "--hold-end", "0"},
        "--duration 2.01 leaves the drawing no time: the poster and the hold take 2 s");
    // One line of pixels too many: 4096 x 2177 is 8916992, which is 4096 over the limit.
    row("MP4 of 4096x2177", {"rec.txt", "-o", "a.mp4", "--canvas", "4096x2177"},
        "MP4 takes at most 8912896 pixels a frame (as 4096x2176), not 4096x2177: give a smaller --canvas or --scale");
    // 4000 x 3 = 12000 a side is under WebM's 16384, but 144000000 pixels are over 8192 x 4352 =
    // 35651584. The area is taken after scaling.
    row("WebM of 4000x4000 at scale 3", {"rec.txt", "-o", "a.webm", "--canvas", "4000x4000", "--scale", "3"},
        "WEBM takes at most 35651584 pixels a frame (as 8192x4352), not 12000x12000: give a smaller --canvas or --scale");
    row("WebM 16385 wide", {"rec.txt", "-o", "a.webm", "--canvas", "16385x10"},
        "--canvas takes WxH, each from 1 to 16384 (the most WEBM takes)");
    // Known only with the recording.
    row("speed 1 never ends", {"rec.txt", "-o", "a.gif", "--speed", "1"},
        "at speed 0 (--speed 1, rounded down to an even number as the window does) a pass of rec.txt never ends: "
        "give --ticks, or --speed 2 or more");
    // One pass at the default speed is 9 ticks, so 10 is the first value past the end.
    row("to past the end", {"rec.txt", "-o", "a.gif", "--to", "10"}, "--to is past the end, 9 ticks");
    row("from after to", {"rec.txt", "-o", "a.gif", "--from", "6", "--to", "4"}, "--from must come before --to");
    // Equal ends are refused too. So is 100% in the next row: it comes to tick 9, where --to
    // stands when it is not given.
    row("from at to", {"rec.txt", "-o", "a.gif", "--from", "4", "--to", "4"}, "--from must come before --to");
    row("from at the end", {"rec.txt", "-o", "a.gif", "--from", "100%"}, "--from must come before --to");
    row("at past 2^40", {"rec.txt", "-o", "a.png", "--at", "1099511627777"},
        "--at takes ticks (250 or 250t), seconds (2.5s or 1:23) or a share of the whole (50%)");
}

void TestOptions::usage()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    PointList list;
    // The recording is row() whatever file the arguments name, so rec.txt need not exist; its name
    // matters only where a message quotes it.
    list.SetText(row());
    const Parsed<Options> options = parseOptions(QStringList{QStringLiteral("risuem-render")} + args);
    QString error = options.error();
    // A row may be refused at either step, and the test does not say at which: if parsing passes,
    // planning has to fail and its message takes over. A check can therefore move from one step to
    // the other without a change to its row.
    if (options.ok()) {
        QStringList notices;
        const Parsed<Plan> plan = planFor(options.value(), list, notices);
        QVERIFY2(!plan.ok(), "planned");
        error = plan.error();
    }
    QCOMPARE(error, message);
}

void TestOptions::plans_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("facts");
    QTest::addColumn<QStringList>("notices");
    QTest::addColumn<QByteArray>("recording");
    // A row without notices expects none. The recording defaults to the ten positions; it is
    // written ::row() because plain row would here mean the lambda being declared.
    const auto row = [](const char *name, QStringList args, QStringList facts, QStringList notices = {},
                        QByteArray recording = ::row()) {
        QTest::newRow(name) << args << facts << notices << recording;
    };
    // This row pins defaults that later rows lean on without naming them: speed 2, size 7, frames
    // of 20 ms, a hold of 3000 ms, no poster.
    row("a GIF", {"rec.txt", "-o", "a.gif"},
        {"format=gif", "canvas=97x17", "ticks=9", "from=0", "to=9", "frame=20", "speedup=1", "hold=3000", "poster=0",
         "loop=0", "speed=2", "size=7", "colour=0000ff", "clear=0"});
    row("the extension in capitals", {"rec.txt", "-o", "A.WEBP"}, {"format=webp"});
    row("--format over the extension", {"rec.txt", "-o", "a.gif", "--format", "HTML"}, {"format=html"});
    row("an animated PNG", {"rec.txt", "-o", "a.png", "--animate"}, {"format=apng"});
    row("standard output with a format", {"rec.txt", "-o", "-", "--format", "webm"}, {"format=webm", "quality=31"});
    row("MP4's quality", {"rec.txt", "-o", "a.mp4"}, {"quality=18"});
    row("MP4 at quality 0", {"rec.txt", "-o", "a.mp4", "--quality", "0"}, {"quality=0"});
    // With --check the missing -o that usage_data refuses is allowed, and the format falls back to
    // GIF.
    row("check without an output", {"rec.txt", "--check"}, {"format=gif", "checking=1"});
    // 9 + 8 + 8 = 25, the later passes being a tick shorter than the first.
    row("three passes", {"rec.txt", "-o", "a.gif", "--passes", "3"}, {"ticks=25", "to=25"});
    // --ticks sets the length, so the --passes 0 that is refused by itself passes here.
    row("ticks", {"rec.txt", "-o", "a.gif", "--ticks", "40", "--passes", "0"}, {"ticks=40", "to=40"});
    row("speed 1 with ticks", {"rec.txt", "-o", "a.gif", "--speed", "1", "--ticks", "5"}, {"speed=0", "ticks=5"});
    // A tick is 10 ms, so 0.05 s is tick 5, and 80% of the 25 ticks in three passes is 20.
    row("moments in every form", {"rec.txt", "-o", "a.gif", "--passes", "3", "--from", "0.05s", "--to", "80%"},
        {"from=5", "to=20"});
    // Half of 9 ticks is 4.5, which rounds up to 5.
    row("a still at a moment", {"rec.txt", "-o", "a.png", "--at", "50%"}, {"at=5"});
    // Two passes end at tick 17, which clears: all of it is the picture
    // before that tick, while tick 17 itself is as asked.
    row("a still at 100%", {"rec.txt", "-o", "a.png", "--at", "100%", "--clear", "--passes", "2"}, {"at=16"});
    row("a still at 100.0%", {"rec.txt", "-o", "a.png", "--at", "100.0%", "--clear", "--passes", "2"}, {"at=16"});
    row("a still at the clearing tick", {"rec.txt", "-o", "a.png", "--at", "17", "--clear", "--passes", "2"}, {"at=17"});
    // Nothing clears at tick 5, so 100% stays at the end and is not moved back a tick as in the
    // rows above.
    row("a still at 100% of ticks that end mid-pass", {"rec.txt", "-o", "a.png", "--at", "100%", "--ticks", "5"},
        {"at=5"});
    // The hold goes to the nearest 10 ms, and a half goes up: 15 becomes 20, 14 becomes 10.
    row("hold of 15 ms, rounded to 20", {"rec.txt", "-o", "a.gif", "--hold-end", "0.015"}, {"hold=20"});
    row("hold of 14 ms, rounded to 10", {"rec.txt", "-o", "a.gif", "--hold-end", "0.014"}, {"hold=10"});
    row("poster", {"rec.txt", "-o", "a.gif", "--poster", "1.5"}, {"poster=1500"});
    // The whole animation: 45 ms of drawing and the 3-second hold.
    row("duration", {"rec.txt", "-o", "a.gif", "--duration", "3.045"}, {"speedup=2"});
    // 1180 ms less the poster's 1000 leaves 180 ms for 9 ticks of 10 ms: 90 / 180 = 0.5, a
    // speed-up below 1 that slows the drawing.
    row("duration with a poster and no hold", {"rec.txt", "-o", "a.gif", "--duration", "1.18", "--poster", "1",
                                               "--hold-end", "0"},
        {"speedup=0.5"});
    row("speedup", {"rec.txt", "-o", "a.gif", "--speedup", "0.5", "--frame-ms", "60"}, {"speedup=0.5", "frame=60"});
    // 7 is rounded down to the even 6, and $F is hexadecimal for 15.
    row("settings as the window takes them", {"rec.txt", "-o", "a.gif", "--speed", "7", "--size", "$F", "--colour", "red", "--clear"},
        {"speed=6", "size=15", "colour=ff0000", "clear=1"});
    row("a canvas", {"rec.txt", "-o", "a.png", "--canvas", "100x60", "--scale", "3"}, {"canvas=100x60", "scale=3"});
    // 8191 x 2 = 16382 still fits WebP's 16383; 8192 at the same scale is refused in usage_data.
    row("WebP at 8191 wide and scale 2", {"rec.txt", "-o", "a.webp", "--canvas", "8191x10", "--scale", "2"},
        {"canvas=8191x10"});
    // Without --background the paper is opaque white. The transparent one in the next row keeps
    // the white and changes the alpha alone.
    row("no background", {"rec.txt", "-o", "a.gif"}, {"background=ffffffff", "painted=1", "fit=-", "max=-"});
    row("a transparent background", {"rec.txt", "-o", "a.gif", "--background", "transparent"},
        {"background=00ffffff", "painted=1"});
    row("a coloured background", {"rec.txt", "-o", "a.webm", "--background", "#202020"}, {"background=ff202020"});
    // 1920 / 300 = 6, 1080 / 200 = 5: 1500x1000 at (210, 40).
    row("fit 1920x1080", {"rec.txt", "-o", "a.gif", "--canvas", "300x200", "--fit", "1920x1080"},
        {"fit=1920x1080/5@210,40", "scale=1"});
    // 1080 / 300 = 3, 1920 / 200 = 9: 900x600 at (90, 660).
    row("fit 1080x1920", {"rec.txt", "-o", "a.png", "--canvas", "300x200", "--fit", "1080x1920"},
        {"fit=1080x1920/3@90,660"});
    // A fit that changes nothing still counts as one: the fact is scale 1 at 0,0 and not the dash.
    row("fit as large as the picture", {"rec.txt", "-o", "a.png", "--canvas", "300x200", "--fit", "300x200"},
        {"fit=300x200/1@0,0"});
    // Video keeps even sides: 1081x721 is 1080x720, 3 times at (90, 60).
    row("fit of odd sides for a video", {"rec.txt", "-o", "a.mp4", "--canvas", "300x200", "--fit", "1081x721"},
        {"fit=1080x720/3@90,60"});
    row("max-size in bytes", {"rec.txt", "-o", "a.gif", "--max-size", "123"}, {"max=123"});
    // k, M and G go by thousands, KiB, MiB and GiB by 1024: 10M is 10000000, 10MiB is 10 x 1048576
    // = 10485760. A blank before the unit, as in "2 G", is taken.
    row("max-size 500k", {"rec.txt", "-o", "a.gif", "--max-size", "500k"}, {"max=500000"});
    row("max-size 10M", {"rec.txt", "-o", "a.gif", "--max-size", "10M"}, {"max=10000000"});
    row("max-size 10MiB", {"rec.txt", "-o", "a.gif", "--max-size", "10MiB"}, {"max=10485760"});
    row("max-size 1.5KiB", {"rec.txt", "-o", "a.gif", "--max-size", "1.5KiB"}, {"max=1536"});
    row("max-size 2 G", {"rec.txt", "-o", "a.gif", "--max-size", "2 G"}, {"max=2000000000"});
    row("max-size 1GiB", {"rec.txt", "-o", "a.gif", "--max-size", "1GiB"}, {"max=1073741824"});
    // Every digit counts, to the last byte of 63 bits.
    row("max-size 9000000000G", {"rec.txt", "-o", "a.gif", "--max-size", "9000000000G"}, {"max=9000000000000000000"});
    // A double has 53 bits of precision and would round this to 2^63, which is refused, so the
    // digits cannot go through one.
    row("max-size 2^63 - 1", {"rec.txt", "-o", "a.gif", "--max-size", "9223372036854775807"},
        {"max=9223372036854775807"});
    // 8589934592 GiB would be 2^63. A billionth of a GiB less takes off about 1.07 bytes, and the
    // part of a byte left over is dropped, which gives 2^63 - 2.
    row("max-size 8589934591.999999999GiB", {"rec.txt", "-o", "a.gif", "--max-size", "8589934591.999999999GiB"},
        {"max=9223372036854775806"});
    // The ninth decimal of a G is a single byte. A tenth decimal, as in 1.0000000001G, is refused
    // in usage_data.
    row("max-size 1.000000001G", {"rec.txt", "-o", "a.gif", "--max-size", "1.000000001G"}, {"max=1000000001"});
    row("max-size 0.1k", {"rec.txt", "-o", "a.gif", "--max-size", "0.1k"}, {"max=100"});
    row("max-size 007M", {"rec.txt", "-o", "a.gif", "--max-size", "007M"}, {"max=7000000"});
    // The third dot stands at x = 100000, so the width stops at the cap of 8192. The height is 30
    // + 7 = 37: that dot still counts for it, while the last position, 40 40, does not.
    const QByteArray far = "10\r\n10\r\n20\r\n20\r\n100000\r\n30\r\n40\r\n40\r\n";
    row("a dot far off", {"far.txt", "-o", "a.png"}, {"canvas=8192x37"},
        {"1 dot reaches beyond 8192 pixels and is cut there; --canvas sets the size"}, far);
    // The cap holds for what is written: 8192 pixels, 2048 at scale 4.
    row("a dot far off, WebP at scale 4", {"far.txt", "-o", "a.webp", "--scale", "4"}, {"canvas=2048x37"},
        {"1 dot reaches beyond 2048 pixels and is cut there; --canvas sets the size"}, far);
    // 8192 / 3 is 2730.67, rounded down so that the written width, 2730 x 3 = 8190, stays under
    // the cap.
    row("a dot far off, GIF at scale 3", {"far.txt", "-o", "a.gif", "--scale", "3"}, {"canvas=2730x37"},
        {"1 dot reaches beyond 2730 pixels and is cut there; --canvas sets the size"}, far);
    // The dots at -3000 500, at -50 -50 and at -2147483645 twice are the three wholly outside; the
    // last is 3 above the lowest 32-bit number, where arithmetic can easily overflow. The 500 does
    // not stretch the height, which stays 30 + 7 = 37. The dot at 9000 10 is the one beyond the
    // cap.
    const QByteArray off = "10\r\n10\r\n-3000\r\n500\r\n-50\r\n-50\r\n20\r\n20\r\n-2147483645\r\n-2147483645\r\n"
                           "30\r\n30\r\n9000\r\n10\r\n40\r\n40\r\n";
    row("dots off the left, off the top and beyond", {"off.txt", "-o", "a.png"}, {"canvas=8192x37"},
        {"1 dot reaches beyond 8192 pixels and is cut there; --canvas sets the size",
         "3 dots lie wholly left of or above the picture, where no canvas reaches"},
        off);
    // With --canvas given, the same distant dot brings no notice.
    row("a dot far off, a canvas given", {"far.txt", "-o", "a.png", "--canvas", "50x50"}, {"canvas=50x50"}, {}, far);
}

void TestOptions::plans()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, facts);
    QFETCH(QStringList, notices);
    QFETCH(QByteArray, recording);
    PointList list;
    list.SetText(recording);
    const Parsed<Options> options = parseOptions(QStringList{QStringLiteral("risuem-render")} + args);
    // QVERIFY2 leaves the function when it fails, so value() below is reached only for options
    // that parsed.
    QVERIFY2(options.ok(), qPrintable(options.error()));
    QStringList said;
    const Parsed<Plan> plan = planFor(options.value(), list, said);
    QVERIFY2(plan.ok(), qPrintable(plan.error()));
    const QStringList all = factsOf(plan.value());
    // Only the facts a row names are checked, each as a whole word: ticks=4 would not match
    // ticks=40. A failure prints all the facts, since the one that differs is among them.
    for (const QString &fact : facts)
        QVERIFY2(all.contains(fact), qPrintable(all.join(QLatin1Char(' '))));
    // Notices are compared whole and in order, so a row that lists none fails if planning says
    // anything.
    QCOMPARE(said, notices);
}

// Lines of --help that tell the formats' table and the frame's floor.
void TestOptions::help_data()
{
    QTest::addColumn<QString>("line");
    const auto row = [](const char *name, const char *line) { QTest::newRow(name) << QString::fromUtf8(line); };
    // The description is expected as one long line, while the options below are expected wrapped
    // and indented.
    row("the description",
        "Plays a recording as Project1 plays it and writes a picture, an animated image, a video or a page that "
        "replays it in a browser (PNG, GIF, WebP, APNG, MP4, WebM, HTML). --check writes its description to "
        "standard output.");
    row("--format", "  --format <name>        png, gif, webp, apng, mp4, webm or html (else from the");
    // The same 8192 caps the width of the picture with a dot far off in plans_data.
    row("--canvas", "                         to 8192 a side).");
    row("--scale", "  --scale <N>            Make every pixel an NxN block, 1 to 16 (default 1).");
    row("--frame-ms", "  --frame-ms <n>         Frame length in ms, a multiple of 10, at least 20");
    row("--frame-ms's default", "                         (default 20).");
    // These defaults are tested as facts too: plans_data expects quality 18 for MP4 and 31 for
    // WebM.
    row("--quality", "  --quality <n>          Video: the encoder's CRF (default 18 for MP4, 31 for");
    // The whole animation, as the manual says; what speed 1 is.
    row("--duration", "  --duration <seconds>   Choose the speed-up so that the whole animation, the");
    row("--duration's end", "                         poster and the hold included, lasts this long.");
    row("--speed", "  --speed <text>         Speed as typed in the window (default 2): rounded down");
    row("--speed 1", "                         to an even number, 0 or less is 2, and 1 is 0, which");
    row("--max-size's forms", "                         number with k, M or G (1000, 1000000, 1000000000) or");
}

void TestOptions::help()
{
    QFETCH(QString, line);
    // --help parses without a recording or an output file, both of which usage_data otherwise
    // demands.
    const Parsed<Options> options = parseOptions({QStringLiteral("risuem-render"), QStringLiteral("--help")});
    QVERIFY2(options.ok(), qPrintable(options.error()));
    // Lines are matched whole, indent and line break included, so rewording or rewrapping an
    // option's help can break its row even where the meaning stays the same.
    const QStringList lines = options.value().text.split(QLatin1Char('\n'));
    QVERIFY2(lines.contains(line), qPrintable(options.value().text));
}

QTEST_GUILESS_MAIN(TestOptions)
#include "tst_options.moc"
