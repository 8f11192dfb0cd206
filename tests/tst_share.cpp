// risuem-share's window, driven offscreen: the size it shows against the
// file it then writes, Cancel and closing mid-render, Copy, the preview
// against risuem-render --at, the errors in the renderer's words, and the
// names a screen reader reads, in an English or a Russian session.
#include "Language.h"
#include "Preview.h"
#include "ShareWindow.h"

#include <QApplication>
#include <QClipboard>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <cstdio>
#include <limits>

#include <unistd.h>

namespace {

// How long a count or a render may take before a wait gives up: longer
// than any takes under the sanitizers on two busy cores, the test's ctest
// timeout being the real bound.
constexpr int Patience = 25 * 60 * 1000;

// Two CRLF-ended lines for each position, x then y, the same bytes on each call, so a size depends
// on the count alone. x climbs by 3 and wraps after 200 positions: k = 199 gives 40 + 597 = 637, k
// = 200 gives 40 again. y swings around 200 and stays within 50 to 350.
QByteArray wave(int positions)
{
    QByteArray text;
    for (int k = 0; k < positions; ++k)
        text += QByteArray::number(40 + (k * 3) % 600) + "\r\n" +
                QByteArray::number(200 + int(150 * std::sin(k / 40.0))) + "\r\n";
    return text;
}

// Asks the system locale, not the window, so the expected texts come from outside the code under
// test.
bool russian()
{
    return QLocale::system().language() == QLocale::Russian;
}

// The expected text in the session's language. It is chosen at run time, in the data functions
// too, so one set of rows serves both languages.
QString said(const char *english, const char *russianText)
{
    return russian() ? QString::fromUtf8(russianText) : QString::fromUtf8(english);
}

// Finds a widget by the name a screen reader would read, searching the whole tree below `top`,
// hidden widgets included. The type is part of the search: a label and a progress bar may share a
// name. The first match wins; with no match the result is null.
template <typename T>
T *named(QWidget *top, const QString &name)
{
    for (T *w : top->findChildren<T *>())
        if (w->accessibleName() == name)
            return w;
    return nullptr;
}

// The bytes a Size label gives, and what it says of the budget.
struct SizeText
{
    // Stays -1 when the text is no size, so a check for more than 0 also catches a label that
    // could not be read.
    qint64 bytes = -1;
    QString verdict;
};

// Splits a text such as "1,234,567 bytes, fits 2 MB" into 1234567 and "fits 2 MB". The pattern is
// anchored at both ends and starts at a digit, so "about ..." has to be cut off first, and "over 2
// MB: ..." gives -1 with no verdict. Without a comma part the verdict is empty.
SizeText readSize(const QString &text)
{
    // Group separators as the session writes them: a comma, or a
    // (no-break) space in Russian.
    static const QRegularExpression form(QStringLiteral("^([0-9][0-9,\\x{a0} ]*) (?:bytes|байт)(?:, (.+))?$"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        return {};
    QString digits = m.captured(1);
    // toLongLong() takes no group separators, so everything but the digits goes: "1,234,567"
    // becomes "1234567".
    digits.remove(QRegularExpression(QStringLiteral("[^0-9]")));
    return {digits.toLongLong(), m.captured(2)};
}

// What `work` writes on standard error, caught in a file.
template <typename Work>
QByteArray stderrOf(Work work)
{
    // Pushes out what is already buffered, or it would land in the file and count as written by
    // `work`.
    std::fflush(stderr);
    QTemporaryFile caught;
    if (!caught.open())
        return "cannot catch standard error";
    // The redirection is made on the descriptor itself, so it catches C stdio and direct writes
    // alike. This duplicate is the way back to the real standard error.
    const int kept = ::dup(STDERR_FILENO);
    ::dup2(caught.handle(), STDERR_FILENO);
    work();
    // Flushed while the descriptor still points at the file; after the next line the text would go
    // to the real standard error.
    std::fflush(stderr);
    ::dup2(kept, STDERR_FILENO);
    ::close(kept);
    // Both descriptors share one file offset, which the writes have left at the end, so reading
    // has to go back to the start.
    caught.seek(0);
    return caught.readAll();
}

// Runs risuem-render to its end and gives its standard error, trimmed and without the leading
// program name, in the form the window's error box is compared with. An empty result means it
// printed nothing, which preview() takes as success.
QString rendererSays(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral(RISUEM_RENDER_PATH), args);
    p.waitForFinished(-1); // bounded by the test's own timeout
    QString text = QString::fromUtf8(p.readAllStandardError()).trimmed();
    return text.remove(QRegularExpression(QStringLiteral("^risuem-render: ")));
}

// What the desktop is asked to open, in the place of its own handler.
class Opened : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public Q_SLOTS:
    // Called by the name "open" given to setUrlHandler(), so it has to stay a slot of that name
    // taking one URL.
    void open(const QUrl &url) { urls << url; }
};

} // namespace

