// The real program in a real X server, used as a person would use it.
#include "X11Session.h"

#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

constexpr QRgb White = 0xFFFFFF, Black = 0x000000, Blue = 0x0000FF;
constexpr int ToolBarHeight = 29;

// Centres of the toolbar's controls.
const QPoint Record(52, 13), Append(142, 13), Play(247, 13), ClearBox(324, 13), Save(458, 13), Load(557, 13),
    Speed(721, 13), Size(796, 13), Exit(871, 13);

QRgb at(const QImage &image, int x, int y)
{
    return image.pixel(x, y) & 0xFFFFFF;
}

QByteArray recordingOf(const QList<QPoint> &points, const QByteArray &breakBytes = "\r\n")
{
    QByteArray text;
    for (const QPoint &p : points)
        text += QByteArray::number(p.x()) + breakBytes + QByteArray::number(p.y()) + breakBytes;
    return text;
}

// Positions along one row, 60 pixels apart, so that dots never touch.
QList<QPoint> row(int count)
{
    QList<QPoint> points;
    for (int k = 0; k < count; ++k)
        points << QPoint(100 + 60 * k, 200);
    return points;
}

// True when every pixel in `area` repeats its neighbour wherever both
// come from one logical pixel enlarged `scale` times: nothing drawn finer.
// Whether process `pid` reads the FIFO `path`: has it open, or waits in
// its open() for a writer, which already counts as a reader.
bool readsFifo(qint64 pid, const QString &path)
{
    QFile wchan(QStringLiteral("/proc/%1/wchan").arg(pid));
    if (wchan.open(QIODevice::ReadOnly) && wchan.readAll() == "wait_for_partner")
        return true;
    QDirIterator fds(QStringLiteral("/proc/%1/fd").arg(pid), QDir::System | QDir::Files);
    while (fds.hasNext())
        if (QFile::symLinkTarget(fds.next()) == path)
            return true;
    return false;
}

bool enlargedBy(const QImage &screen, const QRect &area, qreal scale)
{
    auto logical = [scale](int device) { return int(device / scale); };
    for (int y = area.top(); y < area.bottom(); ++y)
        for (int x = area.left(); x < area.right(); ++x) {
            if (logical(x) == logical(x + 1) && at(screen, x, y) != at(screen, x + 1, y))
                return false;
            if (logical(y) == logical(y + 1) && at(screen, x, y) != at(screen, x, y + 1))
                return false;
        }
    return true;
}

} // namespace

class TestEndToEnd : public QObject
{
    Q_OBJECT

private:
    X11Session x11;
    QProcess app;
    QPoint m_lastClick;
    qreal m_scale = 1; // device pixels per logical pixel of the program
    QTemporaryDir dir;
    QRgb face = 0;
    bool m_layoutChanged = false; // the keyboard's, from the server's own

    QString file(const char *name) const { return dir.filePath(QLatin1String(name)); }

    void writeFile(const QString &path, const QByteArray &bytes)
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    // Clicks at a position in the program's logical pixels.
    void click(QPoint p)
    {
        m_lastClick = p;
        const QPoint device = (QPointF(p) * m_scale).toPoint();
        x11.xdotool({QStringLiteral("mousemove"), QString::number(device.x()), QString::number(device.y()),
                     QStringLiteral("click"), QStringLiteral("1")});
    }

    void key(const QString &name) const { x11.xdotool({QStringLiteral("key"), name}); }

    // One stroke in one go, so the program sees motion as fast as it comes.
    void drag(const QList<QPoint> &points) const
    {
        QStringList args{QStringLiteral("mousemove"), QString::number(points.first().x()),
                         QString::number(points.first().y()), QStringLiteral("mousedown"), QStringLiteral("1")};
        for (const QPoint &p : points.mid(1))
            args << QStringLiteral("mousemove") << QString::number(p.x()) << QString::number(p.y());
        args << QStringLiteral("mouseup") << QStringLiteral("1");
        x11.xdotool(args);
    }

