/*
 * Plays small recordings one tick at a time and compares what is drawn with a short script of
 * dots, clears and pass ends. A Player keeps what lasts between ticks, above all the play index
 * that playbackTick moves on, and hands over the list and the settings anew at each tick, so a
 * test may change them halfway. The surface it owns writes down the calls it gets, and the Player
 * adds marks for ticks that throw or draw nothing. The script keeps growing, so a later run()
 * returns the earlier ticks as well.
 */
#include "Failure.h"
#include "IntText.h"
#include "Playback.h"
#include "PointList.h"

#include <QTest>

#include <climits>

namespace {

// Writes what playback asks of it as a compact script: a dot at position k
// of a recording made by positionsList() reads "k", any other dot "x,y",
// a clear "C", a pass end without clear "|".
class ScriptSurface : public Surface
{
public:
    QStringList script;
    QList<TColor> fills;
    QList<int> radii;

    void setFillColour(TColor colour) override { fills << colour; }
    void drawDot(std::int32_t x, std::int32_t y, std::int32_t r) override
    {
        radii << r;
        // positionsList() puts Y at X + 100, so (3, 103) is position 3 and reads "3". A pair put
        // together from the wrong lines, such as (100, 1), shows both its numbers.
        script << (y == x + 100 ? QString::number(x) : QStringLiteral("%1,%2").arg(x).arg(y));
    }
    void clear() override { script << QStringLiteral("C"); }
};

PointList positionsList(int positions)
{
    PointList list;
    for (int k = 0; k < positions; ++k)
        list.recordPosition(k, k + 100);
    return list;
}

struct Player
{
    PointList list;
    std::int32_t playIndex = 0;
    std::int32_t speed = 2;
    std::int32_t dotSize = 7;
    TColor colour = clBlue;
    bool clear = false;
    ScriptSurface surface;
    int failures = 0;

    // A tick that adds nothing to the script is taken for a pass end without clear. One that
    // throws is marked "E" and leaves early, as it returned no answer to compare.
    void tick()
    {
        const auto before = surface.script.size();
        bool ended = false;
        try {
            ended = playbackTick(playIndex, TickInput{list, speed, dotSize, colour, clear}, surface);
        } catch (const ConvertError &) {
            ++failures;
            surface.script << QStringLiteral("E");
            return;
        }
        if (surface.script.size() == before)
            surface.script << QStringLiteral("|");
        // It says it ended a pass exactly when it did.
        QCOMPARE(ended, surface.script.last() == QLatin1String("|") || surface.script.last() == QLatin1String("C"));
    }
    QString run(int ticks)
    {
        for (int i = 0; i < ticks; ++i)
            tick();
        return surface.script.join(QLatin1Char(' '));
    }
};

} // namespace

class TestPlayback : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void passes_data();
    void passes();
    void speedDroppedToZeroMidPass_data();
    void speedDroppedToZeroMidPass();
    void settingsReadEveryTick();
    void badLineReportedOncePerPass();
    void lastLineNeverRead();
    void hugeSpeedWraps();
    void wrappedIndexEndsPass_data();
    void wrappedIndexEndsPass();
    void xLineConvertedFirst();
    void dotBoxWraps();
};