// Qt Test runs the private slots as tests, once for each row of the matching _data function, with
// init() before each run. The runs share the settings and one folder, both reset by init(), so no
// test may count on what another left. Most tests get their window from windowFor(), act on it
// through widgets found by name, and wait for its signals instead of sleeping.
class TestShare : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void names();
    void sizeIsTheFile_data();
    void sizeIsTheFile();
    void overTheBudget();
    void quietCount_data();
    void quietCount();
    void suggested_data();
    void suggested();
    void estimated_data();
    void estimated();
    void stopped_data();
    void stopped();
    void copy_data();
    void copy();
    void preview();
    void errors();
    void dropped();
    void openButton_data();
    void openButton();
    void showInFolder_data();
    void showInFolder();
    void remembered();

private:
    // A window on a recording of `positions`, the place chosen (its id,
    // or "" for File… of `format`); waits for the size to be shown.
    std::unique_ptr<ShareWindow> windowFor(int positions, const QString &place, const QString &format = {});
    QString choose(ShareWindow &w, const QString &place);
    // The Size label at each estimate the last window showed, and whether
    // its busy sign was on.
    QList<std::pair<QString, bool>> m_estimates;
    // Home of the settings during the run, which keeps the user's own settings out of reach.
    QTemporaryDir m_config;
    // Holds the recordings and the files saved from them. init() empties it, so tests may reuse
    // file names.
    QTemporaryDir m_dir;
};

// The order matters: a default QSettings finds its file from the config folder and these two
// names, so all three are set before init() makes the first one. The language is chosen here as
// well, before any window is built.
void TestShare::initTestCase()
{
    qputenv("XDG_CONFIG_HOME", m_config.path().toLocal8Bit());
    QCoreApplication::setOrganizationName(QStringLiteral("risuem"));
    QCoreApplication::setApplicationName(QStringLiteral("risuem-share"));
    chooseLanguage(*QCoreApplication::instance());
}

// Runs before each row, so a place, format or colour set by one test does not reach the next.
void TestShare::init()
{
    QSettings().clear();
    // Removes the folder itself along with its contents, hence the mkpath() that follows.
    QDir(m_dir.path()).removeRecursively();
    QDir().mkpath(m_dir.path());
    // Written after clear(), which would otherwise wipe it.
    QSettings().setValue(QStringLiteral("folder"), m_dir.path());
}

// Writes the recording and the settings first and builds the window after them, since a new window
// takes its choices from the settings. Gives null if the recording cannot be written, is refused,
// or shows no size within Patience; callers check for that before using the window.
std::unique_ptr<ShareWindow> TestShare::windowFor(int positions, const QString &place, const QString &format)
{
    const QString path = m_dir.filePath(QStringLiteral("wave%1.txt").arg(positions));
    // The count is part of the name, so a file already there holds the same bytes and need not be
    // written again.
    if (!QFileInfo::exists(path)) {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            return nullptr;
        // The file is closed at the end of this block, so the bytes are on disk before
        // openRecording() reads them.
        f.write(wave(positions));
    }
    QSettings s;
    // An empty place in a test row stands for "file", the File… entry, where the format decides
    // what is written.
    s.setValue(QStringLiteral("place"), place.isEmpty() ? QStringLiteral("file") : place);
    if (!format.isEmpty())
        s.setValue(QStringLiteral("format"), format);
    s.sync();
    auto w = std::make_unique<ShareWindow>();
    w->show();
    // Cleared and connected before the recording is opened, so the list holds the estimates of
    // this window alone and misses none.
    m_estimates.clear();
    // Captures the plain pointer because `w` is moved out to the caller; the window keeps its
    // address, and the connection ends with it. Text and busy sign are read inside the slot, as
    // the exact size later replaces both.
    connect(w.get(), &ShareWindow::sizeEstimated, this, [this, window = w.get()] {
        m_estimates.append({named<QLabel>(window, said("Size", "Размер"))->text(),
                            named<QProgressBar>(window, said("Counting", "Подсчёт"))->isVisible()});
    });
    // Set up before openRecording(), which may already emit the signal.
    QSignalSpy shown(w.get(), &ShareWindow::sizeShown);
    if (!w->openRecording(path))
        return nullptr;
    // wait() counts just the signals that arrive while it runs, so one that has already come must
    // be looked for first, or the wait would last the full Patience.
    if (shown.isEmpty() && !shown.wait(Patience))
        return nullptr;
    return w;
}