    bool waitForFocus(const QString &name, int ms = 30000) const
    {
        QElapsedTimer t;
        t.start();
        bool nudged = false;
        while (t.elapsed() < ms) {
            if (x11.focusedWindowName() == name)
                return true;
            // With no window manager, X drops a focus request that carries
            // an older time than the last change of focus; stand in for the
            // manager a desktop would have and give the shown window focus.
            if (!nudged && t.elapsed() > 2000) {
                x11.xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                             QStringLiteral("^%1$").arg(name), QStringLiteral("windowfocus")});
                nudged = true;
            }
            QTest::qWait(50);
        }
        return false;
    }

    // Types into the focused dialog and confirms it with Enter; a second
    // Enter if a completion list took the first.
    // The button that asked for a dialog is pressed again, as a person
    // would, if its click came while the last dialog was still closing:
    // Qt drops input to a window that a modal dialog still blocks.
    void ensureShown(const QString &dialogName)
    {
        const QString shown = QStringLiteral("^%1$").arg(dialogName);
        for (int attempt = 0; attempt < 3 && waitForWindow(shown, {}, 5000).isEmpty(); ++attempt)
            click(m_lastClick);
    }

    void answer(const QString &dialogName, const QString &text)
    {
        ensureShown(dialogName);
        QVERIFY2(waitForFocus(dialogName),
                 qPrintable(QStringLiteral("%1: %2 shown, focus on '%3'")
                                .arg(dialogName)
                                .arg(x11.windowsNamed(QStringLiteral("^%1$").arg(dialogName)))
                                .arg(x11.focusedWindowName())));
        x11.xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("5"), text});
        // A completion list may take the first Return. Another is sent only
        // while the dialog still has the keyboard well after the last one:
        // a stray Return would press the main window's focused button.
        const QString pattern = QStringLiteral("^%1$").arg(dialogName);
        for (int attempt = 0; attempt < 3; ++attempt) {
            key(QStringLiteral("Return"));
            QElapsedTimer t;
            t.start();
            while (x11.windowsNamed(pattern) > 0 && t.elapsed() < 5000)
                QTest::qWait(50);
            if (x11.windowsNamed(pattern) == 0 || x11.focusedWindowName() != dialogName)
                break;
        }
        QTRY_COMPARE_WITH_TIMEOUT(x11.windowsNamed(pattern), 0, 30000);
    }

    // The window id of the visible window whose name matches, or empty.
    QByteArray windowId(const QString &pattern) const
    {
        return x11.run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                    QStringLiteral("--name"), pattern})
            .trimmed();
    }

    QByteArray waitForWindow(const QString &pattern, const QByteArray &notThis = {}, int ms = 30000) const
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            const QByteArray id = windowId(pattern);
            if (!id.isEmpty() && !id.contains('\n') && id != notThis)
                return id;
            QTest::qWait(50);
        }
        return {};
    }

    void startProgram(const QString &scaleFactor = {}, const QProcessEnvironment &extra = {})
    {
        QProcessEnvironment env = x11.environment();
        env.insert(extra);
        if (!scaleFactor.isEmpty())
            env.insert(QStringLiteral("QT_SCALE_FACTOR"), scaleFactor);
        m_scale = scaleFactor.isEmpty() ? 1 : scaleFactor.toDouble();
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::ForwardedChannels);
        app.start(QStringLiteral(PROJECT1_PATH), {});
        QVERIFY(app.waitForStarted());
        QVERIFY2(!app.waitForFinished(300), "the program ended at start");
        // Painted once the surface shows the background instead of the root's black.
        QTRY_VERIFY_WITH_TIMEOUT(at(x11.screenshot(), 1200, 600) != Black, 30000);
        QVERIFY(waitForFocus(QStringLiteral("Рисуем")));
        face = at(x11.screenshot(), 1200, 600);
    }

    // Starts the program and loads a recording through the Open dialog.
    void startWithRecording(const char *name, const QByteArray &bytes)
    {
        const QString path = file(name);
        writeFile(path, bytes);
        startProgram();
        click(Load);
        answer(QStringLiteral("Open"), path);
    }

    // Waits until the window has done what it was asked before: the Open
    // dialog it shows next only opens once the last handler returned.
    void waitUntilIdle()
    {
        click(Load);
        ensureShown(QStringLiteral("Open"));
        QVERIFY(waitForFocus(QStringLiteral("Open")));
        key(QStringLiteral("Escape"));
        QTRY_COMPARE_WITH_TIMEOUT(x11.windowsNamed(QStringLiteral("^Open$")), 0, 30000);
    }

    void exitByButton()
    {
        click(Exit);
        QVERIFY(app.waitForFinished(30000));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(x11.start(), "cannot start Xvfb");
    }
    void cleanup()
    {
        if (app.state() != QProcess::NotRunning) {
            app.kill();
            app.waitForFinished();
        }
        if (m_layoutChanged) {
            x11.run(QStringLiteral("setxkbmap"), {QStringLiteral("us")});
            m_layoutChanged = false;
        }
    }

    void startUpAndExit();
    void endedByASignalLeavesNothing_data();
    void endedByASignalLeavesNothing();
    void dragRecordsAndSaves();
    void loadPlayKeyAndExit_data();
    void loadPlayKeyAndExit();
    void sizeAndSpeedChangeDrawing();
    void clearAtEveryPassEnd();
    void badLineReportedOncePerPass();
    void trappedByErrorsNoMore_data();
    void trappedByErrorsNoMore();
    void filesKeepWhatTheyAre_data();
    void filesKeepWhatTheyAre();
    void loadOfFifoAnswersAtOnce();
    void saveToFifoWithoutReaderAnswersAtOnce();
    void scaledScreen_data();
    void scaledScreen();
};

