// The real program on the desktops people use: a Wayland compositor
// (natively and through XWayland) and an X11 window manager. Each must
// leave the window over the work area: everything but the panels.
#include "X11Session.h"

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>

namespace {

constexpr QRgb Background = 0x00FF00, Panel = 0x0000FF;
constexpr int OutputWidth = 1024, OutputHeight = 700;
constexpr int OpenboxTopMargin = 40;

QRgb at(const QImage &image, int x, int y)
{
    return image.pixel(x, y) & 0xFFFFFF;
}

// Where the desktop's own background still shows, or (-1, -1).
QPoint backgroundShowing(const QImage &screen, QRect area, QRgb background)
{
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (at(screen, x, y) == background)
                return {x, y};
    return {-1, -1};
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// The numbers in `text` after `label`, as in xdotool's "Geometry: 281x94"
// or xprop's "_NET_FRAME_EXTENTS(CARDINAL) = 1, 1, 20, 5".
QList<int> numbersAfter(const QByteArray &text, const char *label)
{
    QList<int> numbers;
    const qsizetype at = text.indexOf(label);
    if (at < 0)
        return numbers;
    const QString rest = QString::fromUtf8(text.mid(at + qsizetype(std::strlen(label))).split('\n').first());
    for (const QRegularExpressionMatch &m : QRegularExpression(QStringLiteral("\\d+")).globalMatch(rest))
        numbers << m.captured().toInt();
    return numbers;
}

// How wide a title is in the title font the platform reports, bold as
// window managers draw titles.
int titleWidth(const QString &title)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::TitleFont);
    font.setBold(true);
    return QFontMetrics(font).horizontalAdvance(title);
}

} // namespace

class TestDesktops : public QObject
{
    Q_OBJECT

private:
    X11Session x11;
    QProcess desktop;
    QProcess app;
    QTemporaryDir dir;

