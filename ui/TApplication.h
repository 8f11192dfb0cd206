#pragma once

#include <QApplication>
#include <QTranslator>

#include <exception>

// The application object: its title, the error box, and the last resort
// for a failure that escapes a handler.
class TApplication : public QApplication
{
    Q_OBJECT

public:
    // Before the application object: how Qt is to talk to the desktop.
    static void choosePlatformSettings();

    TApplication(int &argc, char **argv);

    bool notify(QObject *receiver, QEvent *event) override;

    // The program file's name without its folder, cut at its first full
    // stop, every letter after the first in lower case.
    static QString titleFromProgramPath(const QString &path);
    // The message as the error box shows it.
    static QString boxText(const QString &message);
    // The message a failure is reported with.
    static QString messageOf(std::exception_ptr failure);

    QString title;

    // The modal error box over `window` (else the active window, else the
    // main one); returns once it is closed. At most one is open: while one
    // is, this shows nothing and returns false.
    static bool showException(const QString &message, QWidget *window = nullptr);

    // The window's icon in every size it comes in. It is the program's own:
    // looking it up in the icon theme first costs hundreds of file look-ups,
    // and the launcher takes its icon from the desktop entry anyway.
    static QIcon ownIcon();
    // Decoding and sending the icon takes a few per cent of the start; the
    // desktop needs it for the task bar, not for the first frame, so it is
    // set once `window` has painted.
    static void setIconAfterFirstPaint(QWidget *window);

private:
    static QWidget *mainWindow();

    // Qt's own dialogs speak the session's language; the program's texts
    // are its own and stay as they are.
    QTranslator m_qtTranslator;
    static inline bool s_showingError = false;
};
