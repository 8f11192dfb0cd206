#pragma once

#include "Dialogs.h"
#include "DrawingSurface.h"
#include "PointList.h"
#include "TColor.h"

#include <QElapsedTimer>
#include <QWidget>

#include <cstdint>
#include <exception>
#include <memory>

class QCheckBox;
class QPushButton;
class QTimer;

// What the file dialogs and the colour chooser remember between uses.
struct TFileDialog
{
    QString fileName;
};

struct TColorDialog
{
    TColor Color = clBlue;
};

class TForm1 : public QWidget
{
    Q_OBJECT

public:
    // Without dialogs of the caller's, the system's are used.
    explicit TForm1(Dialogs *dialogs = nullptr, QWidget *parent = nullptr);
    ~TForm1() override;

    // Puts the window over the desktop's work area.
    void showOverWorkArea();

private:
    std::unique_ptr<SystemDialogs> m_systemDialogs;
    Dialogs *m_dialogs = nullptr;

public:
    DrawingSurface *Image1;
    QWidget *ToolBar1;
    QPushButton *Button1;
    QPushButton *Button2;
    QPushButton *Button3;
    PointList Memo1;
    QTimer *Timer1;
    QCheckBox *CheckBox1;
    QPushButton *Button4;
    QPushButton *Button5;
    TFileDialog OpenDialog1;
    TFileDialog SaveDialog1;
    QPushButton *Button6;
    TColorDialog ColorDialog1;
    QPushButton *Button7;
    QPushButton *Button8;
    QPushButton *Button9;

    void Button1Click();
    void Image1MouseDown(Qt::MouseButton button, QPoint pos);
    void Image1MouseMove(Qt::MouseButtons buttons, QPoint pos);
    void Image1MouseUp(Qt::MouseButton button, QPoint pos);
    void Button2Click();
    void Timer1Timer();
    void Button3Click();
    void Button4Click();
    void Button5Click();
    void Button6Click();
    void Button7Click();
    void FormCreate();
    void Button8Click();
    void FormKeyPress(QChar key);
    void Button9Click();

    // Runs a handler as the message loop runs it: a failure ends the
    // handler and is reported once control is back in the loop, so no
    // exception ever travels through Qt's own frames.
    template <auto Handler, typename... Args>
    void run(Args... args)
    {
        try {
            (this->*Handler)(args...);
        } catch (...) {
            reportFailure(std::current_exception(), isTick<Handler>());
        }
    }

    // After a playback failure's box closes, playback failures go
    // unreported this long, so that the toolbar can be reached.
    int quietAfterPlaybackErrorMs = 2000;

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    template <auto Handler>
    static constexpr bool isTick()
    {
        if constexpr (std::is_same_v<decltype(Handler), void (TForm1::*)()>)
            return Handler == &TForm1::Timer1Timer;
        else
            return false;
    }

    QPushButton *addButton(const char *name, const QString &caption, int left, int width);
    void buildToolBar();
    void describeSurface();
    void wireEvents();
    void reportFailure(std::exception_ptr failure, bool playback);
    bool playbackQuiet() const;
    void showPendingFailure();

    QString m_pendingFailure;
    bool m_failurePending = false;
    bool m_pendingFromPlayback = false;
    QElapsedTimer m_sincePlaybackBox; // since a playback failure's box closed
};

extern TForm1 *Form1;
extern bool PenDown;
extern std::int32_t DotSize;
extern std::int32_t Speed;
extern std::int32_t PlayIndex;
