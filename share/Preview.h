#pragma once

#include <QImage>
#include <QWidget>

// The preview's picture, at its own pixels where it fits (smaller, by
// whole steps, where it does not), over a chequered ground where it is
// transparent.
class PreviewView : public QWidget
{
    Q_OBJECT
public:
    explicit PreviewView(QWidget *parent = nullptr);

    void setPicture(const QImage &picture);
    const QImage &picture() const { return m_picture; }
    // Where the picture is drawn, and by how many times it is shrunk.
    QRect pictureRect() const;

    QSize sizeHint() const override { return {480, 360}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QImage m_picture;
};
