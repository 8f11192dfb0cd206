/*
 * Drives a TForm1 with synthetic mouse, key and click events and checks the recording, the
 * picture, playback, the dialogs and the error boxes it opens. FakeDialogs answers the form's
 * questions at once from preset values, while ModalWatcher polls for real modal boxes, which block
 * the code that opened them. Before each test a new form is built on the fake dialogs, and
 * afterwards it is deleted; the globals PenDown, PlayIndex, Speed and DotSize are shared with the
 * form, so tests read and set them directly. The program's entry point prepares a private
 * configuration folder before the application object exists and then hands the tests to QTest.
 */
#include "Failure.h"
#include "TApplication.h"
#include "Unit1.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QFileDialog>
#include <QFontDatabase>
#include <QColorDialog>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QScreen>
#include <QSettings>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <functional>

namespace {

// Answers the window's questions from a script instead of a person.
class FakeDialogs : public Dialogs
{
public:
    // False plays the part of Cancel: the methods then return false and leave the caller's
    // variable as it was.
    bool answer = true;
    QString fileName;     // what a file dialog returns
    TColor colour;        // what the colour chooser returns
    QString entry;        // what the prompt returns
    QString offeredName;  // what the last file dialog started on
    TColor offeredColour; // what the colour chooser started on
    // Set on each prompt, whether it is answered or cancelled.
    QStringList promptAsked; // title, prompt, initial text

    bool openFile(QWidget *, QString &name) override { return file(name); }
    bool saveFile(QWidget *, QString &name) override { return file(name); }
    bool chooseColour(QWidget *, TColor &c) override
    {
        // Stored before the assignment below, which would otherwise replace the colour the form
        // passed in with the scripted one.
        offeredColour = c;
        if (answer)
            c = colour;
        return answer;
    }
    bool inputQuery(QWidget *, const QString &title, const QString &prompt, QString &text) override
    {
        // The initial text has to be copied first, because text is both the value offered and the
        // place for the answer.
        promptAsked = {title, prompt, text};
        if (answer)
            text = entry;
        return answer;
    }

private:
    bool file(QString &name)
    {
        // Open and save share this helper, so offeredName tells what the last of either started
        // on.
        offeredName = name;
        if (answer)
            name = fileName;
        return answer;
    }
};

// Drops the alpha byte, so an opaque black read as 0xFF000000 compares equal to Black, which is
// 0x000000.
QRgb pixel(const TForm1 &form, int x, int y)
{
    return form.Image1->picture().pixel(x, y) & 0xFFFFFF;
}

constexpr QRgb Black = 0x000000, White = 0xFFFFFF, Blue = 0x0000FF;

// Delivers the event straight to the widget before returning, with no hit test, so positions
// outside the widget reach it too. For a move, button is NoButton and buttons holds what is kept
// down.
void sendMouse(QWidget *to, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, QPointF(pos), QPointF(to->mapToGlobal(pos)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(to, &event);
}

// The list must not be empty, as the first and last points are read without a check. The first
// point gets a press and then a move of its own, because a press alone records nothing; a list of
// one point therefore records one position.
void drag(TForm1 &form, const QList<QPoint> &points, Qt::MouseButton button = Qt::LeftButton)
{
    sendMouse(form.Image1, QEvent::MouseButtonPress, points.first(), button, button);
    for (const QPoint &p : points)
        sendMouse(form.Image1, QEvent::MouseMove, p, Qt::NoButton, button);
    sendMouse(form.Image1, QEvent::MouseButtonRelease, points.last(), button, Qt::NoButton);
}

// Runs `inspect` on every modal box or dialog that opens while it lives.
// The test owns it: its polling ends with the test, and with it every
// reference to the test's locals.
class ModalWatcher : public QObject
{
public:
    // A modal box runs its own event loop inside the call that opened it, so the test's next line
    // has to wait. The timer still fires in that inner loop, which is how the inspection gets to
    // run and close the box.
    explicit ModalWatcher(std::function<void(QWidget *)> inspect) : m_inspect(std::move(inspect))
    {
        m_timer.setInterval(5);
        connect(&m_timer, &QTimer::timeout, this, &ModalWatcher::poll);
        m_timer.start();
    }
    ~ModalWatcher() override { m_timer.stop(); }

    // Counts different boxes, not polls; a box that stays open over many polls adds one.
    int seen = 0;

private:
    void poll()
    {
        QWidget *modal = QApplication::activeModalWidget();
        // Without the comparison with m_last, a box left open would be inspected again every 5 ms.
        if (!modal || modal == m_last)
            return;
        m_last = modal;
        ++seen;
        m_inspect(modal);
    }

    std::function<void(QWidget *)> m_inspect;
    // Becomes null when the widget is deleted, so a later box that happens to get the same address
    // still counts as new.
    QPointer<QWidget> m_last;
    QTimer m_timer;
};

// The text of the error box, or empty when there is none.
QString openBoxText()
{
    // The cast yields null both when nothing modal is open and when the modal widget is some other
    // kind of dialog; both cases end as an empty string.
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    return box ? box->text() : QString();
}

// Turns the list of one number per line into one readable line: "10\r\n20\r\n" becomes "10 20 "
// and, trimmed, "10 20".
QString recorded(const TForm1 &form)
{
    return QString::fromLatin1(form.Memo1.Text()).replace(QLatin1String("\r\n"), QLatin1String(" ")).trimmed();
}

} // namespace

// QTest calls init and cleanup around each test function, and around each data row of it, so no
// test sees the form of another.
class TestWindow : public QObject
{
    Q_OBJECT

private:
    // The form is given a pointer to this member, which outlives it, so a test can change the
    // script while the form is in use.
    FakeDialogs dialogs;
    TForm1 *form = nullptr;

private Q_SLOTS:
    void init()
    {
        // The script and these two globals outlive a form and must be put back by hand. Speed and
        // DotSize are not set here, yet promptEntries counts on 2 and 7 in each row, so those have
        // to come with the new form.
        dialogs = FakeDialogs();
        PenDown = false;
        PlayIndex = 0;
        form = new TForm1(&dialogs);
        form->resize(800, 600);
        form->show();
        // Tests that check visibility, geometry or focus need the window to be really on the
        // screen first.
        QVERIFY(QTest::qWaitForWindowExposed(form));
    }
    // Also runs after a failed test, so a running playback timer ends here with its form.
    void cleanup()
    {
        delete form;
        form = nullptr;
    }