    void startProgram(const QProcessEnvironment &env)
    {
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::ForwardedChannels);
        app.start(QStringLiteral(PROJECT1_PATH), {});
        QVERIFY(app.waitForStarted());
        QVERIFY2(!app.waitForFinished(300), "the program ended at start");
    }

    // Weston in the X server, with a green background and a blue panel
    // along the top, so that whatever the window leaves uncovered shows.
    // Returns the XWayland display it serves.
    QString startWeston(QProcessEnvironment &env)
    {
        const QString runtime = dir.filePath(QStringLiteral("runtime"));
        if (!QDir().mkpath(runtime) || !QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                                         QFileDevice::ExeOwner))
            return {};
        const QString config = dir.filePath(QStringLiteral("weston.ini")), log = dir.filePath(QStringLiteral("weston.log"));
        writeFile(config, "[core]\nxwayland=true\nidle-time=0\n"
                          "[shell]\nbackground-color=0xff00ff00\npanel-color=0xff0000ff\npanel-position=top\n"
                          "locking=false\nanimation=none\nstartup-animation=none\n");
        env = x11.environment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        desktop.setProcessEnvironment(env);
        desktop.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        desktop.setStandardOutputFile(QProcess::nullDevice());
        desktop.start(QStringLiteral("weston"),
                      {QStringLiteral("--backend=x11-backend.so"), QStringLiteral("--use-pixman"),
                       QStringLiteral("--config=") + config, QStringLiteral("--socket=risuem-test"),
                       QStringLiteral("--width=%1").arg(OutputWidth), QStringLiteral("--height=%1").arg(OutputHeight),
                       QStringLiteral("--log=") + log});
        if (!desktop.waitForStarted())
            return {};
        // Weston names the XWayland display in its log once it listens there.
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 30000 && desktop.state() == QProcess::Running) {
            QFile f(log);
            if (f.open(QIODevice::ReadOnly)) {
                const QByteArray text = f.readAll();
                const qsizetype at = text.indexOf("xserver listening on display ");
                const qsizetype end = at < 0 ? -1 : text.indexOf('\n', at);
                if (end > at && QFile::exists(runtime + QStringLiteral("/risuem-test")))
                    return QString::fromLatin1(text.mid(at + 29, end - at - 29)).trimmed();
            }
            QTest::qWait(50);
        }
        return {};
    }

    // Openbox with a margin along the top, once it has put its work area
    // on the root window.
    void startOpenbox()
    {
        const QString config = dir.filePath(QStringLiteral("rc.xml"));
        writeFile(config, QByteArrayLiteral("<?xml version=\"1.0\"?>\n<openbox_config xmlns=\"http://openbox.org/3.4/rc\">"
                                            "<margins><top>") +
                              QByteArray::number(OpenboxTopMargin) +
                              "</top><bottom>0</bottom><left>0</left><right>0</right></margins></openbox_config>\n");
        desktop.setProcessEnvironment(x11.environment());
        desktop.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        desktop.start(QStringLiteral("openbox"), {QStringLiteral("--config-file"), config});
        QVERIFY(desktop.waitForStarted());
        const QByteArray workArea = QByteArrayLiteral("0, ") + QByteArray::number(OpenboxTopMargin) + ", ";
        QByteArray root;
        QElapsedTimer up;
        up.start();
        while (!root.contains(workArea) && up.elapsed() < 60000 && desktop.state() == QProcess::Running) {
            QTest::qWait(50);
            root = x11.run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_WORKAREA")});
        }
        QVERIFY2(root.contains(workArea), qPrintable(QStringLiteral("openbox %1 after %2 ms; the root says: %3")
                                                         .arg(desktop.state() == QProcess::Running ? QStringLiteral("running")
                                                                                                   : QStringLiteral("ended"))
                                                         .arg(up.elapsed())
                                                         .arg(QString::fromUtf8(root))));
    }

    // The program under openbox, its window over the work area; false
    // (the test failed) where it is not.
    bool programUnderOpenbox()
    {
        startOpenbox();
        if (QTest::currentTestFailed())
            return false;
        startProgram(x11.environment());
        QByteArray geometry;
        const bool over = waitForWindowOverWorkArea(geometry);
        if (!over)
            QTest::qFail(geometry.constData(), __FILE__, __LINE__);
        return over;
    }

    // Waits until the program's window covers openbox's work area, without
    // a frame, and says whether it does.
    bool waitForWindowOverWorkArea(QByteArray &geometry)
    {
        // Where the window's pixels start and how far they go: a frame would
        // move the one or shrink the other.
        const QByteArray expected = QByteArrayLiteral("Position: 0,") + QByteArray::number(OpenboxTopMargin) +
                                    " (screen: 0)\n  Geometry: " + QByteArray::number(X11Session::Width) + "x" +
                                    QByteArray::number(X11Session::Height - OpenboxTopMargin);
        QElapsedTimer t;
        t.start();
        while (!geometry.contains(expected) && t.elapsed() < 30000) {
            QTest::qWait(50);
            geometry = x11.run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                           QStringLiteral("--name"), QStringLiteral("^Рисуем$"),
                                                           QStringLiteral("getwindowgeometry")});
        }
        return geometry.contains(expected);
    }

private Q_SLOTS:
    void init()
    {
        // Weston or openbox ends with the test, as the X server does.
        desktop.setChildProcessModifier([test = ::getpid()] { endWithTest(test); });
        QVERIFY2(x11.start(), "cannot start Xvfb");
    }
    void cleanup()
    {
        for (QProcess *p : {&app, &desktop}) {
            if (p->state() != QProcess::NotRunning) {
                p->terminate();
                if (!p->waitForFinished(5000)) {
                    p->kill();
                    p->waitForFinished();
                }
            }
        }
        x11.stop();
    }

    void waylandWorkArea_data();
    void waylandWorkArea();
    void windowManagerWorkArea();
    void promptShowsItsTitle_data();
    void promptShowsItsTitle();
};

void TestDesktops::waylandWorkArea_data()
{
    QTest::addColumn<QString>("platform");
    QTest::newRow("xwayland") << "xcb";
    QTest::newRow("wayland") << "wayland";
}

