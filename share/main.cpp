// risuem-share: a recording shared without a terminal. Opens the file it
// is given (a file manager's Open With gives one), previews the replay as
// it will be written, says how large it will be for where it goes, and
// saves it.
#include "ShareWindow.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("risuem"));
    QApplication::setApplicationName(QStringLiteral("risuem-share"));
    QApplication::setApplicationVersion(QStringLiteral(RISUEM_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("org.risuem.Risuem.Share"));

    // Russian where the session is, English otherwise: the window's own
    // words and Qt's dialogs alike.
    const bool russian = QLocale::system().language() == QLocale::Russian;
    QLocale::setDefault(russian ? QLocale(QLocale::Russian, QLocale::Russia)
                                : QLocale(QLocale::English, QLocale::UnitedStates));
    QTranslator own, qt;
    if (russian) {
        if (own.load(QStringLiteral(":/i18n/risuem-share_ru.qm")))
            QApplication::installTranslator(&own);
        if (qt.load(QLocale(QLocale::Russian), QStringLiteral("qtbase"), QStringLiteral("_"),
                    QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
            QApplication::installTranslator(&qt);
    }

    ShareWindow window;
    window.show();
    const QStringList args = QApplication::arguments();
    if (args.size() > 1)
        window.openRecording(args.at(1));
    return QApplication::exec();
}