    void startState();
    void toolBarControls_data();
    void toolBarControls();
    void recordingByMouse_data();
    void recordingByMouse();
    void recordStopAppend();
    void dotPixels_data();
    void dotPixels();
    void dotOddSizes_data();
    void dotOddSizes();
    void clearFramesImage();
    void clearTakesTheButtonFaceOfNow();
    void errorBoxText_data();
    void errorBoxText();
    void errorBoxShowsTheWholeMessage_data();
    void errorBoxShowsTheWholeMessage();
    void failureShowsErrorBox();
    void failureMessages_data();
    void failureMessages();
    void ticksGoOnWhileErrorShown();
    void playbackErrorsLeaveTheUserAWay();
    void quietTimeCountsFromTheBoxClosing();
    void quietTimeOnlyAfterPlaybackBoxes();
    void hugeSpeedEndsPasses();
    void rememberedNameOffered_data();
    void rememberedNameOffered();
    void nothingKeptBetweenRuns();
    void returnPressesFocusedButton();
    void sideButtonsDoNotDraw_data();
    void sideButtonsDoNotDraw();
    void recordAfterPlayDrawsWhite();
    void keyShowsHiddenToolBar_data();
    void keyShowsHiddenToolBar();
    void playSequence();
    void playbackDrawsWithCurrentColour();
    void saveAndLoad();
    void dialogCancelChangesNothing();
    void loadMissingFile();
    void promptEntries_data();
    void promptEntries();
    void promptDialog();
    void playbackTicksDuringPrompt();
    void titleFromProgram_data();
    void titleFromProgram();
    void russianSession_data();
    void russianSession();
    void windowIcon();
};

void TestWindow::startState()
{
    QCOMPARE(form->windowTitle(), QStringLiteral("Рисуем"));
    QVERIFY(form->windowFlags() & Qt::FramelessWindowHint);
    QCOMPARE(form->Button1->text(), QStringLiteral("Записать"));
    QVERIFY(!form->CheckBox1->isChecked());
    QVERIFY(!form->Timer1->isActive());
    QCOMPARE(form->Timer1->interval(), 10);
    QCOMPARE(form->Memo1.Count(), 0); // no designer text in the recording
    QVERIFY(!form->Image1->hasPicture());
    QVERIFY(form->ToolBar1->isVisible());
    QCOMPARE(Speed, 2);
    QCOMPARE(DotSize, 7);
    QCOMPARE(form->ColorDialog1.Color, clBlue);
    // The 600 rows set in init split into 29 for the toolbar and 600 - 29 = 571 for the image.
    QCOMPARE(form->ToolBar1->geometry(), QRect(0, 0, 800, 29));
    QCOMPARE(form->Image1->geometry(), QRect(0, 29, 800, 571));
}

// Here next is the control that follows in Tab order, which differs from the order on the screen.
// The controls stand edge to edge, so a changed width moves all those to its right: 0 + 105 = 105,
// 105 + 75 = 180, and so on.
void TestWindow::toolBarControls_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<int>("left");
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("next");
    QTest::newRow("Button1") << "Button1" << "Записать" << 0 << 105 << "Button2";
    // Second from the left but last in the Tab order, after Button3; the empty name leaves its own
    // follower unchecked.
    QTest::newRow("Button9") << "Button9" << "Дописать" << 105 << 75 << "";
    QTest::newRow("Button2") << "Button2" << "Воспроизвести" << 180 << 134 << "CheckBox1";
    QTest::newRow("CheckBox1") << "CheckBox1" << "Очищать" << 314 << 97 << "Button4";
    QTest::newRow("Button4") << "Button4" << "Сохранить" << 411 << 94 << "Button5";
    QTest::newRow("Button5") << "Button5" << "Загрузить" << 505 << 104 << "Button6";
    QTest::newRow("Button6") << "Button6" << "Цвет" << 609 << 75 << "Button7";
    QTest::newRow("Button7") << "Button7" << "Скорость" << 684 << 75 << "Button8";
    QTest::newRow("Button8") << "Button8" << "Размер" << 759 << 75 << "Button3";
    // Reaches to 834 + 75 = 909, past the 800 pixel window. It still counts as visible, since Qt
    // does not look at clipping for that.
    QTest::newRow("Button3") << "Button3" << "Выход" << 834 << 75 << "Button9";
}

void TestWindow::toolBarControls()
{
    QFETCH(QString, name);
    QFETCH(QString, caption);
    QFETCH(int, left);
    QFETCH(int, width);
    QFETCH(QString, next);
    auto *control = form->ToolBar1->findChild<QAbstractButton *>(name);
    QVERIFY(control);
    QCOMPARE(control->text(), caption);
    QCOMPARE(control->geometry(), QRect(left, 2, width, 22));
    QVERIFY(control->isVisible());
    if (!next.isEmpty())
        QCOMPARE(control->nextInFocusChain()->objectName(), next);
}

// The expected list also decides whether a picture must exist: an empty list means that nothing
// was drawn.
void TestWindow::recordingByMouse_data()
{
    QTest::addColumn<bool>("recording");
    QTest::addColumn<QList<QPoint>>("points");
    QTest::addColumn<int>("button");
    QTest::addColumn<QString>("list");
    QTest::newRow("click without moving") << true << QList<QPoint>{} << int(Qt::LeftButton) << "";
    QTest::newRow("drag while idle") << false << QList<QPoint>{{10, 20}, {11, 22}} << int(Qt::LeftButton) << "";
    QTest::newRow("drag while recording") << true << QList<QPoint>{{10, 20}, {11, 22}} << int(Qt::LeftButton)
                                          << "10 20 11 22";
    // The right button draws and records as the left one does; sideButtonsDoNotDraw covers the
    // buttons that must not.
    QTest::newRow("right button") << true << QList<QPoint>{{5, 6}} << int(Qt::RightButton) << "5 6";
    // Coordinates are recorded as they come, negative or beyond the image, and are not clipped to
    // it.
    QTest::newRow("outside the surface") << true << QList<QPoint>{{-3, 0}, {900, -40}} << int(Qt::LeftButton)
                                         << "-3 0 900 -40";
}

void TestWindow::recordingByMouse()
{
    QFETCH(bool, recording);
    QFETCH(QList<QPoint>, points);
    QFETCH(int, button);
    QFETCH(QString, list);
    if (recording)
        form->Button1->click();
    const auto b = Qt::MouseButton(button);
    // The press and the release stand at 1, 1, a point found in none of the expected lists, so
    // recording either of them would show up.
    sendMouse(form->Image1, QEvent::MouseButtonPress, {1, 1}, b, b);
    for (const QPoint &p : points)
        sendMouse(form->Image1, QEvent::MouseMove, p, Qt::NoButton, b);
    sendMouse(form->Image1, QEvent::MouseButtonRelease, {1, 1}, b, Qt::NoButton);
    QCOMPARE(recorded(*form), list);
    // The picture comes into being with the first dot, so it exists exactly when something was
    // recorded.
    QCOMPARE(form->Image1->hasPicture(), !list.isEmpty());
    // After the release nothing more is recorded, whatever moves.
    sendMouse(form->Image1, QEvent::MouseMove, {7, 7}, Qt::NoButton, Qt::NoButton);
    QCOMPARE(recorded(*form), list);
    QVERIFY(!PenDown);
}

// Button1 switches between recording and stopped, and its caption tells which click comes next.
// Starting with it empties the list and the picture, while starting with Button9 keeps both.
void TestWindow::recordStopAppend()
{
    form->Button1->click();
    QCOMPARE(form->Button1->text(), QStringLiteral("Остановить"));
    drag(*form, {{10, 10}});
    form->Button1->click(); // Stop
    QCOMPARE(form->Button1->text(), QStringLiteral("Записать"));
    QCOMPARE(recorded(*form), QStringLiteral("10 10"));
    QVERIFY(form->Image1->hasPicture());

    form->Button9->click(); // Append keeps both
    QCOMPARE(form->Button1->text(), QStringLiteral("Остановить"));
    drag(*form, {{30, 30}});
    QCOMPARE(recorded(*form), QStringLiteral("10 10 30 30"));
    QCOMPARE(pixel(*form, 10, 10), White); // the first stroke's dot is still there
    // At the starting size of 7, the dot at 10, 10 has its top row at 10 - 7 = 3, where the
    // outline is black.
    QCOMPARE(pixel(*form, 10, 3), Black);

    form->Button1->click(); // Stop
    form->Button1->click(); // Record again empties both
    QCOMPARE(form->Memo1.Count(), 0);
    QVERIFY(!form->Image1->hasPicture());

    // Recording is still on here with an empty list; Play has to cope with both and start its
    // timer.
    form->Button2->click(); // Play, then Append stops the timer
    QVERIFY(form->Timer1->isActive());
    form->Button9->click();
    QVERIFY(!form->Timer1->isActive());
}

void TestWindow::dotPixels_data()
{
    QTest::addColumn<int>("r");
    QTest::newRow("1") << 1;
    QTest::newRow("2") << 2;
    QTest::newRow("7") << 7;
    QTest::newRow("15") << 15;
}

