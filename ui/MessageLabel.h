#pragma once

#include <QLabel>
#include <QTextOption>

class QMessageBox;

// A message laid out as one left-to-right paragraph (a right-to-left word
// in it does not turn the sentence around) that wraps anywhere it must,
// so that a long word is never cut off at the box's edge. Its text is
// the message as it stands.
class MessageLabel : public QLabel
{
    Q_OBJECT

public:
    explicit MessageLabel(const QString &text, QWidget *parent = nullptr);

    // Puts one in place of the box's own message label.
    static void replaceIn(QMessageBox &box);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // Lays the text out in `width` and returns its height; draws it too
    // when given a painter.
    int layOut(int width, QPainter *painter = nullptr) const;
};