void TestDesktops::waylandWorkArea()
{
    QFETCH(QString, platform);
    if (QStandardPaths::findExecutable(QStringLiteral("weston")).isEmpty())
        QSKIP("weston is not installed (tools/test installs it)");
    QProcessEnvironment env;
    const QString xwayland = startWeston(env);
    QVERIFY2(!xwayland.isEmpty(), "weston did not start with XWayland");
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    if (platform == QLatin1String("xcb")) {
        env.insert(QStringLiteral("DISPLAY"), xwayland);
    } else {
        env.remove(QStringLiteral("DISPLAY"));
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("risuem-test"));
    }
    startProgram(env);
    const QRect output(0, 0, OutputWidth, OutputHeight);
    const QImage screen = x11.screenWhen([&](const QImage &s) {
        return at(s, OutputWidth / 2, 1) == Panel && backgroundShowing(s, output, Background).x() < 0;
    });
    const QPoint uncovered = backgroundShowing(screen, output, Background);
    QVERIFY2(uncovered.x() < 0,
             qPrintable(QStringLiteral("the desktop shows at %1,%2").arg(uncovered.x()).arg(uncovered.y())));
    // The panel stays in sight: the window is over the work area, not the output.
    QCOMPARE(at(screen, OutputWidth / 2, 1), Panel);
}

// Openbox keeps a margin along the top; the window fills the rest,
// without a frame, and has the keyboard.
void TestDesktops::windowManagerWorkArea()
{
    if (QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty())
        QSKIP("openbox is not installed (tools/test installs it)");
    if (!programUnderOpenbox())
        return;
    QTRY_COMPARE_WITH_TIMEOUT(x11.focusedWindowName(), QStringLiteral("Рисуем"), 30000);
}

void TestDesktops::promptShowsItsTitle_data()
{
    QTest::addColumn<int>("buttonX"); // the button's centre on the toolbar
    QTest::addColumn<QString>("title");
    QTest::newRow("Speed") << 721 << "Введите число";
    QTest::newRow("Size") << 796 << "Размер";
}

// Openbox cuts a title that does not fit between the icon and the three
// buttons of its bar; the prompts are wide enough for theirs.
void TestDesktops::promptShowsItsTitle()
{
    QFETCH(int, buttonX);
    QFETCH(QString, title);
    if (QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty())
        QSKIP("openbox is not installed (tools/test installs it)");
    if (!programUnderOpenbox())
        return;
    const QString name = QStringLiteral("^%1$").arg(title);
    QByteArray id;
    QList<int> size, extents;
    // Pressed again should a click come before the window takes it.
    for (int attempt = 0; attempt < 3 && extents.size() != 4; ++attempt) {
        x11.xdotool({QStringLiteral("mousemove"), QString::number(buttonX), QString::number(OpenboxTopMargin + 13),
                     QStringLiteral("click"), QStringLiteral("1")});
        QElapsedTimer t;
        t.start();
        // Managed once openbox has told the prompt how wide its frame is.
        while (extents.size() != 4 && t.elapsed() < 10000) {
            QTest::qWait(50);
            id = x11.run(QStringLiteral("xdotool"),
                         {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), name})
                     .trimmed();
            if (id.isEmpty() || id.contains('\n'))
                continue;
            size = numbersAfter(x11.run(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), QString::fromLatin1(id)}),
                                "Geometry:");
            extents = numbersAfter(x11.run(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::fromLatin1(id),
                                                                     QStringLiteral("_NET_FRAME_EXTENTS")}),
                                   "=");
        }
    }
    QVERIFY2(extents.size() == 4 && size.size() == 2, qPrintable(QStringLiteral("no prompt named %1").arg(title)));
    // The frame's width against the title and three buttons, each as wide
    // as the bar is high, on either side of it.
    const int frame = size[0] + extents[0] + extents[1];
    const int bar = extents[2];
    const int needed = titleWidth(title) + 6 * bar;
    QVERIFY2(frame >= needed, qPrintable(QStringLiteral("a frame %1 px wide for a title of %2 px and a bar %3 px high")
                                             .arg(frame)
                                             .arg(titleWidth(title))
                                             .arg(bar)));
}

int main(int argc, char *argv[])
{
    // Titles are measured here as the program measures them; the fonts
    // need no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    TestDesktops test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_desktops.moc"