// Checks one dot from four sides: its extent on the middle lines, its centre, its symmetry, and
// that nothing was painted elsewhere. The asserts rely on a first dot creating a white picture.
void TestWindow::dotPixels()
{
    QFETCH(int, r);
    DrawingSurface &s = *form->Image1;
    s.setFillColour(clBlue);
    const int x = 100, y = 80;
    s.drawDot(x, y, r);
    const QImage &img = s.picture();
    // Exactly 2r across and 2r down, right and bottom edges of the box unpainted.
    for (int row : {y - 1, y}) {
        // With r = 7 and x = 100 the dot covers columns 93 to 106, so 92 and 107 must be white.
        // Two rows are checked because an even height has its middle between rows 79 and 80.
        QCOMPARE(img.pixel(x - r - 1, row) & 0xFFFFFF, White);
        QCOMPARE(img.pixel(x - r, row) & 0xFFFFFF, Black);
        QCOMPARE(img.pixel(x + r - 1, row) & 0xFFFFFF, Black);
        QCOMPARE(img.pixel(x + r, row) & 0xFFFFFF, White);
    }
    for (int col : {x - 1, x}) {
        QCOMPARE(img.pixel(col, y - r - 1) & 0xFFFFFF, White);
        QCOMPARE(img.pixel(col, y - r) & 0xFFFFFF, Black);
        QCOMPARE(img.pixel(col, y + r - 1) & 0xFFFFFF, Black);
        QCOMPARE(img.pixel(col, y + r) & 0xFFFFFF, White);
    }
    // At r = 1 the dot is 2 by 2 pixels and all outline, so there is no fill to look for at the
    // centre.
    if (r >= 2)
        QCOMPARE(img.pixel(x, y) & 0xFFFFFF, Blue);
    // Symmetric, and every painted pixel is outline or fill.
    for (int py = y - r; py < y + r; ++py)
        for (int px = x - r; px < x + r; ++px) {
            const QRgb c = img.pixel(px, py) & 0xFFFFFF;
            QVERIFY(c == Black || c == Blue || c == White);
            // The mirror axis runs between x - 1 and x: for x = 100, column 93 pairs with 200 - 1
            // - 93 = 106. Mirroring about x itself would be off by one.
            QCOMPARE(img.pixel(2 * x - 1 - px, py) & 0xFFFFFF, c);
            QCOMPARE(img.pixel(px, 2 * y - 1 - py) & 0xFFFFFF, c);
        }
    // Every pixel outside the box is untouched.
    int painted = 0;
    for (int py = 0; py < img.height(); ++py)
        for (int px = 0; px < img.width(); ++px)
            if ((img.pixel(px, py) & 0xFFFFFF) != White) {
                ++painted;
                // The box is half open, as in the checks above: x - r belongs to it and x + r does
                // not.
                QVERIFY(px >= x - r && px < x + r && py >= y - r && py < y + r);
            }
    QVERIFY(painted > 0);
}

void TestWindow::dotOddSizes_data()
{
    QTest::addColumn<int>("r");
    QTest::addColumn<QRgb>("atCentre");
    QTest::addColumn<QRgb>("atFourRight");
    // A size of zero paints nothing, yet the picture must exist afterwards, as the pixels are read
    // from it.
    QTest::newRow("0") << 0 << White << White;
    // The box's edges come swapped, 54 and 46. Put in order, the dot covers columns 46 to 53, so
    // 54 is the first white column and 46 is outline.
    QTest::newRow("-4") << -4 << Blue << White;
    // The edges still fit an int, as 50 + 1000000000 is below 2147483647, and the whole picture
    // lies inside the dot, so only fill shows.
    QTest::newRow("1000000000") << 1000000000 << Blue << Blue;
}

void TestWindow::dotOddSizes()
{
    QFETCH(int, r);
    QFETCH(QRgb, atCentre);
    QFETCH(QRgb, atFourRight);
    form->Image1->setFillColour(clBlue);
    form->Image1->drawDot(50, 50, r);
    QCOMPARE(pixel(*form, 50, 50), atCentre);
    QCOMPARE(pixel(*form, 54, 50), atFourRight);
    if (r < 0)
        QCOMPARE(pixel(*form, 46, 50), Black); // drawn as the box's normal form
}

// After clear the image is the button face colour with a black frame one pixel wide, and whatever
// was drawn before is gone.
void TestWindow::clearFramesImage()
{
    DrawingSurface &s = *form->Image1;
    s.drawDot(20, 20, 5);
    s.clear();
    const QImage &img = s.picture();
    const QRgb face = s.rgbOf(clBtnFace) & 0xFFFFFF;
    // If the button face were black, the frame and the inside could not be told apart and the
    // checks below would prove nothing.
    QVERIFY(face != Black);
    // Clearing also changes the fill colour, so the next dot takes the button face unless another
    // colour is set first.
    QCOMPARE(s.fillColour(), clBtnFace);
    const int w = img.width(), h = img.height();
    for (QPoint p : {QPoint(0, 0), QPoint(w - 1, 0), QPoint(0, h - 1), QPoint(w - 1, h - 1), QPoint(w / 2, 0),
                     QPoint(0, h / 2), QPoint(w - 1, h / 2), QPoint(w / 2, h - 1)})
        QCOMPARE(img.pixel(p) & 0xFFFFFF, Black);
    // The point 1, 1 shows that the frame is no wider than one pixel, and 20, 20 is the centre of
    // the dot drawn earlier.
    for (QPoint p : {QPoint(1, 1), QPoint(20, 20), QPoint(w - 2, h - 2), QPoint(w / 2, h / 2)})
        QCOMPARE(img.pixel(p) & 0xFFFFFF, face);
}

void TestWindow::clearTakesTheButtonFaceOfNow()
{
    // The desktop's palette changes while the program runs.
    DrawingSurface &s = *form->Image1;
    s.drawDot(20, 20, 5);
    s.clear();
    const QPalette before = QApplication::palette();
    QPalette dark = before;
    dark.setColor(QPalette::Button, QColor(0x30, 0x30, 0x30));
    QApplication::setPalette(dark);
    QCoreApplication::processEvents(); // as the desktop's change arrives
    s.clear(); // over a clear in the old colour
    // The pixels are kept in locals and compared after the old palette is back: a failing QCOMPARE
    // returns at once and would leave the dark palette to the tests that follow.
    const QRgb inside = s.picture().pixel(20, 20) & 0xFFFFFF;
    s.drawDot(40, 40, 5); // the fill colour is the button face too
    const QRgb dot = s.picture().pixel(40, 40) & 0xFFFFFF;
    QApplication::setPalette(before);
    QCoreApplication::processEvents();
    QCOMPARE(inside, QRgb(0x303030));
    QCOMPARE(dot, QRgb(0x303030));
}

// The rows agree with one rule: a full stop is added when the last character has a higher code
// than the full stop itself. Letters, digits and the question mark lie above 0x2E; the apostrophe,
// parenthesis, exclamation mark and blank lie below it, and so stay bare. An empty message stays
// empty.
void TestWindow::errorBoxText_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("Stream write error") << "Stream write error" << "Stream write error.";
    QTest::newRow("'x' is not a valid integer value") << "'x' is not a valid integer value"
                                                      << "'x' is not a valid integer value.";
    QTest::newRow("Cannot open file /a/b.txt") << "Cannot open file /a/b.txt" << "Cannot open file /a/b.txt.";
    QTest::newRow("ends with a digit 7") << "ends with a digit 7" << "ends with a digit 7.";
    QTest::newRow("Cyrillic Ошибка") << "Ошибка" << "Ошибка.";
    QTest::newRow("question?") << "question?" << "question?.";
    QTest::newRow("full stop.") << "full stop." << "full stop.";
    QTest::newRow("apostrophe'") << "apostrophe'" << "apostrophe'";
    QTest::newRow("parenthesis)") << "parenthesis)" << "parenthesis)";
    QTest::newRow("bang!") << "bang!" << "bang!";
    QTest::newRow("blank at end ") << "blank " << "blank ";
    QTest::newRow("empty") << "" << "";
}

void TestWindow::errorBoxText()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(TApplication::boxText(message), shown);
}

void TestWindow::errorBoxShowsTheWholeMessage_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<bool>("rightToLeftSession");
    QTest::newRow("right-to-left entry") << QStringLiteral("שלום") << false;
    QTest::newRow("right-to-left entry, right-to-left session") << QStringLiteral("שלום") << true;
    // 255 characters is the most the prompt accepts, as promptDialog checks, and a run of digits
    // offers no blank to break the line at.
    QTest::newRow("255 digits") << QString(255, QLatin1Char('7')) << false;
    // 200 + 1 + 54 makes 255 again, this time with one blank where the line may break.
    QTest::newRow("255 letters and a space")
        << QString(200, QLatin1Char('w')) + QLatin1Char(' ') + QString(54, QLatin1Char('m')) << false;
}

