#include "TApplication.h"

#include "AccessibleRoles.h"
#include "Failure.h"
#include "FileSaver.h"
#include "MessageLabel.h"

#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QImageReader>
#include <QPixmap>
#include <QScopedValueRollback>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QSettings>

#include <new>

void TApplication::choosePlatformSettings()
{
    // Playback sends one small rectangle every 10 ms. Through X's shared
    // memory Qt waits for the server whenever a rectangle overlaps the one
    // before (every tick of a drag), and keeps a record of every one it
    // sent that grows without end; plain image requests need neither.
    if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM"))
        qputenv("QT_XCB_NO_MITSHM", "1");
    // Qt's own event loop wakes for a tick with less work than GLib's; the
    // program shows no GTK dialogs that would need GLib's.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
}

TApplication::TApplication(int &argc, char **argv) : QApplication(argc, argv)
{
    title = titleFromProgramPath(argc > 0 ? QString::fromLocal8Bit(argv[0]) : QString());
    // Every pointer position counts as a recorded point: no merging of
    // queued motion. The platform sets this again at start, hence here.
    setAttribute(Qt::AA_CompressHighFrequencyEvents, false);
    // Lets the desktop match windows to the launcher entry and its icon.
    setDesktopFileName(QStringLiteral("org.risuem.Risuem"));
    installAccessibleRoles();
    // The file and colour dialogs read and write their history and custom
    // colours in the user's settings; here they find none and leave none.
    // Their folder is one no file can ever be made in (a temporary one
    // would be left behind by a run that is killed).
    if (m_qtTranslator.load(QLocale(), QStringLiteral("qtbase"), QStringLiteral("_"),
                            QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        installTranslator(&m_qtTranslator);
    for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
        QSettings::setPath(format, QSettings::UserScope, QStringLiteral("/dev/null"));
}

namespace {

// Sets the program's icon once the window it watches has painted.
class IconAfterFirstPaint : public QObject
{
public:
    using QObject::QObject;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            // Queued: the frame is sent to the screen before the icon is read.
            QMetaObject::invokeMethod(
                qApp, [] { QApplication::setWindowIcon(TApplication::ownIcon()); }, Qt::QueuedConnection);
            deleteLater();
        }
        return false;
    }
};

} // namespace

void TApplication::setIconAfterFirstPaint(QWidget *window)
{
    window->installEventFilter(new IconAfterFirstPaint(window));
}

QIcon TApplication::ownIcon()
{
    QIcon icon;
    for (int size : {16, 32, 48, 64}) {
        // Read as the PNGs they are: a reader left to guess loads every
        // image plugin first to ask each whether it knows the format.
        QImageReader reader(QStringLiteral(":/org.risuem.Risuem-%1.png").arg(size), "png");
        reader.setAutoDetectImageFormat(false);
        icon.addPixmap(QPixmap::fromImage(reader.read()));
    }
    return icon;
}

QString TApplication::titleFromProgramPath(const QString &path)
{
    QString name = QFileInfo(path).baseName();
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

QString TApplication::messageOf(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const CopyKept &e) {
        // The toolkit's message, then where the file's old content is.
        return boxText(e.message()) + QStringLiteral("\n\nПрежнее содержимое файла сохранено в «%1»")
                                          .arg(QFile::decodeName(e.copy()));
    } catch (const Failure &e) {
        return e.message();
    } catch (const std::bad_alloc &) {
        return QStringLiteral("Out of memory");
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown failure");
    }
}

QWidget *TApplication::mainWindow()
{
    for (QWidget *widget : topLevelWidgets())
        if (widget->isVisible() && widget->isWindow() && !widget->parentWidget() && !widget->inherits("QMenu"))
            return widget;
    return nullptr;
}

bool TApplication::showException(const QString &message, QWidget *window)
{
    if (s_showingError)
        return false; // one box at a time
    // Cleared however the box's own loop is left.
    const QScopedValueRollback showing(s_showingError, true);
    auto *app = qobject_cast<TApplication *>(QCoreApplication::instance());
    // A box without a parent is placed anywhere where windows cannot be
    // moved by the program (Wayland), and is not kept above the window.
    if (!window)
        window = activeWindow() ? activeWindow() : mainWindow();
    QMessageBox box(QMessageBox::Critical, app ? app->title : QString(), boxText(message), QMessageBox::Ok, window);
    MessageLabel::replaceIn(box);
    box.exec();
    return true;
}

bool TApplication::notify(QObject *receiver, QEvent *event)
{
    // The handlers catch their own failures; this only guards the rest.
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        showException(messageOf(std::current_exception()));
    }
    return true;
}
