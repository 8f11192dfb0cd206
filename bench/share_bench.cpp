// risuem-share against risuem-render with the same options, side by side
// in one run: the time from choosing a place to its size shown, and from
// Save to the file written, for 3,000, 30,000 and 300,000 positions.
//
//     build/bench/share_bench [PLACE] [RUNS]
//
// Wall-clock times of each run in turn (the window offscreen, the renderer
// a process of its own), every ratio window / renderer with its min and
// median, after an A/A run of the renderer against itself. A size is
// first shown as an estimate where the count is long, then exactly; both
// are timed. Goals: the size shown within 2 s at 300,000 positions; Save
// within 1.1 times the renderer's own time.
#include "ShareWindow.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QListWidget>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

void writeRecording(const QString &path, int positions)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        std::exit(1);
    for (int k = 0; k < positions; ++k)
        f.write(QByteArray::number(40 + (k * 3) % 1160) + "\r\n" +
                QByteArray::number(440 + int(400 * std::sin(k / 40.0))) + "\r\n");
}

double renderer(const QString &recording, const QString &place, const QString &output)
{
    QElapsedTimer t;
    t.start();
    QProcess p;
    p.start(QStringLiteral(RISUEM_RENDER_PATH), {recording, QStringLiteral("--for"), place, QStringLiteral("-o"), output,
                                                 QStringLiteral("--colour"), QStringLiteral("#0000ff"),
                                                 QStringLiteral("--size"), QStringLiteral("7")});
    p.waitForFinished(-1);
    const double s = double(t.nsecsElapsed()) / 1e9;
    if (p.exitCode() != 0)
        std::fprintf(stderr, "risuem-render: %s", p.readAllStandardError().constData());
    QFile::remove(output);
    return s;
}

struct Times
{
    double firstShown = 0, exact = 0, saved = 0;
};

// The window on the recording, another place chosen first; then the time
// to a size of `place` shown (estimated or exact), to its exact size, and
// of Save.
Times window(const QString &recording, const QString &place, const QString &output)
{
    QSettings().setValue(QStringLiteral("place"), QStringLiteral("web"));
    ShareWindow w;
    w.show();
    QSignalSpy shown(&w, &ShareWindow::sizeShown);
    w.openRecording(recording);
    if (shown.isEmpty())
        shown.wait(600000);
    auto *places = w.findChild<QListWidget *>();
    int row = 0;
    for (int i = 0; i < places->count(); ++i)
        if (places->item(i)->data(Qt::UserRole).toString() == place)
            row = i;
    shown.clear();
    Times times;
    QElapsedTimer t;
    const auto first = [&] {
        if (times.firstShown == 0)
            times.firstShown = double(t.nsecsElapsed()) / 1e9;
    };
    QObject::connect(&w, &ShareWindow::sizeEstimated, first);
    QObject::connect(&w, &ShareWindow::sizeShown, first);
    t.start();
    places->setCurrentRow(row);
    shown.wait(600000);
    times.exact = double(t.nsecsElapsed()) / 1e9;
    QSignalSpy ended(&w, &ShareWindow::saveEnded);
    t.restart();
    w.saveTo(output);
    ended.wait(600000);
    times.saved = double(t.nsecsElapsed()) / 1e9;
    QFile::remove(output);
    return times;
}

void say(const char *what, int positions, std::vector<double> ratios, std::vector<double> seconds = {})
{
    std::sort(ratios.begin(), ratios.end());
    std::printf("%-24s %7d  ratio min %.3f median %.3f", what, positions, ratios.front(), ratios[ratios.size() / 2]);
    if (!seconds.empty()) {
        std::sort(seconds.begin(), seconds.end());
        std::printf("  (window: min %.3f s, median %.3f s)", seconds.front(), seconds[seconds.size() / 2]);
    }
    std::printf("\n");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("risuem"));
    QApplication::setApplicationName(QStringLiteral("risuem-share-bench"));
    const QString place = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("discord");
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    QTemporaryDir dir;
    QSettings().setValue(QStringLiteral("folder"), dir.path());
    std::printf("place %s, %d runs each\n", qPrintable(place), runs);
    for (const int positions : {3000, 30000, 300000}) {
        const QString rec = dir.filePath(QStringLiteral("rec%1.txt").arg(positions));
        writeRecording(rec, positions);
        const QString out = dir.filePath(QStringLiteral("out.gif"));
        std::vector<double> aa, firstRatio, sizeRatio, saveRatio, first, sized, saved;
        for (int i = 0; i < runs; ++i) {
            const double a = renderer(rec, place, out), b = renderer(rec, place, out);
            aa.push_back(a / b);
            const Times w = window(rec, place, out);
            const double peer = renderer(rec, place, out);
            first.push_back(w.firstShown);
            sized.push_back(w.exact);
            saved.push_back(w.saved);
            firstRatio.push_back(w.firstShown / peer);
            sizeRatio.push_back(w.exact / peer);
            saveRatio.push_back(w.saved / peer);
        }
        say("A/A renderer / renderer", positions, aa);
        say("first size / renderer", positions, firstRatio, first);
        say("exact size / renderer", positions, sizeRatio, sized);
        say("Save / renderer", positions, saveRatio, saved);
    }
    return 0;
}