// Looks at the drawn pixels as well as the text, because a message can be stored correctly and
// still be cut off or turned around on the screen.
void TestWindow::errorBoxShowsTheWholeMessage()
{
    // A typed entry that does not convert, as the Size prompt reports it.
    QFETCH(QString, entry);
    QFETCH(bool, rightToLeftSession);
    // The whole application mirrored, as in a Hebrew or Arabic session.
    struct Direction
    {
        // The destructor puts the direction back even when a failing check leaves the test early.
        explicit Direction(Qt::LayoutDirection d) { QGuiApplication::setLayoutDirection(d); }
        ~Direction() { QGuiApplication::setLayoutDirection(Qt::LeftToRight); }
    } direction(rightToLeftSession ? Qt::RightToLeft : Qt::LeftToRight);
    dialogs.entry = entry;
    const QString message = QStringLiteral("'%1' is not a valid integer value.").arg(entry);
    QString text;
    QImage ink;
    QRect screen;
    QRect box;
    bool mirrored = false;
    // All that is needed is copied out while the box is open. The box has other labels too, so the
    // one showing the message is found by its text.
    ModalWatcher watcher([&](QWidget *modal) {
        auto *messageBox = qobject_cast<QMessageBox *>(modal);
        text = messageBox->text();
        mirrored = modal->isRightToLeft();
        for (QLabel *label : modal->findChildren<QLabel *>())
            if (label->isVisible() && label->text() == text)
                ink = label->grab().toImage().convertToFormat(QImage::Format_RGB32);
        screen = modal->screen()->availableGeometry();
        box = modal->frameGeometry();
        modal->close();
    });
    form->Button8->click();
    QTRY_VERIFY(!text.isEmpty());
    QCOMPARE(text, message); // the text itself stays as it is
    QCOMPARE(mirrored, rightToLeftSession);
    QVERIFY(!ink.isNull());
    // The frame counts here, not just the contents, so even the longest message may not push the
    // box over the screen's edge.
    QVERIFY(screen.contains(box));
    // Where the text is drawn: nothing reaches the label's right edge, as
    // a word cut off there would.
    const QRgb background = ink.pixel(ink.width() - 1, ink.height() - 1);
    int right = -1, top = ink.height(), bottom = -1;
    for (int x = 0; x < ink.width(); ++x)
        for (int y = 0; y < ink.height(); ++y)
            if (ink.pixel(x, y) != background) {
                // Columns are scanned from left to right, so the last one assigned is the
                // rightmost with ink. It starts at -1, which is how a label without any ink is
                // noticed below.
                right = x;
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    QVERIFY(right >= 0);
    // Asks for at least two empty columns: in a label 300 wide the last ink may stand in column
    // 297 at most.
    QVERIFY2(right < ink.width() - 2, qPrintable(QStringLiteral("ink at column %1 of %2").arg(right).arg(ink.width())));
    if (entry.isRightToLeft()) {
        // Read left to right, the sentence ends on the right with its
        // full stop, low on the line; turned around, a quote would stand
        // there, high on it.
        int highest = ink.height();
        for (int y = 0; y < ink.height(); ++y)
            if (ink.pixel(right, y) != background)
                highest = std::min(highest, y);
        // Rows count downwards, so a larger number is lower. With text from row 4 to row 16, the
        // topmost ink in the last column must lie below row 10, as it does for a full stop.
        QVERIFY2(highest > (top + bottom) / 2, "the message reads right to left");
    }
}

// Follows one failure from the handler to the box: an entry that is no number raises an error, the
// box shows it with a full stop added, and Speed keeps its value.
void TestWindow::failureShowsErrorBox()
{
    dialogs.entry = QStringLiteral("fast");
    Speed = 4;
    QString text, title;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QWidget *parent = nullptr;
    ModalWatcher watcher([&](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        if (box) {
            text = box->text();
            title = box->windowTitle();
            icon = box->icon();
            parent = box->parentWidget();
        }
        modal->close();
    });
    // Where windows are placed by the desktop (Wayland), none is active
    // when a tick fails; the box still belongs to the window.
    QApplication::setActiveWindow(nullptr);
    form->Button7->click(); // the failure stays inside the handler
    // Works whether the box opens during the click or a little later from the event loop.
    QTRY_COMPARE(text, QStringLiteral("'fast' is not a valid integer value."));
    QCOMPARE(parent, form);
    QCOMPARE(title, static_cast<TApplication *>(qApp)->title);
    QCOMPARE(icon, QMessageBox::Critical);
    QCOMPARE(Speed, 4);
    // One failure must give one box, not a second one from some outer handler.
    QCOMPARE(watcher.seen, 1);
    // The program goes on: the next command works.
    dialogs.entry = QStringLiteral("8");
    QTest::mouseClick(form->Button7, Qt::LeftButton);
    QCOMPARE(Speed, 8);
}

void TestWindow::failureMessages_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("shown");
    QTest::newRow("over the capacity") << "capacity" << "Text exceeds memo capacity.";
    QTest::newRow("out of memory") << "memory" << "Out of memory.";
    // The path is known only once the temporary folder exists, so the test puts it in for %1.
    QTest::newRow("FIFO") << "fifo" << "Cannot open file %1.";
}

void TestWindow::failureMessages()
{
    // A Load that fails leaves the list, the picture and the settings.
    QFETCH(QString, kind);
    QFETCH(QString, shown);
    if (kind == QLatin1String("memory")) {
        // With the kernel setting at 1, huge allocations are granted without a check, so the out
        // of memory case could not be brought about.
        QFile overcommit(QStringLiteral("/proc/sys/vm/overcommit_memory"));
        if (overcommit.open(QIODevice::ReadOnly) && overcommit.readAll().trimmed() == "1")
            QSKIP("memory is overcommitted without limit here");
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("rec.txt"));
    if (kind == QLatin1String("fifo")) {
        // A plain open of a FIFO for reading waits until someone writes to it. Load must report it
        // as a file that cannot be opened and not hang.
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n");
        file.close();
        if (kind == QLatin1String("memory")) {
            // 1 << 42 is 4 TiB. The capacity is set to twice that, so the size check lets the file
            // through and it is the allocation that fails.
            QVERIFY(QFile::resize(path, qint64(1) << 42)); // sparse: nothing is written
            form->Memo1.setCapacity(qsizetype(1) << 43);
        } else {
            // The file holds six lines of three bytes, 18 in all, so a capacity of 10 is too
            // small.
            form->Memo1.setCapacity(10);
        }
    }
    // Sets up what the failing Load could damage: a running recording, a dot in the picture and a
    // size other than the starting one.
    form->Button1->click();
    drag(*form, {{30, 30}});
    const QImage picture = form->Image1->picture();
    DotSize = 5;
    dialogs.fileName = path;
    QString text;
    ModalWatcher watcher([&](QWidget *modal) {
        text = openBoxText();
        modal->close();
    });
    form->Button5->click();
    QTRY_VERIFY(!text.isEmpty());
    QCOMPARE(text, shown.contains(QLatin1String("%1")) ? shown.arg(path) : shown);
    QCOMPARE(recorded(*form), QStringLiteral("30 30"));
    QCOMPARE(form->Image1->picture(), picture);
    QCOMPARE(DotSize, 5);
    // The recording that was running before the Load is still on.
    QCOMPARE(form->Button1->text(), QStringLiteral("Остановить"));
}

// The click does not return while the error box is open, so the comparison with PlayIndex has to
// happen inside the watcher, whose waiting macro keeps the event loop and the playback timer
// going.
void TestWindow::ticksGoOnWhileErrorShown()
{
    for (int k = 0; k < 100; ++k)
        form->Memo1.recordPosition(k, k);
    form->Button2->click();
    QTemporaryDir dir;
    dialogs.fileName = dir.filePath(QStringLiteral("missing.txt"));
    std::int32_t before = -1, after = -1;
    int othersOpen = 0;
    ModalWatcher watcher([&](QWidget *modal) {
        before = PlayIndex;
        // Wait for ticks, not for time: the animation goes on beneath the box.
        QTRY_VERIFY_WITH_TIMEOUT(PlayIndex > before + 6, 30000);
        after = PlayIndex;
        const QWidgetList tops = QApplication::topLevelWidgets();
        // Counts the message boxes on the screen while ticks go on beneath; just the one from the
        // failed Load may be there.
        othersOpen = int(std::count_if(tops.begin(), tops.end(), [](QWidget *w) {
            return qobject_cast<QMessageBox *>(w) && w->isVisible();
        }));
        modal->close();
    });
    form->Button5->click(); // a failed Load during playback
    QTRY_VERIFY_WITH_TIMEOUT(after >= 0, 40000);
    QVERIFY(after > before);
    QCOMPARE(othersOpen, 1);
    QVERIFY(form->Timer1->isActive());
}

