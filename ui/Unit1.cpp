#include "Unit1.h"

#include "DrawingSettings.h"
#include "Playback.h"
#include "TApplication.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLayout>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

TForm1 *Form1 = nullptr;
bool PenDown = false;
std::int32_t DotSize = 0;
std::int32_t Speed = 0;
std::int32_t PlayIndex = 0;

namespace {

const QString RecordCaption = QStringLiteral("Записать");
const QString StopCaption = QStringLiteral("Остановить");

// Shows the busy cursor while a long file operation runs.
class BusyCursor
{
public:
    BusyCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QGuiApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor &) = delete;
    BusyCursor &operator=(const BusyCursor &) = delete;
};

// Whether a key press types a character as the window's own platform
// counts one: only such a press reaches FormKeyPress. Qt gives text to
// presses that type nothing there.
bool typesCharacter(const QKeyEvent &event)
{
    const QString text = event.text();
    // Qt gives Delete the text DEL, but the key types nothing.
    if (text.isEmpty() || event.key() == Qt::Key_Delete)
        return false;
    // Alt's letters go to the menu; the Windows key types nothing. AltGr
    // is neither: X11 reports it as a group switch.
    if (event.modifiers() & (Qt::AltModifier | Qt::MetaModifier))
        return false;
    if (!(event.modifiers() & Qt::ControlModifier))
        return true;
    // With Ctrl a letter or [ \ ] types a control character; a digit types
    // nothing, though X11 makes some of them control characters too. On a
    // layout without Latin letters the letter stays as it is.
    const int key = event.key();
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return false;
    const QChar typed = text.front();
    return typed.unicode() < 0x20 || typed.isLetter();
}

} // namespace

TForm1::TForm1(Dialogs *dialogs, QWidget *parent)
    : QWidget(parent), m_systemDialogs(dialogs ? nullptr : std::make_unique<SystemDialogs>()),
      m_dialogs(dialogs ? dialogs : m_systemDialogs.get())
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Рисуем"));
    setWindowFlag(Qt::FramelessWindowHint);
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);
    setFocusPolicy(Qt::ClickFocus);
    resize(1007, 705);

    Image1 = new DrawingSurface(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setAccessibleName(QStringLiteral("Рисунок"));
    buildToolBar();
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setTimerType(Qt::PreciseTimer);
    Timer1->setInterval(10);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(ToolBar1);
    layout->addWidget(Image1, 1);

    wireEvents();
    FormCreate();
    describeSurface();
}

TForm1::~TForm1() = default;

QPushButton *TForm1::addButton(const char *name, const QString &caption, int left, int width)
{
    auto *button = new QPushButton(caption, ToolBar1);
    button->setObjectName(QLatin1String(name));
    button->setGeometry(left, 2, width, 22);
    button->setAutoDefault(true); // Return presses a focused button, as Space does
    return button;
}

void TForm1::buildToolBar()
{
    ToolBar1 = new QWidget(this);
    ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    ToolBar1->setFixedHeight(29);
    ToolBar1->setAccessibleName(QStringLiteral("Панель команд"));
    ToolBar1->setAccessibleDescription(QStringLiteral("Запись, воспроизведение, файлы и настройки"));
    Button1 = addButton("Button1", RecordCaption, 0, 105);
    Button9 = addButton("Button9", QStringLiteral("Дописать"), 105, 75);
    Button2 = addButton("Button2", QStringLiteral("Воспроизвести"), 180, 134);
    CheckBox1 = new QCheckBox(QStringLiteral("Очищать"), ToolBar1);
    CheckBox1->setObjectName(QStringLiteral("CheckBox1"));
    CheckBox1->setGeometry(314, 2, 97, 22);
    Button4 = addButton("Button4", QStringLiteral("Сохранить"), 411, 94);
    Button5 = addButton("Button5", QStringLiteral("Загрузить"), 505, 104);
    Button6 = addButton("Button6", QStringLiteral("Цвет"), 609, 75);
    Button7 = addButton("Button7", QStringLiteral("Скорость"), 684, 75);
    Button8 = addButton("Button8", QStringLiteral("Размер"), 759, 75);
    Button3 = addButton("Button3", QStringLiteral("Выход"), 834, 75);

    const QList<QWidget *> tabOrder{Button1, Button2, CheckBox1, Button4, Button5,
                                    Button6, Button7, Button8,   Button3, Button9};
    for (qsizetype i = 1; i < tabOrder.size(); ++i)
        setTabOrder(tabOrder[i - 1], tabOrder[i]);
}

void TForm1::wireEvents()
{
    connect(Button1, &QPushButton::clicked, this, &TForm1::run<&TForm1::Button1Click>);
    connect(Button9, &QPushButton::clicked, this, &TForm1::run<&TForm1::Button9Click>);
    connect(Button2, &QPushButton::clicked, this, &TForm1::run<&TForm1::Button2Click>);
    connect(Button4, &QPushButton::clicked, this, &TForm1::run<&TForm1::Button4Click>);
    connect(Button5, &QPushButton::clicked, this, &TForm1::run<&TForm1::Button5Click>);
    connect(Button6, &QPushButton::clicked, this, &TForm1::run<&TForm1::Button6Click>);
    connect(Button7, &QPushButton::clicked, this, &TForm1::run<&TForm1::Button7Click>);
    connect(Button8, &QPushButton::clicked, this, &TForm1::run<&TForm1::Button8Click>);
    connect(Button3, &QPushButton::clicked, this, &TForm1::run<&TForm1::Button3Click>);
    connect(Timer1, &QTimer::timeout, this, &TForm1::run<&TForm1::Timer1Timer>);
    connect(Image1, &DrawingSurface::mouseDown, this, &TForm1::run<&TForm1::Image1MouseDown, Qt::MouseButton, QPoint>);
    connect(Image1, &DrawingSurface::mouseMove, this, &TForm1::run<&TForm1::Image1MouseMove, Qt::MouseButtons, QPoint>);
    connect(Image1, &DrawingSurface::mouseUp, this, &TForm1::run<&TForm1::Image1MouseUp, Qt::MouseButton, QPoint>);
}