void TestPlayback::passes_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("speed");
    QTest::addColumn<bool>("clear");
    QTest::addColumn<int>("ticks");
    QTest::addColumn<QString>("script");

    // The expected scripts fit one reckoning: a tick adds the speed to the index and draws there
    // only if one more step would still find two lines. With 20 lines at speed 2, index 16 is
    // drawn and 18 is not; at speed 4 it is 12 and no longer 16. A pass end leaves the index at
    // the speed, not at 0, so later passes start one position further on.
    auto positions = [](int k) { return positionsList(k).Text(); };
    QTest::newRow("Memo1") << QByteArray("Memo1\r\n") << 2 << false << 3 << "| | |";
    QTest::newRow("Memo1, clear") << QByteArray("Memo1\r\n") << 2 << true << 3 << "C C C";
    QTest::newRow("empty, speed 0") << QByteArray() << 0 << false << 2 << "| |";
    QTest::newRow("4 lines") << positions(2) << 2 << false << 3 << "| | |";
    QTest::newRow("6 lines") << positions(3) << 2 << false << 4 << "1 | | |";
    QTest::newRow("20 lines") << positions(10) << 2 << false << 18 << "1 2 3 4 5 6 7 8 | 2 3 4 5 6 7 8 | 2";
    QTest::newRow("20 lines, clear") << positions(10) << 2 << true << 10 << "1 2 3 4 5 6 7 8 C 2";
    QTest::newRow("20 lines, speed 4") << positions(10) << 4 << false << 8 << "2 4 6 | 4 6 | 4";
    QTest::newRow("20 lines, speed 0") << positions(10) << 0 << false << 3 << "0 0 0";
    QTest::newRow("2 lines, speed 0") << positions(1) << 0 << false << 2 << "0 0";
    // A lone line has no Y to go with it, so even speed 0 ends the pass here, while two lines are
    // drawn.
    QTest::newRow("1 line, speed 0") << QByteArray("5\r\n") << 0 << false << 2 << "| |";
    QTest::newRow("21 lines, odd count") << positions(10) + "9" << 2 << false << 10 << "1 2 3 4 5 6 7 8 | 2";
    // Memo1 first: every X comes from a Y line and every Y from the next X.
    QTest::newRow("Memo1 then positions") << QByteArray("Memo1\r\n") + positions(4) << 2 << false << 3
                                          << "100,1 101,2 |";
}

void TestPlayback::passes()
{
    QFETCH(QByteArray, text);
    QFETCH(int, speed);
    QFETCH(bool, clear);
    QFETCH(int, ticks);
    QFETCH(QString, script);
    Player p;
    p.list.SetText(text);
    p.speed = speed;
    p.clear = clear;
    startPlayback(p.playIndex);
    QCOMPARE(p.run(ticks), script);
    QCOMPARE(p.failures, 0);
    // Every dot is drawn in the playback colour, set just before it.
    QCOMPARE(p.surface.fills.size(), p.surface.radii.size());
}

void TestPlayback::speedDroppedToZeroMidPass_data()
{
    QTest::addColumn<int>("ticksAtTwo");
    QTest::addColumn<int>("positionsThen");
    QTest::addColumn<QString>("script");
    QTest::newRow("inside the list") << 3 << 10 << "1 2 3 3 3";
    // Five ticks at speed 2 put the index at 10, and the new list has 6 lines. The first tick at
    // speed 0 therefore ends the pass and leaves the index at 0, and the next draws position 0.
    QTest::newRow("after a pass end") << 9 << 10 << "1 2 3 4 5 6 7 8 | 1 1";
    // A shorter list loaded meanwhile leaves the index beyond n - 2.
    QTest::newRow("beyond a shorter list") << 5 << 3 << "1 2 3 4 5 | 0";
}

void TestPlayback::speedDroppedToZeroMidPass()
{
    QFETCH(int, ticksAtTwo);
    QFETCH(int, positionsThen);
    QFETCH(QString, script);
    Player p;
    p.list = positionsList(10);
    p.run(ticksAtTwo);
    p.list = positionsList(positionsThen);
    p.speed = 0;
    QCOMPARE(p.run(2), script);
}

void TestPlayback::settingsReadEveryTick()
{
    Player p;
    p.list = positionsList(10);
    p.run(2);
    p.colour = TColor::fromRgb(0x123456);
    // A negative size must reach the surface as it is, neither clamped nor made positive.
    p.dotSize = -4;
    p.run(1);
    p.list = positionsList(40); // a load during playback keeps the index
    p.run(1);
    QCOMPARE(p.surface.script.join(QLatin1Char(' ')), QStringLiteral("1 2 3 4"));
    QCOMPARE(p.surface.fills, (QList<TColor>{clBlue, clBlue, TColor::fromRgb(0x123456), TColor::fromRgb(0x123456)}));
    QCOMPARE(p.surface.radii, (QList<int>{7, 7, -4, -4}));
}