// With an error in each pass, a box for each would cover the window for good. The form holds back
// further boxes for quietAfterPlaybackErrorMs, and this checks both that silence and its end.
void TestWindow::playbackErrorsLeaveTheUserAWay()
{
    // Eight lines with a bad line drawn in every pass: each pass is two
    // ticks long and fails.
    form->Memo1.SetText("1\r\n2\r\n3\r\n4\r\nbad\r\n6\r\n7\r\n8\r\n");
    form->quietAfterPlaybackErrorMs = 600000; // far longer than this test runs
    QStringList texts;
    ModalWatcher watcher([&](QWidget *modal) {
        texts << openBoxText();
        modal->close();
    });
    form->Button2->click();
    QTRY_COMPARE(texts.size(), 1);
    QCOMPARE(texts.first(), QStringLiteral("'bad' is not a valid integer value."));
    // The animation goes on and fails on, but no box opens meanwhile.
    int ticks = 0;
    // Naming the watcher as context ends the connection with this test; the form and its timer
    // live on until cleanup, when the counter is gone.
    connect(form->Timer1, &QTimer::timeout, &watcher, [&ticks] { ++ticks; });
    // Ten ticks are five failing passes, each of which could have opened a box.
    QTRY_VERIFY_WITH_TIMEOUT(ticks >= 10, 30000);
    QCOMPARE(texts.size(), 1);
    // Append is within reach, and stops it all.
    form->Button9->click();
    QVERIFY(!form->Timer1->isActive());
    // Once the quiet time is over, the next failure is reported again.
    form->quietAfterPlaybackErrorMs = 0;
    form->Button2->click();
    // Needs two boxes more than before: with a quiet time of zero, the second failure after the
    // restart is reported just like the first.
    QTRY_VERIFY(texts.size() >= 3);
    form->Button9->click();
}

void TestWindow::quietTimeCountsFromTheBoxClosing()
{
    // A box kept open longer than the quiet time: the quiet time begins
    // when it closes, so the next failing tick opens no second box.
    form->Memo1.SetText("1\r\n2\r\n3\r\n4\r\nbad\r\n6\r\n7\r\n8\r\n");
    form->quietAfterPlaybackErrorMs = 1500;
    int boxes = 0;
    QElapsedTimer sinceClosed;
    ModalWatcher watcher([&](QWidget *modal) {
        ++boxes;
        QElapsedTimer open;
        open.start();
        // The box stays open for 1500 + 300 = 1800 ms. A quiet time counted from its opening would
        // be over by now, and the next failure would open a second box.
        QTRY_VERIFY_WITH_TIMEOUT(open.hasExpired(form->quietAfterPlaybackErrorMs + 300), 30000);
        modal->close();
        sinceClosed.start();
    });
    int ticks = 0;
    connect(form->Timer1, &QTimer::timeout, &watcher, [&] {
        // Ticks beneath the open box do not count; the clock becomes valid when the box has
        // closed.
        if (sinceClosed.isValid())
            ++ticks;
    });
    form->Button2->click();
    QTRY_VERIFY_WITH_TIMEOUT(ticks >= 6, 30000); // three failing passes after the box closed
    QCoreApplication::processEvents();
    // On a slow machine the six ticks may take longer than 1500 ms, and a second box would then be
    // right, so the result would say nothing.
    if (sinceClosed.hasExpired(form->quietAfterPlaybackErrorMs))
        QSKIP("too slow here to stay within the quiet time");
    QCOMPARE(boxes, 1);
    form->Button9->click();
}

void TestWindow::quietTimeOnlyAfterPlaybackBoxes()
{
    // A failed Load during playback, its box closed, then a failing tick:
    // that failure is reported, as no playback box came before it.
    for (int k = 0; k < 100; ++k)
        form->Memo1.recordPosition(k, k);
    form->quietAfterPlaybackErrorMs = 600000;
    QTemporaryDir dir;
    dialogs.fileName = dir.filePath(QStringLiteral("missing.txt"));
    QStringList texts;
    ModalWatcher watcher([&](QWidget *modal) {
        texts << openBoxText();
        modal->close();
    });
    form->Button2->click();
    form->Button5->click();
    QTRY_COMPARE(texts.size(), 1);
    // Swaps the list under the running timer, so a later tick meets the bad line. Its box has to
    // appear although the quiet time is set to ten minutes.
    form->Memo1.SetText("1\r\n2\r\n3\r\n4\r\nbad\r\n6\r\n7\r\n8\r\n");
    QTRY_COMPARE_WITH_TIMEOUT(texts.size(), 2, 30000);
    QCOMPARE(texts.last(), QStringLiteral("'bad' is not a valid integer value."));
    form->Button9->click();
}

void TestWindow::hugeSpeedEndsPasses()
{
    for (int k = 0; k < 10; ++k)
        form->Memo1.recordPosition(k, k);
    form->Button2->click();
    form->Timer1->stop(); // ticks by hand from here
    // One tick at the normal speed first moves PlayIndex off zero, so that adding INT_MAX to it
    // would leave the range of an int.
    form->run<&TForm1::Timer1Timer>();
    Speed = INT_MAX;
    int boxes = 0;
    ModalWatcher watcher([&](QWidget *modal) {
        ++boxes;
        modal->close();
    });
    for (int i = 0; i < 5; ++i)
        form->run<&TForm1::Timer1Timer>();
    QCoreApplication::processEvents();
    QCOMPARE(boxes, 0);
    // Fits a pass that starts over at 0 and takes a single step of INT_MAX; a sum that wrapped
    // around would be negative.
    QCOMPARE(PlayIndex, INT_MAX); // each tick ended a pass
}

void TestWindow::rememberedNameOffered_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("message");
    QTest::newRow("Save") << "Button4" << "Cannot create file %1.";
    QTest::newRow("Load") << "Button5" << "Cannot open file %1.";
}

// Uses the real dialogs, so two modal windows come one after the other: the file dialog, confirmed
// unchanged, and then the error box that names the path.
void TestWindow::rememberedNameOffered()
{
    // The name last chosen, in a folder that is gone since: offered whole,
    // and used whole, even where the working folder holds a file by the
    // same name below it.
    QFETCH(QString, button);
    QFETCH(QString, message);
    TForm1 real; // with the system's dialogs
    real.resize(400, 300);
    real.show();
    QTemporaryDir dir;
    const QString gone = dir.filePath(QStringLiteral("gone"));
    // The folder must exist while the names are set and is removed afterwards, which is the state
    // a user comes back to after deleting it.
    QVERIFY(QDir().mkpath(gone));
    const QString path = gone + QStringLiteral("/pic.txt");
    real.SaveDialog1.fileName = path;
    real.OpenDialog1.fileName = path;
    QVERIFY(QDir(gone).removeRecursively());
    real.Memo1.recordPosition(1, 2);
    QTemporaryDir working;
    // Appends the absolute path to the working folder: /tmp/w and /tmp/a/gone/pic.txt give
    // /tmp/w/tmp/a/gone/pic.txt. A path that lost its leading slash would lead here.
    const QString decoy = working.path() + path;
    QVERIFY(QDir().mkpath(QFileInfo(decoy).absolutePath()));
    QFile decoyFile(decoy);
    QVERIFY(decoyFile.open(QIODevice::WriteOnly));
    decoyFile.write("9\r\n9\r\n");
    decoyFile.close();
    QString offered, text;
    ModalWatcher watcher([&](QWidget *modal) {
        if (auto *dialog = qobject_cast<QFileDialog *>(modal)) {
            auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            // This is the object name of the name field in Qt's own file dialog. What it shows may
            // be relative, so it is completed with the dialog's folder before the comparison.
            offered = edit ? dialog->directory().absoluteFilePath(edit->text()) : QStringLiteral("<no edit>");
            QTest::keyClick(edit, Qt::Key_Return); // confirm at once
        } else {
            text = openBoxText();
            modal->close();
        }
    });
    const QString workingFolder = QDir::currentPath();
    QVERIFY(QDir::setCurrent(working.path()));
    real.ToolBar1->findChild<QPushButton *>(button)->click();
    QTRY_VERIFY(!text.isEmpty());
    // Put back before the comparisons, since one that fails returns from the test, and the
    // temporary working folder is deleted with it.
    QDir::setCurrent(workingFolder);
    QCOMPARE(offered, path);
    QCOMPARE(text, message.arg(path));
    // The failed Save must not have created the missing folder again.
    QCOMPARE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
    QCOMPARE(recorded(real), QStringLiteral("1 2"));
    QVERIFY(decoyFile.open(QIODevice::ReadOnly));
    // The decoy was neither loaded, as the list above shows, nor overwritten.
    QCOMPARE(decoyFile.readAll(), QByteArray("9\r\n9\r\n"));
}

