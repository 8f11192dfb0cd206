#include "Dialogs.h"

#include <QColorDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QScreen>
#include <QStyle>

#include <algorithm>

namespace {

// No filter, no extension, no title of its own, no questions: the open
// dialog takes a name that does not exist (Load then reports it) and the
// save dialog replaces a file without asking.
bool runFileDialog(QWidget *parent, QString &fileName, QFileDialog::AcceptMode mode)
{
    QFileDialog dialog(parent);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setAcceptMode(mode);
    dialog.setFileMode(QFileDialog::AnyFile);
    if (!fileName.isEmpty()) {
        const QFileInfo remembered(fileName);
        QString folder = remembered.absolutePath();
        if (QDir(folder).exists()) {
            dialog.selectFile(fileName);
        } else {
            // The dialog would cut the name down, or look for it under its
            // own folder first. Offered from the nearest folder that is
            // still there, as a name below it, it means only this file.
            while (!QDir(folder).exists())
                folder = QFileInfo(folder).absolutePath();
            dialog.setDirectory(folder);
            dialog.selectFile(QDir(folder).relativeFilePath(remembered.absoluteFilePath()));
        }
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    fileName = dialog.selectedFiles().constFirst();
    return true;
}

int titleBarWidth(const QWidget &dialog, const QString &title)
{
    // The title in the platform's title font, bold as window managers
    // draw it, with room for a bar's three buttons on either side: bars
    // centre their titles (Qt's own frame on Wayland too), so the buttons
    // on one side take as much room on the other.
    QFont font = QFontDatabase::systemFont(QFontDatabase::TitleFont);
    font.setBold(true);
    const int bar = dialog.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &dialog);
    return QFontMetrics(font, &dialog).horizontalAdvance(title) + 6 * bar;
}

} // namespace

bool SystemDialogs::openFile(QWidget *parent, QString &fileName)
{
    return runFileDialog(parent, fileName, QFileDialog::AcceptOpen);
}

bool SystemDialogs::saveFile(QWidget *parent, QString &fileName)
{
    return runFileDialog(parent, fileName, QFileDialog::AcceptSave);
}

bool SystemDialogs::chooseColour(QWidget *parent, TColor &colour)
{
    const QColor initial(QRgb(colour.buttonFace ? 0xFFFFFF : colour.rgb));
    QColorDialog dialog(initial, parent);
    dialog.setOption(QColorDialog::DontUseNativeDialog);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    colour = TColor::fromRgb(dialog.selectedColor().rgb());
    return true;
}

bool SystemDialogs::inputQuery(QWidget *parent, const QString &title, const QString &prompt, QString &text)
{
    QInputDialog dialog(parent);
    dialog.setWindowTitle(title);
    dialog.setLabelText(prompt);
    dialog.setTextValue(text);
    dialog.setOkButtonText(QStringLiteral("OK"));
    dialog.setCancelButtonText(QStringLiteral("Cancel"));
    if (auto *edit = dialog.findChild<QLineEdit *>())
        edit->setMaxLength(255);
    dialog.adjustSize();
    dialog.resize(std::max(dialog.width(), titleBarWidth(dialog, title)), dialog.height());
    // Over the middle of the screen, not of the window.
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        QRect frame = dialog.frameGeometry();
        frame.moveCenter(screen->geometry().center());
        dialog.move(frame.topLeft());
    }
    if (dialog.exec() != QDialog::Accepted)
        return false;
    text = dialog.textValue();
    return true;
}
