#pragma once

#include "Dialogs.h"
#include "DrawingSurface.h"
#include "PointList.h"
#include "TColor.h"

#include <QWidget>

#include <cstdint>
#include <memory>

class QCheckBox;
class QPushButton;
class QTimer;

// The file dialogs remember the name last chosen; the colour chooser its
// colour. Each asks through the window's Dialogs.
class TFileDialog
{
public:
    using Ask = bool (Dialogs::*)(QWidget *, QString &);
    TFileDialog(Dialogs *&dialogs, Ask ask) : m_dialogs(dialogs), m_ask(ask) {}
    bool Execute(QWidget *parent) { return (m_dialogs->*m_ask)(parent, FileName); }
    QString FileName;

private:
    Dialogs *&m_dialogs;
    Ask m_ask;
};

class TColorDialog
{
public:
    explicit TColorDialog(Dialogs *&dialogs) : m_dialogs(dialogs) {}
    bool Execute(QWidget *parent) { return m_dialogs->ChooseColour(parent, Color); }
    TColor Color = clBlue;

private:
    Dialogs *&m_dialogs;
};

class TForm1 : public QWidget
{
    Q_OBJECT

public:
    // Without dialogs of the caller's, the system's are used.
    explicit TForm1(Dialogs *dialogs = nullptr, QWidget *parent = nullptr);
    ~TForm1() override;

    // Puts the window over the desktop's work area.
    void ShowOverWorkArea();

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

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    QPushButton *addButton(const char *name, const QString &caption, int left, int width);
    void buildToolBar();
    void wireEvents();
};

extern TForm1 *Form1;
extern bool PenDown;
extern std::int32_t DotSize;
extern std::int32_t Speed;
extern std::int32_t PlayIndex;