// Opens a file dialog and a colour dialog, closes both, and then checks that the configuration
// folder still holds the one file main wrote, byte for byte.
void TestWindow::nothingKeptBetweenRuns()
{
    // main() pointed the user's configuration at this folder, with a
    // history left there by some earlier program.
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // Stops the test if the folder is not the temporary one, so a user's real settings are never
    // examined here.
    QVERIFY(config.startsWith(QDir::tempPath()));
    QStringList history;
    ModalWatcher watcher([&](QWidget *modal) {
        if (auto *dialog = qobject_cast<QFileDialog *>(modal))
            history = dialog->history();
        modal->close();
    });
    SystemDialogs real;
    QString name;
    // Closing the dialog counts as Cancel, so the call returns false.
    QVERIFY(!real.openFile(form, name));
    TColor colour = clBlue;
    QVERIFY(!real.chooseColour(form, colour));
    QCOMPARE(watcher.seen, 2);
    // Only what this run chose, nothing of the earlier history.
    QVERIFY2(!history.contains(QStringLiteral("/left/by/someone")), qPrintable(history.join(QLatin1Char(' '))));
    QStringList files;
    for (QDirIterator it(config, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        files << it.next();
    QCOMPARE(files, QStringList{config + QStringLiteral("/QtProject.conf")});
    QFile conf(files.first());
    QVERIFY(conf.open(QIODevice::ReadOnly));
    QCOMPARE(conf.readAll(), QByteArray("[FileDialog]\nhistory=/left/by/someone\n"));
}

void TestWindow::returnPressesFocusedButton()
{
    // Keyboard focus needs an active window, which a test run does not get by itself on every
    // desktop.
    QApplication::setActiveWindow(form);
    form->Button1->setFocus();
    // Return starts the recording and Space stops it, so the caption shows that both keys press
    // the button.
    QTest::keyClick(form->Button1, Qt::Key_Return);
    QCOMPARE(form->Button1->text(), QStringLiteral("Остановить"));
    QTest::keyClick(form->Button1, Qt::Key_Space);
    QCOMPARE(form->Button1->text(), QStringLiteral("Записать"));
    QVERIFY(form->ToolBar1->isVisible());
}

// The extra mouse buttons must leave no trace: no position, no picture and no pen left down.
void TestWindow::sideButtonsDoNotDraw_data()
{
    QTest::addColumn<int>("button");
    QTest::newRow("back (X1)") << int(Qt::XButton1);
    QTest::newRow("forward (X2)") << int(Qt::XButton2);
}

void TestWindow::sideButtonsDoNotDraw()
{
    QFETCH(int, button);
    form->Button1->click();
    drag(*form, {{10, 20}, {11, 22}}, Qt::MouseButton(button));
    QCOMPARE(form->Memo1.Count(), 0);
    QVERIFY(!form->Image1->hasPicture());
    QVERIFY(!PenDown);
}

void TestWindow::recordAfterPlayDrawsWhite()
{
    // Record after playback: a fresh image, so white dots with black outlines.
    for (int k = 0; k < 10; ++k)
        form->Memo1.recordPosition(20 * k + 20, 100);
    form->Button2->click();
    // The timer is stopped so that the single tick below is the only one, whatever the speed of
    // the machine.
    form->Timer1->stop();
    form->Timer1Timer();
    // Playback has left its own fill colour behind; the recording below must not inherit it.
    QCOMPARE(form->Image1->fillColour(), clBlue);
    form->Button1->click();
    drag(*form, {{50, 50}});
    QCOMPARE(pixel(*form, 50, 50), White);
    // At size 7 the outline lies at 50 - 7 = 43, both above the centre and to its left.
    QCOMPARE(pixel(*form, 50, 43), Black);
    QCOMPARE(pixel(*form, 43, 50), Black);
    QCOMPARE(form->Image1->fillColour(), clWhite);
}

void TestWindow::keyShowsHiddenToolBar_data()
{
    // Each key with the text X11 gives it: a key that types a character,
    // a control character included, shows the toolbar.
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("shows");
    const int none = Qt::NoModifier, ctrl = Qt::ControlModifier;
    QTest::newRow("q") << int(Qt::Key_Q) << none << "q" << true;
    QTest::newRow("7") << int(Qt::Key_7) << none << "7" << true;
    QTest::newRow("Space") << int(Qt::Key_Space) << none << " " << true;
    QTest::newRow("Backspace") << int(Qt::Key_Backspace) << none << "\b" << true;
    QTest::newRow("Tab") << int(Qt::Key_Tab) << none << "\t" << true;
    QTest::newRow("Return") << int(Qt::Key_Return) << none << "\r" << true;
    QTest::newRow("Escape") << int(Qt::Key_Escape) << none << "\x1b" << true;
    // A control character is the letter's code without its upper bits: A is 0x41 and gives 0x01,
    // and the bracket 0x5B gives 0x1B, the same character as Escape.
    QTest::newRow("Ctrl+A") << int(Qt::Key_A) << ctrl << "\x01" << true;
    QTest::newRow("Ctrl+[") << int(Qt::Key_BracketLeft) << ctrl << "\x1b" << true;
    QTest::newRow("Ctrl+\\") << int(Qt::Key_Backslash) << ctrl << "\x1c" << true;
    QTest::newRow("Ctrl+]") << int(Qt::Key_BracketRight) << ctrl << "\x1d" << true;
    // On a Russian layout Ctrl+A's key keeps its letter (Qt's key for a
    // letter is its capital); it types Ctrl+A's control character all the
    // same where the window comes from.
    QTest::newRow("Ctrl+Ф, Russian layout") << int(u'Ф') << ctrl << "ф" << true;
    // AltGr is a group switch in X11, not Alt.
    QTest::newRow("AltGr+Q, German layout") << int(Qt::Key_At) << int(Qt::GroupSwitchModifier) << "@" << true;
    QTest::newRow("Shift") << int(Qt::Key_Shift) << int(Qt::ShiftModifier) << "" << false;
    // Delete carries a control character as well but must not show the toolbar, so having text is
    // not enough.
    QTest::newRow("Delete") << int(Qt::Key_Delete) << none << "\x7f" << false;
    // Alt's letters go to the menu; the Windows key and Ctrl with a digit
    // or a sign type nothing, whatever text Qt gives them.
    QTest::newRow("Alt+A") << int(Qt::Key_A) << int(Qt::AltModifier) << "a" << false;
    QTest::newRow("Ctrl+Alt+A") << int(Qt::Key_A) << int(Qt::ControlModifier | Qt::AltModifier) << "\x01" << false;
    QTest::newRow("Super+A") << int(Qt::Key_A) << int(Qt::MetaModifier) << "a" << false;
    QTest::newRow("Ctrl+1") << int(Qt::Key_1) << ctrl << "1" << false;
    // The text is the same as for Escape and for Ctrl with the bracket, yet the toolbar stays
    // hidden: the key has to be looked at along with the text.
    QTest::newRow("Ctrl+3") << int(Qt::Key_3) << ctrl << "\x1b" << false;
    QTest::newRow("Ctrl+-") << int(Qt::Key_Minus) << ctrl << "-" << false;
}

void TestWindow::keyShowsHiddenToolBar()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, text);
    QFETCH(bool, shows);
    QApplication::setActiveWindow(form);
    // Play hides the toolbar and leaves the focus with the form itself, which is where the key has
    // to arrive.
    form->Button2->click();
    QVERIFY(!form->ToolBar1->isVisible());
    QCOMPARE(QApplication::focusWidget(), form);
    // The text is passed explicitly here, while QTest's keyClick would work it out from the key
    // and miss the rows where the two differ.
    QTest::sendKeyEvent(QTest::Click, form, Qt::Key(key), text, Qt::KeyboardModifiers(modifiers));
    QCOMPARE(form->ToolBar1->isVisible(), shows);
    // The image moves down by the toolbar's 29 rows when it shows and fills the window from row 0
    // when it does not.
    QCOMPARE(form->Image1->geometry().top(), shows ? 29 : 0);
}