// Checks the window before any recording is opened: the names that the other tests find widgets
// by, and the order of the places.
void TestShare::names()
{
    ShareWindow w;
    w.show();
    const QStringList buttons{said("Open…", "Открыть…"), said("Save…", "Сохранить…"), said("Cancel", "Отмена"),
                              said("Show in folder", "Показать в папке"), said("Copy", "Копировать")};
    for (const QString &name : buttons)
        QVERIFY2(named<QPushButton>(&w, name), qPrintable(name));
    auto *places = named<QListWidget>(&w, said("Place", "Место"));
    QVERIFY(places);
    // Pins the rows by position: Discord third, the web page next to last and File… last.
    QCOMPARE(places->item(2)->text(), QStringLiteral("Discord"));
    QCOMPARE(places->item(places->count() - 1)->text(), said("File…", "Файл…"));
    QCOMPARE(places->item(places->count() - 2)->text(), said("Web page", "Веб-страница"));
    auto *size = named<QLabel>(&w, said("Size", "Размер"));
    QVERIFY(size);
    QCOMPARE(size->text(), said("Open a recording to share it.", "Откройте запись, чтобы поделиться ею."));
    // Every control a screen reader meets has a name, and the keyboard
    // reaches every one.
    for (QWidget *c : w.findChildren<QWidget *>())
        if (c->focusPolicy() & Qt::TabFocus && !qobject_cast<QLabel *>(c) && c->isVisibleTo(&w)
            && c->parentWidget() && c->parentWidget()->parentWidget() == &w)
            QVERIFY2(!c->accessibleName().isEmpty(), c->metaObject()->className());
}

// An empty place means a file in the given format. An empty verdict means the label gives bytes
// with no word on a budget, as for the web page and the plain file. The detail is the whole label
// text, compared exactly.
void TestShare::sizeIsTheFile_data()
{
    QTest::addColumn<QString>("place");
    QTest::addColumn<QString>("format");
    QTest::addColumn<int>("positions");
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<QString>("file");
    QTest::newRow("discord") << "discord" << "" << 3000 << said("fits 10 MiB", "помещается в 10 MiB")
                             << said("GIF, 644×356, frames of 20 ms", "GIF, 644×356, кадры по 20 мс")
                             << "wave3000-discord.gif";
    QTest::newRow("github-readme") << "github-readme" << "" << 3000 << said("fits 5 MB", "помещается в 5 MB")
                                   << said("GIF, 644×356, frames of 20 ms", "GIF, 644×356, кадры по 20 мс")
                                   << "wave3000-github-readme.gif";
    // Fits Slack's 2 MB at 30 ms frames, not shorter.
    QTest::newRow("slack, 60,000 positions")
        << "slack" << "" << 60000 << said("fits 2 MB", "помещается в 2 MB")
        << said("GIF, 644×356, frames of 30 ms to fit", "GIF, 644×356, кадры по 30 мс, чтобы поместиться")
        << "wave60000-slack.gif";
    QTest::newRow("web") << "web" << "" << 3000 << ""
                         << said("HTML, 644×356, frames of 20 ms", "HTML, 644×356, кадры по 20 мс")
                         << "wave3000-web.html";
    QTest::newRow("telegram") << "telegram" << "" << 3000 << said("fits 50 MB", "помещается в 50 MB")
                              << said("MP4, 644×356, frames of 20 ms, CRF 18", "MP4, 644×356, кадры по 20 мс, CRF 18")
                              << "wave3000-telegram.mp4";
    QTest::newRow("a WebP file") << "" << "webp" << 3000 << ""
                                 << said("WEBP, 644×356, frames of 20 ms", "WEBP, 644×356, кадры по 20 мс")
                                 << "wave3000.webp";
}

// The size shown is the size of the file Save then writes, and the
// details its frame, frame length and quality.
void TestShare::sizeIsTheFile()
{
    QFETCH(QString, place);
    QFETCH(QString, format);
    QFETCH(int, positions);
    QFETCH(QString, verdict);
    QFETCH(QString, detail);
    QFETCH(QString, file);
    auto w = windowFor(positions, place, format);
    QVERIFY(w);
    auto *size = named<QLabel>(w.get(), said("Size", "Размер"));
    const SizeText shown = readSize(size->text());
    // Fails with the label's own text when it is not a readable size, which readSize() reports as
    // -1.
    QVERIFY2(shown.bytes > 0, qPrintable(size->text()));
    QCOMPARE(shown.verdict, verdict);
    QCOMPARE(named<QLabel>(w.get(), said("Details", "Подробности"))->text(), detail);
    const QString path = m_dir.filePath(file);
    QSignalSpy ended(w.get(), &ShareWindow::saveEnded);
    w->saveTo(path);
    // wait() needs a signal that comes after it starts, so this relies on saveTo() returning
    // before the save has ended.
    QVERIFY(ended.wait(Patience));
    QCOMPARE(w->savedPath(), path);
    // The bytes promised before saving against the bytes on disk, with no tolerance.
    QCOMPARE(QFileInfo(path).size(), shown.bytes);
    // The details name the format, the frame and the frame length the
    // file has, and the CRF x264 notes in it.
    QFile saved(path);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    // Reads from the open file, so the format is found from its contents. A file Qt cannot read as
    // an image skips this block and goes on to the CRF check.
    QImageReader reader(&saved);
    if (reader.canRead()) {
        const QString frame = QStringLiteral("%1, %2×%3").arg(QString::fromLatin1(reader.format()).toUpper())
                                  .arg(reader.size().width())
                                  .arg(reader.size().height());
        QVERIFY2(detail.startsWith(frame), qPrintable(detail + QStringLiteral(" / ") + frame));
        // Starts at the largest int so that the first delay replaces it. The shortest delay is the
        // one compared, since a frame may be held for longer than the stated length.
        int shortest = std::numeric_limits<int>::max();
        for (int k = 0; reader.canRead(); ++k) {
            QVERIFY(!reader.read().isNull());
            shortest = std::min(shortest, reader.nextImageDelay());
        }
        // Takes 20 from "frames of 20 ms" or from its Russian form. A detail with no such length
        // gives 0, which is what a file of a single image is expected to have.
        const QRegularExpressionMatch ms = QRegularExpression(QStringLiteral(" (\\d+) (?:ms|мс)")).match(detail);
        QCOMPARE(ms.hasMatch() ? ms.captured(1).toInt() : 0, reader.imageCount() > 1 ? shortest : 0);
    }
    const QRegularExpressionMatch crf = QRegularExpression(QStringLiteral("CRF ([0-9]+)")).match(detail);
    if (crf.hasMatch()) {
        // The image reader may have moved the position, so the search starts again from the first
        // byte.
        saved.seek(0);
        // x264 writes its options into the stream as text: "CRF 18" in the detail is looked for as
        // " crf=18.0 ", with the spaces marking off the whole option.
        QVERIFY(saved.readAll().contains(" crf=" + crf.captured(1).toLatin1() + ".0 "));
    }
    QVERIFY(named<QPushButton>(w.get(), said("Show in folder", "Показать в папке"))->isEnabled());
}

