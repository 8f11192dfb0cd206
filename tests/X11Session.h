#pragma once

// A private X server and the real program in it, driven like a person
// with xdotool and read back from the screen with xwd.

#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStringList>
#include <QTest>
#include <QtEndian>

#include <csignal>

#include <sys/prctl.h>
#include <unistd.h>

// Run in a server's process before it starts: it is sent SIGTERM when the
// test that started it ends, however that ends (a failure, a timeout, a
// kill), so that no server outlives its test.
inline void endWithTest(pid_t test)
{
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != test) // the test has ended already
        ::_exit(1);
}

class X11Session
{
public:
    static constexpr int Width = 1280, Height = 800;

    ~X11Session() { stop(); }

    const QString &display() const { return m_display; }

    bool start()
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return false;
        m_server.setProgram(QStringLiteral("Xvfb"));
        m_server.setArguments({QStringLiteral("-displayfd"), QString::number(fds[1]), QStringLiteral("-screen"),
                               QStringLiteral("0"), QStringLiteral("%1x%2x24").arg(Width).arg(Height),
                               QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-br"),
                               // Else it starts over when its last client leaves (the readiness
                               // probe is one), refusing connections meanwhile.
                               QStringLiteral("-noreset")});
        m_server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_server.setStandardOutputFile(QProcess::nullDevice());
        m_server.setChildProcessModifier([fds, test = ::getpid()] {
            ::close(fds[0]);
            endWithTest(test);
        });
        m_server.start();
        ::close(fds[1]);
        if (!m_server.waitForStarted(5000)) {
            ::close(fds[0]);
            return false;
        }
        QByteArray number;
        char c;
        while (::read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(fds[0]);
        if (number.isEmpty())
            return false;
        m_display = QStringLiteral(":") + QString::fromLatin1(number);
        // Ready only once a client really gets through.
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 10000) {
            int code = -1;
            run(QStringLiteral("xdpyinfo"), {}, &code);
            if (code == 0)
                return true;
            QTest::qWait(100);
        }
        return false;
    }

    void stop()
    {
        if (m_server.state() == QProcess::NotRunning)
            return;
        m_server.terminate();
        if (!m_server.waitForFinished(5000)) {
            m_server.kill();
            m_server.waitForFinished();
        }
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_display);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        // xdotool matches window names as regular expressions in the
        // locale's character set: the Russian titles need UTF-8.
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        return env;
    }

    // Runs a helper against the display and returns its output.
    QByteArray run(const QString &program, const QStringList &args, int *exitCode = nullptr) const
    {
        QProcess p;
        p.setProcessEnvironment(environment());
        p.start(program, args);
        p.waitForFinished(10000);
        if (exitCode)
            *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        return p.readAllStandardOutput();
    }

    void xdotool(const QStringList &args) const { run(QStringLiteral("xdotool"), args); }

    // Visible windows whose name matches the pattern.
    int windowsNamed(const QString &pattern) const
    {
        const QByteArray out = run(QStringLiteral("xdotool"),
                                   {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), pattern});
        return int(out.count('\n'));
    }

    QString focusedWindowName() const
    {
        return QString::fromUtf8(run(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus"), QStringLiteral("getwindowname")})).trimmed();
    }

    QImage screenshot() const
    {
        return fromXwd(run(QStringLiteral("xwd"), {QStringLiteral("-root"), QStringLiteral("-silent")}));
    }

    // The screen once `ready` holds for it; generous, as the machine may be busy.
    template <typename Ready>
    QImage screenWhen(Ready ready, int ms = 30000) const
    {
        QElapsedTimer t;
        t.start();
        QImage screen = screenshot();
        while (!ready(screen) && t.elapsed() < ms) {
            QTest::qWait(50);
            screen = screenshot();
        }
        return screen;
    }

    // The 24-bit TrueColor dumps Xvfb gives; anything else is a null image.
    static QImage fromXwd(const QByteArray &dump)
    {
        if (dump.size() < 100)
            return {};
        auto field = [&](int i) { return qFromBigEndian<quint32>(dump.constData() + 4 * i); };
        const quint32 headerSize = field(0), width = field(4), height = field(5), byteOrder = field(7);
        const quint32 bitsPerPixel = field(11), bytesPerLine = field(12), ncolors = field(19);
        if (bitsPerPixel != 32 || field(14) != 0xFF0000 || field(15) != 0x00FF00 || field(16) != 0x0000FF)
            return {};
        const qint64 pixels = qint64(headerSize) + qint64(ncolors) * 12;
        if (dump.size() < pixels + qint64(bytesPerLine) * height)
            return {};
        QImage image(int(width), int(height), QImage::Format_RGB32);
        for (quint32 y = 0; y < height; ++y) {
            const char *row = dump.constData() + pixels + qint64(y) * bytesPerLine;
            auto *out = reinterpret_cast<QRgb *>(image.scanLine(int(y)));
            for (quint32 x = 0; x < width; ++x) {
                const quint32 v = byteOrder == 0 ? qFromLittleEndian<quint32>(row + 4 * x) : qFromBigEndian<quint32>(row + 4 * x);
                out[x] = 0xFF000000u | (v & 0xFFFFFFu);
            }
        }
        return image;
    }

private:
    QProcess m_server;
    QString m_display;
};