void TestEndToEnd::startUpAndExit()
{
    startProgram();
    const QImage screen = x11.screenshot();
    QCOMPARE(screen.size(), QSize(X11Session::Width, X11Session::Height));
    // Borderless over the whole work area (no panels in this server).
    const QByteArray geometry = x11.run(QStringLiteral("xdotool"),
                                        {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                         QStringLiteral("^Рисуем$"), QStringLiteral("getwindowgeometry")});
    QVERIFY2(geometry.contains("Position: 0,0"), geometry.constData());
    QVERIFY2(geometry.contains("Geometry: 1280x800"), geometry.constData());
    // The toolbar's controls drew something of their own; the rest is background.
    int marks = 0;
    for (int x = 0; x < 909; ++x)
        marks += at(screen, x, 13) != face;
    QVERIFY(marks > 200);
    QCOMPARE(at(screen, 1100, 13), face);
    QCOMPARE(at(screen, 640, 400), face);
    // The icon follows the first frame, in every size.
    const QString id = QString::fromLatin1(windowId(QStringLiteral("^Рисуем$")));
    const auto icon = [&] {
        return x11.run(QStringLiteral("xprop"), {QStringLiteral("-id"), id, QStringLiteral("_NET_WM_ICON")});
    };
    QTRY_VERIFY_WITH_TIMEOUT(icon().contains("Icon (64 x 64)"), 30000);
    for (const char *size : {"Icon (16 x 16)", "Icon (32 x 32)", "Icon (48 x 48)"})
        QVERIFY2(icon().contains(size), size);
    exitByButton();
}

void TestEndToEnd::endedByASignalLeavesNothing_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGKILL") << int(SIGKILL);
}