bool TForm1::playbackQuiet() const
{
    return m_sincePlaybackBox.isValid() && !m_sincePlaybackBox.hasExpired(quietAfterPlaybackErrorMs);
}

void TForm1::reportFailure(std::exception_ptr failure, bool playback)
{
    if (playback && playbackQuiet())
        return;
    if (m_failurePending)
        return; // one waits already
    m_pendingFailure = TApplication::messageOf(failure);
    m_pendingFromPlayback = playback;
    m_failurePending = true;
    QMetaObject::invokeMethod(this, &TForm1::showPendingFailure, Qt::QueuedConnection);
}

void TForm1::showPendingFailure()
{
    m_failurePending = false;
    // A tick's failure queued while the last box was still open.
    if (m_pendingFromPlayback && playbackQuiet())
        return;
    // Returns once the box is closed; the quiet time counts from then, and
    // only for a box that was shown.
    if (TApplication::showException(m_pendingFailure, this) && m_pendingFromPlayback)
        m_sincePlaybackBox.start();
}

void TForm1::showOverWorkArea()
{
    // Where the windowing system places windows itself (Wayland), the
    // nearest thing to covering the work area is a maximized window.
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
        showMaximized();
        return;
    }
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        setGeometry(screen->availableGeometry());
    // A window manager may place the window where it likes (XWayland's
    // does) but maximizes it over the work area; with none, the geometry
    // above holds.
    setWindowState(Qt::WindowMaximized);
    show();
    activateWindow(); // with no window manager to give it the keyboard
}

// Says what the surface shows, for screen readers.
void TForm1::describeSurface()
{
    Image1->setAccessibleDescription(Timer1->isActive() ? QStringLiteral("Воспроизведение рисунка")
                                                        : QStringLiteral("Рисунок мышью"));
}

void TForm1::FormCreate()
{
    Speed = DefaultSpeed;
    DotSize = DefaultDotSize;
}

void TForm1::keyPressEvent(QKeyEvent *event)
{
    if (!typesCharacter(*event)) {
        QWidget::keyPressEvent(event);
        return;
    }
    run<&TForm1::FormKeyPress>(event->text().front());
}

void TForm1::FormKeyPress(QChar)
{
    ToolBar1->setVisible(true);
}

void TForm1::Button3Click()
{
    close();
}

void TForm1::Button1Click()
{
    const QString mode = Button1->text();
    if (mode == RecordCaption) {
        Button1->setText(StopCaption);
        Timer1->stop();
        describeSurface();
        Memo1.Clear();
        Image1->removePicture();
    } else if (mode == StopCaption) {
        Button1->setText(RecordCaption);
    }
}

void TForm1::Button9Click()
{
    Timer1->stop();
    describeSurface();
    Button1->setText(StopCaption);
}

void TForm1::Image1MouseDown(Qt::MouseButton, QPoint)
{
    PenDown = true;
}

void TForm1::Image1MouseUp(Qt::MouseButton, QPoint)
{
    PenDown = false;
}

void TForm1::Image1MouseMove(Qt::MouseButtons, QPoint pos)
{
    if (!PenDown || Button1->text() != StopCaption)
        return;
    Memo1.recordPosition(pos.x(), pos.y());
    Image1->drawDot(pos.x(), pos.y(), DotSize);
}

void TForm1::Button2Click()
{
    Button1->setText(RecordCaption);
    ToolBar1->setVisible(false);
    layout()->activate(); // the surface takes the toolbar's room now
    startPlayback(PlayIndex);
    Image1->removePicture();
    Image1->setFillColour(clBlack);
    Timer1->start();
    describeSurface();
    setFocus(); // so that a key press reaches the window and shows the toolbar
}

void TForm1::Timer1Timer()
{
    playbackTick(PlayIndex, TickInput{Memo1, Speed, DotSize, ColorDialog1.Color, CheckBox1->isChecked()}, *Image1);
}

void TForm1::Button4Click()
{
    if (!m_dialogs->saveFile(this, SaveDialog1.fileName))
        return;
    BusyCursor busy;
    Memo1.Save(SaveDialog1.fileName);
}

void TForm1::Button5Click()
{
    if (!m_dialogs->openFile(this, OpenDialog1.fileName))
        return;
    BusyCursor busy;
    Memo1.Load(OpenDialog1.fileName);
}

void TForm1::Button6Click()
{
    m_dialogs->chooseColour(this, ColorDialog1.Color);
}

void TForm1::Button7Click()
{
    QString entry = QStringLiteral("10");
    if (m_dialogs->inputQuery(this, QStringLiteral("Введите число"), QStringLiteral("Введите число"), entry))
        Speed = speedFromEntry(entry.toUtf8());
}

void TForm1::Button8Click()
{
    QString entry = QStringLiteral("15");
    if (m_dialogs->inputQuery(this, QStringLiteral("Размер"), QStringLiteral("Введите число"), entry))
        DotSize = dotSizeFromEntry(entry.toUtf8());
}
