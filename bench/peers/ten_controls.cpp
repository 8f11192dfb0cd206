// The start-up peer: a plain Qt window with the same ten controls.
#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QScreen>
#include <QWidget>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Рисуем"));
    window.setWindowFlag(Qt::FramelessWindowHint);
    const char *captions[] = {"Записать", "Дописать", "Воспроизвести", "Сохранить", "Загрузить",
                              "Цвет",     "Скорость", "Размер",        "Выход"};
    int left = 0;
    for (const char *caption : captions) {
        // The window owns each button and deletes it on its own destruction; the captions are
        // UTF-8 bytes, hence fromUtf8.
        auto *button = new QPushButton(QString::fromUtf8(caption), &window);
        button->setGeometry(left, 2, 90, 22);
        left += 90;
    }
    // Nine buttons of 90 pixels leave left at 810, so the check box follows the last one without a
    // gap.
    auto *check = new QCheckBox(QStringLiteral("Очищать"), &window);
    check->setGeometry(left, 2, 97, 22);
    window.setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
    window.show();
    return app.exec();
}