// A run ended from outside (a session that logs out, a kill) leaves no
// folder or file of its own in the temporary folder, dialogs opened or not.
void TestEndToEnd::endedByASignalLeavesNothing()
{
    QFETCH(int, signal);
    // As in a desktop session, which has a runtime folder (else Qt makes
    // one in the temporary folder).
    QTemporaryDir temporary, runtime;
    QProcessEnvironment session;
    session.insert(QStringLiteral("TMPDIR"), temporary.path());
    session.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    startProgram({}, session);
    waitUntilIdle();
    ::kill(pid_t(app.processId()), signal);
    QVERIFY(app.waitForFinished(30000));
    QCOMPARE(QDir(temporary.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
             QStringList());
}

void TestEndToEnd::dragRecordsAndSaves()
{
    startProgram();
    click(Record);
    QList<QPoint> stroke;
    for (int k = 0; k <= 40; ++k)
        stroke << QPoint(300 + 5 * k, 300 + 2 * k);
    drag(stroke);
    click(Record); // Stop
    const QPoint end = stroke.last();
    const QImage screen = x11.screenWhen([&](const QImage &s) { return at(s, end.x() + 6, end.y()) == Black; });
    QCOMPARE(at(screen, 1200, 600), White); // the first dot made the white image
    // A dot's top edge where the pointer went, nothing just above it.
    for (const QPoint &p : stroke.mid(1)) {
        QCOMPARE(at(screen, p.x(), p.y() - 7), Black);
        QCOMPARE(at(screen, p.x(), p.y() - 8), White);
    }
    const QPoint last = stroke.last();
    QCOMPARE(at(screen, last.x() - 7, last.y()), Black);
    QCOMPARE(at(screen, last.x() + 6, last.y()), Black);
    QCOMPARE(at(screen, last.x() + 7, last.y()), White);
    QCOMPARE(at(screen, last.x(), last.y()), White);

    click(Save);
    const QString path = file("stroke.txt");
    answer(QStringLiteral("Save As"), path);
    waitUntilIdle();
    QFile saved(path);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    // Every position the pointer went, relative to the surface below the toolbar.
    QList<QPoint> expected = stroke.mid(1);
    for (QPoint &p : expected)
        p.ry() -= ToolBarHeight;
    QCOMPARE(saved.readAll(), recordingOf(expected));
    exitByButton();
}

void TestEndToEnd::loadPlayKeyAndExit_data()
{
    // Keys as xdotool names them, on a keyboard layout; those that type a
    // character show the toolbar again.
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("layout");
    QTest::addColumn<bool>("shows");
    QTest::newRow("a") << "a" << "us" << true;
    QTest::newRow("Ctrl+A") << "ctrl+a" << "us" << true;
    QTest::newRow("AltGr+Q, German layout") << "ISO_Level3_Shift+q" << "de" << true;
    QTest::newRow("Alt+A") << "alt+a" << "us" << false;
    QTest::newRow("Ctrl+1") << "ctrl+1" << "us" << false;
    QTest::newRow("Super+A") << "super+a" << "us" << false;
}

void TestEndToEnd::loadPlayKeyAndExit()
{
    QFETCH(QString, keys);
    QFETCH(QString, layout);
    QFETCH(bool, shows);
    if (layout != QLatin1String("us")) {
        x11.run(QStringLiteral("setxkbmap"), {layout});
        m_layoutChanged = true;
    }
    startWithRecording("row.txt", recordingOf(row(12), "\n"));
    click(Play);
    const QList<QPoint> points = row(12);
    QImage screen = x11.screenWhen([&](const QImage &s) { return at(s, points[10].x(), points[10].y()) == Blue; });
    QCOMPARE(at(screen, 1000, 13), White); // toolbar hidden, white image over all of it
    for (int k = 0; k < points.size(); ++k) {
        const bool drawn = k >= 1 && k <= 10;
        QCOMPARE(at(screen, points[k].x(), points[k].y()), drawn ? Blue : White);
    }
    key(keys);
    if (!shows) {
        // A click where Exit would be, had the key shown the toolbar, then
        // a key that shows it: the program takes them in that order, so
        // once the toolbar is back, the click landed on the surface.
        click(Exit);
        key(QStringLiteral("a"));
    }
    screen = x11.screenWhen(
        [&](const QImage &s) { return at(s, 1000, 13) == face || app.state() == QProcess::NotRunning; });
    QVERIFY2(app.state() == QProcess::Running, "the key showed the toolbar");
    QCOMPARE(at(screen, 1000, 13), face);
    exitByButton(); // during playback
}

void TestEndToEnd::sizeAndSpeedChangeDrawing()
{
    startWithRecording("row-size.txt", recordingOf(row(12)));
    click(Size);
    answer(QStringLiteral("Размер"), QStringLiteral("3"));
    click(Speed);
    answer(QStringLiteral("Введите число"), QStringLiteral("4"));
    click(Play);
    const QList<QPoint> points = row(12);
    const QImage screen = x11.screenWhen([&](const QImage &s) { return at(s, points[8].x(), points[8].y()) == Blue; });
    // Speed 4 draws every other position: 2, 4, 6 and 8.
    for (int k = 0; k < points.size(); ++k) {
        const bool drawn = k % 2 == 0 && k >= 2 && k <= 8;
        QCOMPARE(at(screen, points[k].x(), points[k].y()), drawn ? Blue : White);
    }
    // Size 3: six pixels across.
    QCOMPARE(at(screen, points[2].x() - 3, 200), Black);
    QCOMPARE(at(screen, points[2].x() + 2, 200), Black);
    QCOMPARE(at(screen, points[2].x() - 4, 200), White);
    QCOMPARE(at(screen, points[2].x() + 3, 200), White);
}

void TestEndToEnd::clearAtEveryPassEnd()
{
    startWithRecording("short.txt", recordingOf(row(3)));
    click(ClearBox);
    click(Play);
    const QImage screen = x11.screenWhen([&](const QImage &s) { return at(s, 0, 0) == Black && at(s, 640, 400) == face; });
    for (QPoint corner : {QPoint(0, 0), QPoint(1279, 0), QPoint(0, 799), QPoint(1279, 799), QPoint(640, 0)})
        QCOMPARE(at(screen, corner.x(), corner.y()), Black);
    for (QPoint inside : {QPoint(1, 1), QPoint(640, 400), QPoint(160, 200), QPoint(1278, 798)})
        QCOMPARE(at(screen, inside.x(), inside.y()), face);
}

void TestEndToEnd::badLineReportedOncePerPass()
{
    // Position 2's Y line; every pass after the first starts there.
    QList<QByteArray> lines = recordingOf(row(6)).split('\n');
    lines[5] = "bad\r";
    startWithRecording("bad.txt", lines.join('\n'));
    click(Play);
    const QString box = QStringLiteral("^Project1$");
    const QByteArray first = waitForWindow(box);
    QVERIFY(!first.isEmpty());
    QVERIFY(waitForFocus(QStringLiteral("Project1")));
    // The animation goes on beneath the box: the dots of the other positions.
    const QList<QPoint> points = row(6);
    QImage screen = x11.screenWhen([&](const QImage &s) { return at(s, points[4].x(), points[4].y()) == Blue; });
    QCOMPARE(at(screen, points[1].x(), points[1].y()), Blue);
    QCOMPARE(at(screen, points[3].x(), points[3].y()), Blue);
    QCOMPARE(at(screen, points[2].x(), points[2].y()), White);
    QCOMPARE(x11.windowsNamed(box), 1); // one box at a time
    key(QStringLiteral("Return"));
    // A later pass reports the line again, in a new box.
    const QByteArray second = waitForWindow(box, first);
    QVERIFY(!second.isEmpty());
    QVERIFY(second != first);
}

void TestEndToEnd::trappedByErrorsNoMore_data()
{
    QTest::addColumn<QString>("trap");
    QTest::newRow("bad line, two ticks a pass") << "short";
    QTest::newRow("speed 1073741824") << "speed";
}

void TestEndToEnd::trappedByErrorsNoMore()
{
    // Ways a playback could once fail on every tick, so that the next box
    // opened as soon as the last one closed and no control could be
    // reached. Now the user gets to Append and draws.
    QFETCH(QString, trap);
    const QString box = QStringLiteral("^Project1$");
    if (trap == QLatin1String("short")) {
        QList<QByteArray> lines = recordingOf(row(4)).split('\n');
        lines[4] = "bad\r"; // the X line drawn in every pass
        startWithRecording("trap.txt", lines.join('\n'));
        click(Play);
        QVERIFY(!waitForWindow(box).isEmpty());
        QVERIFY(waitForFocus(QStringLiteral("Project1")));
        // Close the box, show the toolbar with a key, press Append: at a
        // person's pace, well within the quiet time after a box.
        x11.xdotool({QStringLiteral("key"), QStringLiteral("Return"), QStringLiteral("sleep"), QStringLiteral("0.3"),
                     QStringLiteral("key"), QStringLiteral("a"), QStringLiteral("sleep"), QStringLiteral("0.3"),
                     QStringLiteral("mousemove"), QString::number(Append.x()), QString::number(Append.y()),
                     QStringLiteral("click"), QStringLiteral("1")});
    } else {
        startWithRecording("trap.txt", recordingOf(row(10)));
        click(ClearBox);
        click(Play);
        key(QStringLiteral("a"));
        QVERIFY(!x11.screenWhen([&](const QImage &s) { return at(s, 1000, 13) == face; }).isNull());
        click(Speed);
        answer(QStringLiteral("Введите число"), QStringLiteral("1073741824"));
        // From now on every tick ends a pass and clears.
        x11.screenWhen([&](const QImage &s) { return at(s, 700, 200) == face && at(s, 0, ToolBarHeight) == Black; });
        QCOMPARE(x11.windowsNamed(box), 0);
        click(Append);
    }
    // Recording is on: a drag draws where it goes.
    drag({QPoint(600, 500), QPoint(610, 500), QPoint(620, 500)});
    const QImage screen = x11.screenWhen([&](const QImage &s) { return at(s, 620, 500 - 7) == Black; });
    QCOMPARE(at(screen, 620, 500 - 7), Black);
    QCOMPARE(x11.windowsNamed(box), 0);
    exitByButton();
}

void TestEndToEnd::filesKeepWhatTheyAre_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("second hard link") << "link";
    QTest::newRow("FIFO with a reader") << "fifo";
    QTest::newRow("device node") << "device";
}

