// risuem-share: a recording shared without a terminal. Opens the file it
// is given (a file manager's Open With gives one), previews the replay as
// it will be written, says how large it will be for where it goes, and
// saves it.
#include "Language.h"
#include "ShareWindow.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("risuem"));
    QApplication::setApplicationName(QStringLiteral("risuem-share"));
    QApplication::setApplicationVersion(QStringLiteral(RISUEM_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("org.risuem.Risuem.Share"));
    chooseLanguage(app);

    ShareWindow window;
    window.show();
    const QStringList args = QApplication::arguments();
    if (args.size() > 1)
        window.openRecording(args.at(1));
    return QApplication::exec();
}
