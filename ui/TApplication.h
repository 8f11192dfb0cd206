#pragma once

#include <QApplication>

// The application object: its title, and the one place where a failure
// that escapes a handler is reported to the user.
class TApplication : public QApplication
{
    Q_OBJECT

public:
    TApplication(int &argc, char **argv);

    bool notify(QObject *receiver, QEvent *event) override;

    // The program file's name without its folder, cut at its first full
    // stop, every letter after the first in lower case.
    static QString titleFromProgramPath(const QString &path);
    // The message as the error box shows it.
    static QString boxText(const QString &message);

    QString Title;

    // True while an error box is open; playback holds its ticks meanwhile.
    static bool ShowingError() { return s_showingError; }

    void ShowException(const QString &message);

private:
    static inline bool s_showingError = false;
};