void TestEndToEnd::filesKeepWhatTheyAre()
{
    // Save into files that a replacement would turn into something else.
    QFETCH(QString, kind);
    const QString path = file(qPrintable(QStringLiteral("target-%1").arg(kind)));
    const QByteArray name = QFile::encodeName(path);
    const QString other = file(qPrintable(QStringLiteral("other-%1").arg(kind)));
    QProcess reader;
    if (kind == QLatin1String("link")) {
        writeFile(other, "old");
        QCOMPARE(::link(QFile::encodeName(other).constData(), name.constData()), 0);
    } else if (kind == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(name.constData(), 0600), 0);
        reader.setStandardOutputFile(other);
        reader.start(QStringLiteral("cat"), {path});
        QVERIFY(reader.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(readsFifo(reader.processId(), path), 30000); // the reader is there
    } else {
        if (::geteuid() != 0)
            QSKIP("making a device node needs root");
        QCOMPARE(::mknod(name.constData(), S_IFCHR | 0666, makedev(1, 3)), 0); // as /dev/null
    }
    struct stat before;
    QCOMPARE(::stat(name.constData(), &before), 0);
    startWithRecording(qPrintable(QStringLiteral("rec-%1.txt").arg(kind)), recordingOf(row(2)));
    click(Save);
    answer(QStringLiteral("Save As"), path);
    waitUntilIdle();
    if (kind == QLatin1String("fifo"))
        QTRY_COMPARE_WITH_TIMEOUT(reader.state(), QProcess::NotRunning, 30000); // done, or done already
    struct stat after;
    QCOMPARE(::stat(name.constData(), &after), 0);
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_mode & S_IFMT, before.st_mode & S_IFMT);
    if (kind != QLatin1String("device")) {
        QFile f(other);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), recordingOf(row(2)));
    }
    QCOMPARE(x11.windowsNamed(QStringLiteral("^Project1$")), 0);
    exitByButton();
}