// With 300,000 positions the GIF exceeds Slack's limit. The final label then starts with the
// verdict and goes on to the reason, a different shape from a size that fits.
void TestShare::overTheBudget()
{
    auto w = windowFor(300000, QStringLiteral("slack"));
    QVERIFY(w);
    const QString text = named<QLabel>(w.get(), said("Size", "Размер"))->text();
    QVERIFY2(text.startsWith(said("over 2 MB: ", "больше 2 MB: ")), qPrintable(text));
    // Its estimate said so before.
    QCOMPARE(m_estimates.size(), 1);
    QVERIFY2(m_estimates[0].first.startsWith(said("about ", "около ")), qPrintable(m_estimates[0].first));
    // The estimate still has the usual shape once "about " is cut off, so readSize() can give its
    // verdict.
    QCOMPARE(readSize(m_estimates[0].first.mid(said("about ", "около ").size())).verdict,
             said("over 2 MB", "больше 2 MB"));
    // Save says the same reason in its box and writes nothing.
    QSignalSpy ended(w.get(), &ShareWindow::saveEnded);
    w->saveTo(m_dir.filePath(QStringLiteral("slack.gif")));
    QVERIFY(ended.wait(Patience));
    auto *box = w->findChild<QMessageBox *>(QStringLiteral("error"));
    QVERIFY(box);
    // Runs the renderer on the same recording, place and output path, so that any of these named
    // in the message agree.
    QCOMPARE(box->text(), rendererSays({m_dir.filePath(QStringLiteral("wave300000.txt")), QStringLiteral("--for"),
                                        QStringLiteral("slack"), QStringLiteral("-o"),
                                        m_dir.filePath(QStringLiteral("slack.gif"))}));
    // Checked after both attempts at this path, the window's and the renderer's, so neither may
    // leave a file.
    QVERIFY(!QFileInfo::exists(m_dir.filePath(QStringLiteral("slack.gif"))));
}

void TestShare::quietCount_data()
{
    QTest::addColumn<QString>("place");
    QTest::addColumn<QString>("format");
    QTest::newRow("discord") << "discord" << "";
    QTest::newRow("slack") << "slack" << ""; // fits at a longer frame length
    QTest::newRow("web") << "web" << "";
    QTest::newRow("telegram") << "telegram" << "";
    QTest::newRow("a WebP file") << "" << "webp";
}

