#include "TApplication.h"

#include <QFileInfo>
#include <QIcon>
#include <QMessageBox>

#include <exception>

TApplication::TApplication(int &argc, char **argv) : QApplication(argc, argv)
{
    Title = titleFromProgramPath(argc > 0 ? QString::fromLocal8Bit(argv[0]) : QString());
    // Every pointer position counts as a recorded point: no merging of
    // queued motion. The platform sets this again at start, hence here.
    setAttribute(Qt::AA_CompressHighFrequencyEvents, false);
    // Lets the desktop match windows to the launcher entry and its icon.
    setDesktopFileName(QStringLiteral("org.risuem.Risuem"));
    setWindowIcon(QIcon::fromTheme(QStringLiteral("org.risuem.Risuem"),
                                   QIcon(QStringLiteral(":/org.risuem.Risuem.png"))));
}

QString TApplication::titleFromProgramPath(const QString &path)
{
    QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    if (dot >= 0)
        name.truncate(dot);
    if (name.size() > 1)
        name = name.left(1) + name.mid(1).toLower();
    return name;
}

QString TApplication::boxText(const QString &message)
{
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + QLatin1Char('.');
    return message;
}

void TApplication::ShowException(const QString &message)
{
    if (s_showingError)
        return; // one box at a time
    s_showingError = true;
    QMessageBox box(QMessageBox::Critical, Title, boxText(message), QMessageBox::Ok, activeWindow());
    box.exec();
    s_showingError = false;
}

bool TApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception &e) {
        ShowException(QString::fromUtf8(e.what()));
    } catch (...) {
        ShowException(QStringLiteral("Unknown failure"));
    }
    return true;
}
