// The real program on the desktops people use: a Wayland compositor
// (natively and through XWayland) and an X11 window manager. Each must
// leave the window over the work area: everything but the panels.
#include "X11Session.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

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

private Q_SLOTS:
    void init()
    {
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
    const QString config = dir.filePath(QStringLiteral("rc.xml"));
    writeFile(config, QByteArrayLiteral("<?xml version=\"1.0\"?>\n<openbox_config xmlns=\"http://openbox.org/3.4/rc\">"
                                        "<margins><top>") +
                          QByteArray::number(OpenboxTopMargin) +
                          "</top><bottom>0</bottom><left>0</left><right>0</right></margins></openbox_config>\n");
    desktop.setProcessEnvironment(x11.environment());
    desktop.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    desktop.start(QStringLiteral("openbox"), {QStringLiteral("--config-file"), config});
    QVERIFY(desktop.waitForStarted());
    // The manager is up once it has put its work area on the root window.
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
    startProgram(x11.environment());
    // Where the window's pixels start and how far they go: a frame would
    // move the one or shrink the other.
    const QByteArray expected = QByteArrayLiteral("Position: 0,") + QByteArray::number(OpenboxTopMargin) +
                                " (screen: 0)\n  Geometry: " + QByteArray::number(X11Session::Width) + "x" +
                                QByteArray::number(X11Session::Height - OpenboxTopMargin);
    QByteArray geometry;
    QElapsedTimer t;
    t.start();
    while (!geometry.contains(expected) && t.elapsed() < 30000) {
        QTest::qWait(50);
        geometry = x11.run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                       QStringLiteral("--name"), QStringLiteral("^Рисуем$"),
                                                       QStringLiteral("getwindowgeometry")});
    }
    QVERIFY2(geometry.contains(expected), geometry.constData());
    QTRY_COMPARE_WITH_TIMEOUT(x11.focusedWindowName(), QStringLiteral("Рисуем"), 30000);
}

QTEST_GUILESS_MAIN(TestDesktops)
#include "tst_desktops.moc"