// A count in the background says nothing on standard error of a line that
// is no number; Save says it once, as risuem-render does.
void TestShare::quietCount()
{
    QFETCH(QString, place);
    QFETCH(QString, format);
    // At 60,000 positions Slack needs 30 ms frames to fit, so that row covers a count that has to
    // go past the first frame length; the others fit or have no limit at 3000.
    const int positions = place == QLatin1String("slack") ? 60000 : 3000;
    QByteArray recording = wave(positions);
    recording.insert(recording.indexOf("\r\n", recording.indexOf("\r\n") + 2) + 2, "2x\r\n"); // line 3
    const QString path = m_dir.filePath(QStringLiteral("bad.txt"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(recording);
    f.close();
    QSettings s;
    s.setValue(QStringLiteral("place"), place.isEmpty() ? QStringLiteral("file") : place);
    s.setValue(QStringLiteral("format"), format);
    // Built here and not by windowFor(), which writes its own recording and would open it before
    // standard error is being caught.
    ShareWindow w;
    w.show();
    QSignalSpy shown(&w, &ShareWindow::sizeShown);
    // A failed QVERIFY in the lambda returns from the lambda alone, so stderrOf() still puts
    // standard error back. The test itself then has to ask currentTestFailed() to stop.
    const QByteArray counting = stderrOf([&] {
        QVERIFY(w.openRecording(path));
        QVERIFY(shown.wait(Patience));
    });
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(readSize(named<QLabel>(&w, said("Size", "Размер"))->text()).bytes > 0,
             qPrintable(named<QLabel>(&w, said("Size", "Размер"))->text()));
    QCOMPARE(counting, QByteArray());
    QSignalSpy ended(&w, &ShareWindow::saveEnded);
    const QByteArray saving = stderrOf([&] {
        // The suggested name carries the extension that suits the row's place or format.
        w.saveTo(m_dir.filePath(suggestedName(w.choice(), path)));
        QVERIFY(ended.wait(Patience));
    });
    if (QTest::currentTestFailed())
        return;
    QVERIFY(!w.savedPath().isEmpty());
    QCOMPARE(saving, QByteArray("risuem-render: line 3: '2x' is not a valid integer value\n"));
}

// A place adds its id to the name, a plain file does not. The extension is not always the format's
// id: an APNG file ends in "png".
void TestShare::suggested_data()
{
    QTest::addColumn<QString>("place");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("extension");
    QTest::newRow("discord") << "discord" << "" << "wave3000-discord.gif" << "gif";
    QTest::newRow("telegram") << "telegram" << "" << "wave3000-telegram.mp4" << "mp4";
    QTest::newRow("web") << "web" << "" << "wave3000-web.html" << "html";
    QTest::newRow("an APNG file") << "" << "apng" << "wave3000.png" << "png";
    QTest::newRow("a WebM file") << "" << "webm" << "wave3000.webm" << "webm";
}

// The name Save suggests, and the extension its dialog asks for.
void TestShare::suggested()
{
    QFETCH(QString, place);
    QFETCH(QString, format);
    QFETCH(QString, name);
    QFETCH(QString, extension);
    ShareChoice choice;
    choice.place = place;
    // Set just when the row names a format; otherwise the choice keeps its default.
    if (!format.isEmpty())
        choice.format = format;
    const QString recording = m_dir.filePath(QStringLiteral("wave3000.txt"));
    // Asked before the recording exists on disk, so the name has to come from the path and the
    // choice alone.
    QCOMPARE(suggestedName(choice, recording), name);
    QFile f(recording);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(wave(3000));
    f.close();
    LoadedRecording loaded;
    // load() gives the error text, so an empty string means it succeeded.
    QCOMPARE(loaded.load(recording), QString());
    const PlanResult planned = planShare(choice, loaded, m_dir.filePath(name));
    QVERIFY2(planned.plan, qPrintable(planned.error));
    QCOMPARE(planned.plan->extension(), extension);
}

// The recordings are long enough for an estimate to be shown before the exact size, and one
// verdict per row is expected of both.
void TestShare::estimated_data()
{
    QTest::addColumn<int>("positions");
    QTest::addColumn<QString>("place");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("verdict");
    QTest::newRow("discord, 30,000 positions") << 30000 << "discord" << "" << said("fits 10 MiB", "помещается в 10 MiB");
    // Over 2 MB at 20 ms frames (about 2.2 MB), under at 30 ms (1.8 MB).
    QTest::newRow("slack, 65,000 positions") << 65000 << "slack" << "" << said("fits 2 MB", "помещается в 2 MB");
    QTest::newRow("a WebP file, 30,000 positions") << 30000 << "" << "webp" << "";
}

// A long count is first estimated, the busy sign still on; the exact
// size then replaces the estimate, which was near it.
void TestShare::estimated()
{
    QFETCH(int, positions);
    QFETCH(QString, place);
    QFETCH(QString, format);
    QFETCH(QString, verdict);
    auto w = windowFor(positions, place, format);
    QVERIFY(w);
    // One estimate, neither none nor a series of them.
    QCOMPARE(m_estimates.size(), 1);
    const QString about = said("about ", "около ");
    // These names refer into m_estimates, so the list must not change while they are in use;
    // another windowFor() would clear it.
    const auto &[estimate, busy] = m_estimates[0];
    QVERIFY2(estimate.startsWith(about), qPrintable(estimate));
    QVERIFY(busy);
    const SizeText guessed = readSize(estimate.mid(about.size()));
    const SizeText exact = readSize(named<QLabel>(w.get(), said("Size", "Размер"))->text());
    QVERIFY2(exact.bytes > 0, qPrintable(named<QLabel>(w.get(), said("Size", "Размер"))->text()));
    QCOMPARE(guessed.verdict, verdict);
    QCOMPARE(exact.verdict, verdict);
    // Said to three figures: the rest would be no more than a guess.
    qint64 unit = 1;
    // Finds the place value of the third figure: 1,840,000 takes unit up to 10,000, where 184 is
    // below 1000, and divides evenly. 1,843,000 would leave 3000 and fail.
    while (guessed.bytes / unit >= 1000)
        unit *= 10;
    QVERIFY2(guessed.bytes % unit == 0, qPrintable(estimate));
    // Within a twentieth.
    QVERIFY2(std::abs(double(guessed.bytes) / double(exact.bytes) - 1) < 0.05,
             qPrintable(QStringLiteral("%1 estimated, %2 counted").arg(guessed.bytes).arg(exact.bytes)));
    // The busy sign, on during the estimate, must be gone once the exact size is shown.
    QVERIFY(!named<QProgressBar>(w.get(), said("Counting", "Подсчёт"))->isVisible());
}

void TestShare::stopped_data()
{
    QTest::addColumn<bool>("closing");
    QTest::newRow("Cancel") << false;
    QTest::newRow("closing the window") << true;
}

// Stopped mid-render, the folder is as it was.
void TestShare::stopped()
{
    QFETCH(bool, closing);
    // Long enough to be caught partway, and as a plain GIF file it has no budget to stop the save
    // early.
    auto w = windowFor(300000, QString(), QStringLiteral("gif"));
    QVERIFY(w);
    // Taken after windowFor() has written the recording. Hidden and system entries are listed too,
    // so a temporary file left behind under a dotted name would show.
    const QStringList before = QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System);
    auto *progress = named<QProgressBar>(w.get(), said("Progress", "Ход записи"));
    QSignalSpy ended(w.get(), &ShareWindow::saveEnded);
    w->saveTo(m_dir.filePath(QStringLiteral("stopped.gif")));
    // Waits until frames are being written; the next check makes sure the render has not already
    // finished, or there would be nothing to stop.
    QTRY_VERIFY_WITH_TIMEOUT(progress->value() > 0, 60000);
    QVERIFY(progress->value() < progress->maximum());
    if (closing) {
        w->close();
        // The save may have ended during close(), and then no further signal would come, so
        // saving() is asked before waiting.
        QVERIFY(!w->saving() || ended.wait(60000));
    } else {
        QTest::mouseClick(named<QPushButton>(w.get(), said("Cancel", "Отмена")), Qt::LeftButton);
        QVERIFY(ended.wait(60000));
        QVERIFY(w->savedPath().isEmpty());
    }
    // Destroys the window before the folder is compared, so whatever its destruction does to the
    // files is included. The widgets found in it are gone from here on.
    w.reset();
    QCOMPARE(QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System), before);
}