void TestWindow::playSequence()
{
    form->Button1->click();
    drag(*form, {{5, 5}, {6, 6}, {7, 7}, {8, 8}});
    QCOMPARE(form->Image1->picture().height(), 571);
    // A leftover index that Play has to reset; with 0 here the check below could not fail.
    PlayIndex = 9;
    form->Button2->click();
    QCOMPARE(form->Button1->text(), QStringLiteral("Записать"));
    QVERIFY(!form->ToolBar1->isVisible());
    QCOMPARE(PlayIndex, 0);
    QVERIFY(form->Timer1->isActive());
    QCOMPARE(form->Image1->fillColour(), clBlack);
    // A fresh white image over the whole window.
    QCOMPARE(form->Image1->picture().size(), QSize(800, 600));
    QCOMPARE(pixel(*form, 5, 2), White);
    QCOMPARE(recorded(*form), QStringLiteral("5 5 6 6 7 7 8 8"));
    // Recording is off: a drag records nothing.
    drag(*form, {{50, 50}});
    // Four recorded positions are eight numbers, and the drag during playback has added none.
    QCOMPARE(form->Memo1.Count(), 8);

    // Called by hand; no event loop runs between these steps, so the real timer cannot slip in a
    // tick. The first tick paints at the second recorded position, 6, 6.
    form->Timer1Timer();
    QCOMPARE(pixel(*form, 6, 6), Blue);
    form->Button2->click(); // Play again: fresh image, from the start
    QCOMPARE(PlayIndex, 0);
    QCOMPARE(pixel(*form, 6, 6), White);
}

// Positions lie 20 pixels apart from x = 20. The first tick paints at 20 * 1 + 20 = 40, the next
// at 60 and the third at 80, and each must use the colour and size set at that moment.
void TestWindow::playbackDrawsWithCurrentColour()
{
    for (int k = 0; k < 10; ++k)
        form->Memo1.recordPosition(20 * k + 20, 100);
    form->Button2->click();
    form->Button2->click();
    form->Timer1->stop(); // ticks by hand from here
    form->Timer1Timer();
    QCOMPARE(pixel(*form, 40, 100), Blue);

    dialogs.colour = TColor::fromRgb(0xFF0000);
    form->Button6->click();
    QCOMPARE(dialogs.offeredColour, clBlue);
    QCOMPARE(form->ColorDialog1.Color, TColor::fromRgb(0xFF0000));
    form->Timer1Timer();
    QCOMPARE(pixel(*form, 60, 100), QRgb(0xFF0000));

    dialogs.entry = QStringLiteral("3");
    form->Button8->click(); // size 3: the next dot is 6 across
    form->Timer1Timer();
    QCOMPARE(pixel(*form, 80 - 3, 100), Black);
    // The dot at 60 had size 7 and ends at column 66, so column 76 can be white only if the new
    // dot really shrank to 77 to 82.
    QCOMPARE(pixel(*form, 80 - 4, 100), White);

    form->CheckBox1->setChecked(true);
    // Three ticks have passed; six more make nine, enough for the positions from index 1 to index
    // 9.
    for (int i = 0; i < 6; ++i)
        form->Timer1Timer(); // the pass ends and clears
    // The frame's black corner and the button face where the dot at 60 was are the marks of a
    // clear.
    QCOMPARE(pixel(*form, 0, 0), Black);
    QCOMPARE(pixel(*form, 60, 100), form->Image1->rgbOf(clBtnFace) & 0xFFFFFF);
}

void TestWindow::saveAndLoad()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("rec.txt"));
    form->Button1->click();
    drag(*form, {{10, 20}, {11, 22}});
    dialogs.fileName = path;
    form->Button4->click();
    QFile saved(path);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    // The file format is one number per line, x before y, with a carriage return and line feed
    // after the last one too.
    QCOMPARE(saved.readAll(), QByteArray("10\r\n20\r\n11\r\n22\r\n"));
    form->Button4->click();
    QCOMPARE(dialogs.offeredName, path); // starts on the name last chosen

    QFile other(dir.filePath(QStringLiteral("other.txt")));
    QVERIFY(other.open(QIODevice::WriteOnly));
    // Bare line feeds and no line end after the last number; Load has to accept both.
    other.write("1\n2\n3\n4\n5\n6");
    other.close();
    form->Button2->click();
    const QImage before = form->Image1->picture();
    dialogs.fileName = other.fileName();
    form->Button5->click();
    QCOMPARE(recorded(*form), QStringLiteral("1 2 3 4 5 6"));
    QVERIFY(form->Timer1->isActive()); // Load touches neither playback nor the picture
    // Holds although playback is running, because no event loop has run since the copy was made
    // and so no tick could draw.
    QCOMPARE(form->Image1->picture(), before);
    QVERIFY(dialogs.offeredName.isEmpty()); // the open dialog has its own name
}

// With answer false, each button that asks something is pressed once, and neither a file nor the
// list, the colour or a setting may change.
void TestWindow::dialogCancelChangesNothing()
{
    QTemporaryDir dir;
    form->Memo1.recordPosition(1, 2);
    dialogs.answer = false;
    dialogs.fileName = dir.filePath(QStringLiteral("never.txt"));
    form->Button4->click();
    form->Button5->click();
    QVERIFY(!QFile::exists(dialogs.fileName));
    QCOMPARE(recorded(*form), QStringLiteral("1 2"));
    form->Button6->click();
    QCOMPARE(form->ColorDialog1.Color, clBlue);
    // Differ from the starting values 2 and 7, so a prompt that reset the settings on Cancel would
    // be noticed too.
    Speed = 4;
    DotSize = 3;
    form->Button7->click();
    form->Button8->click();
    QCOMPARE(Speed, 4);
    QCOMPARE(DotSize, 3);
}

void TestWindow::loadMissingFile()
{
    QTemporaryDir dir;
    form->Memo1.recordPosition(1, 2);
    dialogs.fileName = dir.filePath(QStringLiteral("missing.txt"));
    try {
        // Called directly and not by a click, so the exception reaches the test and does not
        // become a box. Its message has no full stop at the end; boxText adds that for display.
        form->Button5Click();
        QFAIL("loaded");
    } catch (const FileError &e) {
        QCOMPARE(e.message(), QStringLiteral("Cannot open file %1").arg(dialogs.fileName));
    }
    QCOMPARE(recorded(*form), QStringLiteral("1 2"));
}

void TestWindow::promptEntries_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<int>("speed");
    QTest::addColumn<int>("size");
    QTest::addColumn<QStringList>("asked");
    // Title, prompt and initial text. The two buttons differ in the title and in the number they
    // suggest, and neither suggestion is the value currently set.
    const QStringList speedPrompt{"Введите число", "Введите число", "10"};
    const QStringList sizePrompt{"Размер", "Введите число", "15"};
    QTest::newRow("speed 10") << "Button7" << "10" << 10 << 7 << speedPrompt;
    // The speed comes out as an even number, rounded down: 7 gives 6, and 1 in the next row gives
    // 0.
    QTest::newRow("speed 7") << "Button7" << "7" << 6 << 7 << speedPrompt;
    QTest::newRow("speed 1") << "Button7" << "1" << 0 << 7 << speedPrompt;
    // A negative speed ends as 2, which is also the value a new form starts with.
    QTest::newRow("speed -5") << "Button7" << "-5" << 2 << 7 << speedPrompt;
    QTest::newRow("size 15") << "Button8" << "15" << 2 << 15 << sizePrompt;
    // A negative size is taken as it is; dotOddSizes shows how such a dot is drawn.
    QTest::newRow("size -4") << "Button8" << "-4" << 2 << -4 << sizePrompt;
    // The dollar sign marks a hexadecimal number, so 10 means 16.
    QTest::newRow("size $10") << "Button8" << "$10" << 2 << 16 << sizePrompt;
}