void TestPlayback::badLineReportedOncePerPass()
{
    Player p;
    for (int k = 0; k < 8; ++k) {
        // Position 2 gets a Y that is no number. The index has already moved on when the tick
        // throws, so the next one draws position 3 and the error returns only in the next pass.
        p.list.Add(intToStr(k));
        p.list.Add(k == 2 ? QByteArray("oops") : intToStr(k + 100));
    }
    // 16 lines: a pass draws indices 2..12, later ones 4..12.
    QCOMPARE(p.run(14), QStringLiteral("1 E 3 4 5 6 | E 3 4 5 6 | E"));
    QCOMPARE(p.failures, 3);
    // The failed tick had already set the colour.
    QCOMPARE(p.surface.fills.size(), p.surface.radii.size() + 3);
}

void TestPlayback::lastLineNeverRead()
{
    Player p;
    p.list = positionsList(5);
    // This makes 11 lines. The text is no number, so reading it would show up as a failure.
    p.list.Add("never");
    QCOMPARE(p.run(5), QStringLiteral("1 2 3 | 2"));
    QCOMPARE(p.failures, 0);
}

void TestPlayback::hugeSpeedWraps()
{
    // Wrapping must not be undefined behaviour; the sanitizer build checks.
    Player p;
    p.list = positionsList(10);
    p.speed = INT_MAX - 1;
    p.playIndex = INT_MAX - 1;
    // 2147483646 added to itself wraps to -4, which ends the pass and puts the index back at the
    // speed. Each of the three ticks thus leaves the same value behind.
    p.run(3);
    QCOMPARE(p.playIndex, INT_MAX - 1);
}

void TestPlayback::wrappedIndexEndsPass_data()
{
    QTest::addColumn<int>("speed");
    QTest::newRow("2147483647") << INT_MAX;
    QTest::newRow("1073741824") << 1073741824;
}

void TestPlayback::wrappedIndexEndsPass()
{
    // A huge speed set during playback: the index wraps below zero, which
    // must end the pass instead of failing on every tick from then on.
    QFETCH(int, speed);
    Player p;
    p.list = positionsList(10);
    // Three ticks leave the index at 6. With a speed of 2147483647 the next sum wraps to
    // -2147483643.
    p.run(3);
    p.speed = speed;
    QCOMPARE(p.run(4), QStringLiteral("1 2 3 | | | |"));
    QCOMPARE(p.failures, 0);
    p.speed = 2; // and the next pass plays as usual
    // The index still holds the huge speed from the last pass end, so one more pass end comes
    // first. It sets the index to 2, and the dots go on from position 2.
    QCOMPARE(p.run(3), QStringLiteral("1 2 3 | | | | | 2 3"));
}

// With both lines bad the message must name X. In the second half X is good, so the message has to
// change to the one for Y.
void TestPlayback::xLineConvertedFirst()
{
    Player p;
    p.list.SetText("0\r\n0\r\nbadX\r\nbadY\r\n3\r\n3\r\n");
    QString message;
    try {
        playbackTick(p.playIndex, TickInput{p.list, 2, 7, clBlue, false}, p.surface);
    } catch (const ConvertError &e) {
        message = e.message();
    }
    QCOMPARE(message, QStringLiteral("'badX' is not a valid integer value"));
    p.list.SetText("0\r\n0\r\n5\r\nbadY\r\n3\r\n3\r\n");
    p.playIndex = 0;
    try {
        playbackTick(p.playIndex, TickInput{p.list, 2, 7, clBlue, false}, p.surface);
    } catch (const ConvertError &e) {
        message = e.message();
    }
    QCOMPARE(message, QStringLiteral("'badY' is not a valid integer value"));
    QVERIFY(p.surface.radii.isEmpty()); // neither tick drew
}

void TestPlayback::dotBoxWraps()
{
    // INT_MAX + 2 wraps to INT_MIN + 1, and INT_MIN - 2 to INT_MAX - 1.
    const DotBox box = dotBox(INT_MAX, INT_MIN, 2);
    QCOMPARE(box.left, INT_MAX - 2);
    QCOMPARE(box.right, INT_MIN + 1);
    QCOMPARE(box.top, INT_MAX - 1);
    QCOMPARE(box.bottom, INT_MIN + 2);
    // A negative radius swaps the sides: 10 - (-4) = 14 on the left and 10 + (-4) = 6 on the
    // right.
    const DotBox inverted = dotBox(10, 20, -4);
    QCOMPARE(inverted.left, 14);
    QCOMPARE(inverted.right, 6);
}

QTEST_GUILESS_MAIN(TestPlayback)
#include "tst_playback.moc"