// `image` is the type under which the file's own bytes are expected; empty means that no image may
// be offered at all.
void TestShare::copy_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("image");
    QTest::newRow("GIF") << "gif" << "image/gif";
    QTest::newRow("PNG") << "png" << "image/png";
    QTest::newRow("WebP") << "webp" << "";
}

// Copy: the file as text/uri-list, and the image itself for PNG and GIF.
void TestShare::copy()
{
    QFETCH(QString, format);
    QFETCH(QString, image);
    auto w = windowFor(3000, QString(), format);
    QVERIFY(w);
    const QString path = m_dir.filePath(QStringLiteral("copied.") + format);
    QSignalSpy ended(w.get(), &ShareWindow::saveEnded);
    w->saveTo(path);
    QVERIFY(ended.wait(Patience));
    // Emptied so that contents from an earlier row cannot pass for this one's.
    QGuiApplication::clipboard()->clear();
    QTest::mouseClick(named<QPushButton>(w.get(), said("Copy", "Копировать")), Qt::LeftButton);
    const QMimeData *copied = QGuiApplication::clipboard()->mimeData();
    QVERIFY(copied);
    // Lines in text/uri-list end in CRLF, which trimmed() takes off before the comparison.
    QCOMPARE(copied->data(QStringLiteral("text/uri-list")).trimmed(), QUrl::fromLocalFile(path).toEncoded());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // "application/x-qt-image" is the type Qt uses for image data of its own, so it is ruled out
    // along with the image/ types. For GIF and PNG the clipboard must hold the saved file byte for
    // byte, not a re-encoded picture.
    if (image.isEmpty())
        for (const QString &type : copied->formats())
            QVERIFY2(!type.startsWith(QLatin1String("image/")) && type != QLatin1String("application/x-qt-image"),
                     qPrintable(type));
    else
        QCOMPARE(copied->data(image), file.readAll());
}