void TestEndToEnd::saveToFifoWithoutReaderAnswersAtOnce()
{
    const QString path = file("unread");
    QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    startWithRecording("rec-unread.txt", recordingOf(row(2)));
    click(Save);
    answer(QStringLiteral("Save As"), path);
    QVERIFY(!waitForWindow(QStringLiteral("^Project1$")).isEmpty()); // "Cannot create file ..."
    QVERIFY(waitForFocus(QStringLiteral("Project1")));
    key(QStringLiteral("Return"));
    QTRY_COMPARE_WITH_TIMEOUT(x11.windowsNamed(QStringLiteral("^Project1$")), 0, 30000);
    exitByButton(); // the window answers: it never waited for a reader
}

void TestEndToEnd::loadOfFifoAnswersAtOnce()
{
    const QString path = file("pipe");
    QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    startProgram();
    click(Load);
    answer(QStringLiteral("Open"), path);
    QVERIFY(!waitForWindow(QStringLiteral("^Project1$")).isEmpty());
    QVERIFY(waitForFocus(QStringLiteral("Project1")));
    key(QStringLiteral("Return"));
    QTRY_COMPARE_WITH_TIMEOUT(x11.windowsNamed(QStringLiteral("^Project1$")), 0, 30000);
    exitByButton(); // the window answers: it never waited for a writer
}