void TestWindow::promptEntries()
{
    QFETCH(QString, button);
    QFETCH(QString, entry);
    QFETCH(int, speed);
    QFETCH(int, size);
    QFETCH(QStringList, asked);
    dialogs.entry = entry;
    form->ToolBar1->findChild<QPushButton *>(button)->click();
    QCOMPARE(Speed, speed);
    QCOMPARE(DotSize, size);
    QCOMPARE(dialogs.promptAsked, asked);
}

void TestWindow::promptDialog()
{
    SystemDialogs real;
    // Copies of what the dialog showed, compared after it has closed.
    struct Seen
    {
        QString title, prompt, text, selected;
        int maxLength = 0;
        int width = 0;
        int titleRoom = 0;
        bool okDefault = false;
    } seen;
    auto look = [&](QWidget *modal) {
        seen.title = modal->windowTitle();
        seen.prompt = modal->findChild<QLabel *>()->text();
        auto *edit = modal->findChild<QLineEdit *>();
        seen.text = edit->text();
        seen.selected = edit->selectedText();
        seen.maxLength = edit->maxLength();
        auto *box = modal->findChild<QDialogButtonBox *>();
        seen.okDefault = box->button(QDialogButtonBox::Ok)->isDefault();
        seen.width = modal->width();
        // The whole title in the title font the platform reports, bold as
        // window managers draw titles, centred between three buttons on
        // one side and room for as much on the other.
        QFont title = QFontDatabase::systemFont(QFontDatabase::TitleFont);
        title.setBold(true);
        // Six title bar heights: three for the buttons on one side and three for the matching room
        // on the other, each button taken to be as wide as the bar is high.
        seen.titleRoom = QFontMetrics(title).horizontalAdvance(seen.title) +
                         6 * modal->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, modal);
    };

    QString text = QStringLiteral("15");
    {
        // Lives in a block of its own, so it is gone before the second dialog opens; otherwise it
        // would press Escape there as well.
        ModalWatcher watcher([&](QWidget *modal) {
            look(modal);
            QTest::keyClick(modal->findChild<QLineEdit *>(), Qt::Key_Escape);
        });
        QVERIFY(!real.inputQuery(form, QStringLiteral("Введите число"), QStringLiteral("Введите число"), text));
    }
    // Cancelling leaves the caller's text alone.
    QCOMPARE(text, QStringLiteral("15"));
    QCOMPARE(seen.title, QStringLiteral("Введите число"));
    QVERIFY2(seen.width >= seen.titleRoom, qPrintable(QStringLiteral("%1 px for %2").arg(seen.width).arg(seen.titleRoom)));
    QCOMPARE(seen.prompt, QStringLiteral("Введите число"));
    QCOMPARE(seen.selected, QStringLiteral("15"));
    QCOMPARE(seen.maxLength, 255);
    QVERIFY(seen.okDefault);

    ModalWatcher watcher([&](QWidget *modal) {
        auto *edit = modal->findChild<QLineEdit *>();
        QTest::keyClicks(edit, QStringLiteral("42"));
        QTest::keyClick(edit, Qt::Key_Return);
    });
    QVERIFY(real.inputQuery(form, QStringLiteral("t"), QStringLiteral("p"), text));
    QCOMPARE(text, QStringLiteral("42")); // typing replaced the selected text
}

// The real prompt blocks inputQuery, yet playback has to go on beneath it, so the watcher waits
// for PlayIndex to grow before it closes the dialog.
void TestWindow::playbackTicksDuringPrompt()
{
    for (int k = 0; k < 100; ++k)
        form->Memo1.recordPosition(k, k);
    form->Button2->click();
    SystemDialogs real;
    std::int32_t before = -1, after = -1;
    ModalWatcher watcher([&](QWidget *modal) {
        before = PlayIndex;
        QTRY_VERIFY_WITH_TIMEOUT(PlayIndex > before, 30000);
        after = PlayIndex;
        modal->close();
    });
    QString text = QStringLiteral("10");
    real.inputQuery(form, QStringLiteral("t"), QStringLiteral("p"), text);
    QVERIFY2(after > before, "no tick while the prompt was open");
}

void TestWindow::titleFromProgram_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("title");
    QTest::newRow("/usr/bin/Project1") << "/usr/bin/Project1" << "Project1";
    // The folder has to go before the name is cut at a dot, as this path begins with one. What is
    // left gets a capital first letter and small ones after it.
    QTest::newRow("./PROJECT1.bin") << "./PROJECT1.bin" << "Project1";
    // The cut is at the first dot, not the last, which would give a.b.
    QTest::newRow("a.b.c") << "a.b.c" << "a";
    QTest::newRow("empty") << "" << "";
}

void TestWindow::titleFromProgram()
{
    QFETCH(QString, path);
    QFETCH(QString, title);
    QCOMPARE(TApplication::titleFromProgramPath(path), title);
}

void TestWindow::russianSession_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("accept");
    // The ampersand marks the shortcut letter in Qt's button texts and is part of what text()
    // returns.
    QTest::newRow("Button4") << "Button4" << "Сохранить" << "&Сохранить";
    QTest::newRow("Button5") << "Button5" << "Загрузить" << "&Открыть";
}

// Qt's own dialogs speak the session's language; the program's captions
// are its own and stay.
void TestWindow::russianSession()
{
    if (QLocale().language() != QLocale::Russian)
        QSKIP("needs LANG=ru_RU.UTF-8, as tst_window_ru runs it");
    QFETCH(QString, button);
    QFETCH(QString, caption);
    QFETCH(QString, accept);
    TForm1 real;
    real.show();
    QVERIFY(QTest::qWaitForWindowExposed(&real));
    auto *pressed = real.findChild<QPushButton *>(button);
    QCOMPARE(pressed->text(), caption);
    QStringList texts;
    ModalWatcher watcher([&](QWidget *modal) {
        if (auto *box = modal->findChild<QDialogButtonBox *>()) {
            // Collects the button texts while the dialog is open, as they cannot be read once it
            // is gone.
            for (QAbstractButton *b : box->buttons())
                texts << b->text();
        }
        modal->close();
    });
    pressed->click();
    QTRY_VERIFY(!texts.isEmpty());
    // The order of the buttons depends on the desktop's style, so both sides are compared sorted;
    // the ampersand sorts before Cyrillic letters.
    texts.sort();
    QCOMPARE(texts, (QStringList{accept, QStringLiteral("Отмена")}));
    QCOMPARE(pressed->text(), caption);
}

void TestWindow::windowIcon()
{
    // Removes an icon set earlier in the run, so the sizes found below can come only from the call
    // under test.
    QApplication::setWindowIcon(QIcon());
    TForm1 window(&dialogs);
    // Has to be called before the window is shown, since it waits for the first paint.
    TApplication::setIconAfterFirstPaint(&window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The icon may arrive some time after the window is exposed, so the check is repeated until it
    // holds or times out.
    QTRY_COMPARE(QApplication::windowIcon().availableSizes(),
                 (QList<QSize>{{16, 16}, {32, 32}, {48, 48}, {64, 64}}));
    // A window without an icon of its own reports the application's.
    QCOMPARE(window.windowIcon().availableSizes().size(), 4);
}

int main(int argc, char *argv[])
{
    // A user's configuration with a file dialog history in it; the
    // program must neither read nor change it.
    QTemporaryDir config;
    // Must come before the application object is made, so that Qt finds this folder from its first
    // look at the settings.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    {
        // The block around it closes the file, and so writes it out, before the application
        // starts.
        QFile conf(config.filePath(QStringLiteral("QtProject.conf")));
        if (!conf.open(QIODevice::WriteOnly))
            return 1;
        conf.write("[FileDialog]\nhistory=/left/by/someone\n");
    }
    TApplication app(argc, argv);
    TestWindow test;
    // The result is the number of failed tests, so the process ends with 0 only when none failed.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_window.moc"