// The preview's picture is the renderer's --at still of the same moment,
// with the same options, pixel for pixel.
void TestShare::preview()
{
    // These settings mirror the options given to the renderer below, "dotSize" being its --size. A
    // change on one side needs the same on the other.
    QSettings s;
    s.setValue(QStringLiteral("colour"), QStringLiteral("#d02020"));
    s.setValue(QStringLiteral("background"), QStringLiteral("transparent"));
    s.setValue(QStringLiteral("scale"), 2);
    s.setValue(QStringLiteral("dotSize"), 3);
    auto w = windowFor(3000, QStringLiteral("discord"));
    QVERIFY(w);
    const int frames = w->frameCount();
    QVERIFY(frames > 10);
    // The first, a middle and the last frame; with more than 10 frames the three are distinct.
    for (const int index : {0, frames / 2, frames - 1}) {
        w->showFrame(index);
        // Both pictures are brought to the same format, so a difference in how they are stored is
        // not taken for one in the pixels.
        const QImage shown = w->preview()->picture().convertToFormat(QImage::Format_ARGB32);
        const QString still = m_dir.filePath(QStringLiteral("at.png"));
        // frameTick() turns the frame's index into the moment --at takes. The still is overwritten
        // on each round.
        const QString error = rendererSays({m_dir.filePath(QStringLiteral("wave3000.txt")), QStringLiteral("-o"), still,
                                            QStringLiteral("--at"), QString::number(w->frameTick(index)),
                                            QStringLiteral("--colour"), QStringLiteral("#d02020"),
                                            QStringLiteral("--background"), QStringLiteral("transparent"),
                                            QStringLiteral("--scale"), QStringLiteral("2"), QStringLiteral("--size"),
                                            QStringLiteral("3")});
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QImage want = QImage(still).convertToFormat(QImage::Format_ARGB32);
        // Checked before the loop, which runs over the still's size and would otherwise read
        // outside the preview.
        QCOMPARE(shown.size(), want.size());
        // Stops at the first pixel that differs and gives its place and both colours in
        // hexadecimal, alpha included.
        for (int y = 0; y < want.height(); ++y)
            for (int x = 0; x < want.width(); ++x)
                if (shown.pixel(x, y) != want.pixel(x, y))
                    QFAIL(qPrintable(QStringLiteral("frame %1, (%2, %3): %4, not %5")
                                         .arg(index)
                                         .arg(x)
                                         .arg(y)
                                         .arg(shown.pixel(x, y), 8, 16)
                                         .arg(want.pixel(x, y), 8, 16)));
    }
}

// A failure is said in the one box, in the renderer's own words.
void TestShare::errors()
{
    ShareWindow w;
    w.show();
    const QString missing = m_dir.filePath(QStringLiteral("missing.txt"));
    // The failure is reported by the return value, and the box is already there when the call
    // returns, so nothing is waited for.
    QVERIFY(!w.openRecording(missing));
    auto *box = w.findChild<QMessageBox *>(QStringLiteral("error"));
    QVERIFY(box);
    QCOMPARE(box->text(), rendererSays({missing, QStringLiteral("-o"), m_dir.filePath(QStringLiteral("x.gif"))}));
    box->close();
    // Carries out pending deferred deletions now, without going back to an event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    auto shared = windowFor(3000, QString(), QStringLiteral("gif"));
    QVERIFY(shared);
    // "no folder" is never created, so the recording opens and is counted, and the failure comes
    // at the save.
    const QString nowhere = m_dir.filePath(QStringLiteral("no folder/x.gif"));
    QSignalSpy ended(shared.get(), &ShareWindow::saveEnded);
    shared->saveTo(nowhere);
    QVERIFY(ended.wait(60000));
    box = shared->findChild<QMessageBox *>(QStringLiteral("error"));
    QVERIFY(box);
    QCOMPARE(box->text(), rendererSays({m_dir.filePath(QStringLiteral("wave3000.txt")), QStringLiteral("-o"), nowhere,
                                        QStringLiteral("--colour"), QStringLiteral("#0000ff")}));
}

// A recording dropped on the window is opened.
void TestShare::dropped()
{
    // The window already has a recording open, so the new title shows that the drop replaced it.
    auto w = windowFor(3000, QStringLiteral("discord"));
    QVERIFY(w);
    const QString other = m_dir.filePath(QStringLiteral("other.txt"));
    QVERIFY(QFile::copy(m_dir.filePath(QStringLiteral("wave3000.txt")), other));
    // The events keep a pointer to this data and do not own it, so it has to outlive both of them.
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(other)});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w.get(), &enter);
    // Without acceptance here a real drag would never lead to a drop.
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w.get(), &drop);
    QCOMPARE(w->windowTitle(), said("Share other.txt", "Поделиться other.txt"));
}

void TestShare::openButton_data()
{
    QTest::addColumn<bool>("typed");
    QTest::newRow("a path in the file name") << true;
    QTest::newRow("Escape") << false;
}