void TestEndToEnd::scaledScreen_data()
{
    QTest::addColumn<QString>("factor");
    QTest::newRow("x2") << "2";
    QTest::newRow("x1.5") << "1.5";
}

// On a scaled screen the program works in logical pixels: a drag records
// the positions it would record unscaled, and the toolbar is drawn at the
// screen's own resolution, not enlarged.
void TestEndToEnd::scaledScreen()
{
    QFETCH(QString, factor);
    startProgram(factor);
    const QImage screen = x11.screenshot();
    // The part of the toolbar on the screen: a scaled one runs past its edge.
    const QRect toolBar = QRect(0, 0, int(909 * m_scale), int(ToolBarHeight * m_scale)).intersected(screen.rect());
    QVERIFY2(!enlargedBy(screen, toolBar, m_scale), "the toolbar is an enlarged picture");

    click(Record);
    QList<QPoint> stroke; // logical positions that are whole device pixels
    for (int k = 0; k <= 20; ++k)
        stroke << QPoint(200 + 4 * k, 200 + 2 * k);
    QList<QPoint> device;
    for (const QPoint &p : stroke)
        device << (QPointF(p) * m_scale).toPoint();
    drag(device);
    click(Record); // Stop
    click(Save);
    const QString path = file("scaled.txt");
    answer(QStringLiteral("Save As"), path);
    waitUntilIdle();
    QFile saved(path);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QList<QPoint> expected = stroke.mid(1);
    for (QPoint &p : expected)
        p.ry() -= ToolBarHeight;
    QCOMPARE(saved.readAll(), recordingOf(expected));
    // Exit lies beyond a scaled screen's edge; the program is still there.
    QCOMPARE(app.state(), QProcess::Running);
}

QTEST_GUILESS_MAIN(TestEndToEnd)
#include "tst_e2e.moc"