// Open…: its file dialog answered from the keyboard, a path in its file
// name and Return, or Escape.
void TestShare::openButton()
{
    QFETCH(bool, typed);
    auto w = windowFor(3000, QStringLiteral("discord"));
    QVERIFY(w);
    const QString other = m_dir.filePath(QStringLiteral("other.txt"));
    QVERIFY(QFile::copy(m_dir.filePath(QStringLiteral("wave3000.txt")), other));
    // Made after windowFor(), so the size of the first recording is not among its signals.
    QSignalSpy shown(w.get(), &ShareWindow::sizeShown);
    // The dialog runs a loop of its own: it is answered once it is up.
    bool answered = false;
    QTimer look;
    look.setInterval(10);
    // Looks every 10 ms for the dialog, its name field and its being visible, and does nothing
    // until all three are there. "fileNameEdit" is the field's object name in Qt's own file
    // dialog, so a native dialog would not be found.
    connect(&look, &QTimer::timeout, this, [&] {
        auto *dialog = w->findChild<QFileDialog *>();
        auto *name = dialog ? dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")) : nullptr;
        if (!name || !dialog->isVisible())
            return;
        // Stopped before the key goes in, so the dialog is not answered a second time while it
        // closes.
        look.stop();
        if (typed) {
            name->setText(other);
            QTest::keyClick(name, Qt::Key_Return);
        } else {
            QTest::keyClick(name, Qt::Key_Escape);
        }
        answered = true;
    });
    look.start();
    // Returns once the dialog has closed, so the timer must already be running by then.
    QTest::mouseClick(named<QPushButton>(w.get(), said("Open…", "Открыть…")), Qt::LeftButton);
    QVERIFY(answered);
    QVERIFY(!w->findChild<QMessageBox *>(QStringLiteral("error")));
    // Escape leaves the open recording and its title as they were.
    QCOMPARE(w->windowTitle(), typed ? said("Share other.txt", "Поделиться other.txt")
                                     : said("Share wave3000.txt", "Поделиться wave3000.txt"));
    if (!typed)
        return;
    QVERIFY(shown.wait(Patience));
    QVERIFY(readSize(named<QLabel>(w.get(), said("Size", "Размер"))->text()).bytes > 0);
}

void TestShare::showInFolder_data()
{
    QTest::addColumn<bool>("manager");
    QTest::newRow("no file manager on the bus") << false;
    QTest::newRow("a file manager on the bus") << true;
}

// Show in folder: the file manager's ShowItems with the file, or where
// there is none, the folder opened.
void TestShare::showInFolder()
{
    if (qEnvironmentVariableIsEmpty("RISUEM_PRIVATE_BUS"))
        QSKIP("on a private session bus only: ctest runs it as tst_share_folder");
    QFETCH(bool, manager);
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    QVERIFY(bus);
    const QString name = QStringLiteral("org.freedesktop.FileManager1");
    // Nothing on this bus is a real file manager, nor can start one.
    QVERIFY(!bus->isServiceRegistered(name).value());
    QVERIFY(!bus->activatableServiceNames().value().contains(name));
    QTemporaryDir scratch;
    const QString calls = scratch.filePath(QStringLiteral("calls"));
    QProcess fake;
    if (manager) {
        fake.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(RISUEM_FILE_MANAGER), calls});
        // Waits until the process owns the name; a click before that would find no file manager.
        QTRY_VERIFY_WITH_TIMEOUT(bus->isServiceRegistered(name).value(), 60000);
    }
    Opened opened;
    // Takes over file URLs within this process, so the fallback is recorded and opens nothing on
    // the desktop.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "open");
    auto w = windowFor(3000, QString(), QStringLiteral("gif"));
    QVERIFY(w);
    const QString path = m_dir.filePath(QStringLiteral("shown.gif"));
    QSignalSpy ended(w.get(), &ShareWindow::saveEnded);
    w->saveTo(path);
    QVERIFY(ended.wait(Patience));
    // The call is answered before the click returns.
    QTest::mouseClick(named<QPushButton>(w.get(), said("Show in folder", "Показать в папке")), Qt::LeftButton);
    // Removed as soon as the click is done, before the checks that may leave the function while
    // `opened` is still registered.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    QFile called(calls);
    if (manager) {
        QVERIFY(called.open(QIODevice::ReadOnly));
        // The whole file is compared, so it has to hold a single call naming the saved file
        // itself, not its folder.
        QCOMPARE(QString::fromUtf8(called.readAll()), QStringLiteral("file://") + path + QLatin1Char('\n'));
        QVERIFY(opened.urls.isEmpty());
        fake.terminate();
        QVERIFY(fake.waitForFinished(60000));
    } else {
        QVERIFY(!called.exists());
        // The fallback asks for the folder, once, and not for the file.
        QCOMPARE(opened.urls, QList<QUrl>{QUrl(QStringLiteral("file://") + m_dir.path())});
    }
    QVERIFY(!w->findChild<QMessageBox *>(QStringLiteral("error")));
}

// The choices come back in the next window.
void TestShare::remembered()
{
    {
        // Starts from a place other than the one in row 0, so that selecting that row is a real
        // change.
        auto w = windowFor(3000, QStringLiteral("mastodon"));
        QVERIFY(w);
        named<QListWidget>(w.get(), said("Place", "Место"))->setCurrentRow(0);
        QCOMPARE(w->choice().place, QStringLiteral("github"));
    }
    // Built after the first window is destroyed, and directly: windowFor() would write a place
    // into the settings and hide whether the choice was kept.
    ShareWindow again;
    QCOMPARE(again.choice().place, QStringLiteral("github"));
    QCOMPARE(named<QListWidget>(&again, said("Place", "Место"))->currentItem()->text(), QStringLiteral("GitHub"));
}

// Supplies main() with a QApplication, which the widgets need. The moc output is included below
// because the Q_OBJECT classes are defined in this source file and not in a header.
QTEST_MAIN(TestShare)
#include "tst_share.moc"
