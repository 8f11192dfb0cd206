// The plainest Qt program that plays a recording: a window that owns a
// QImage, draws one dot per 10 ms tick into it with QPainter and update()s
// the dot's rectangle. What the program's playback is measured against.
#include <QApplication>
#include <QFile>
#include <QPainter>
#include <QPaintEvent>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <vector>

class DotWidget : public QWidget
{
public:
    explicit DotWidget(std::vector<QPoint> points) : m_points(std::move(points))
    {
        setWindowFlag(Qt::FramelessWindowHint);
        connect(&m_timer, &QTimer::timeout, this, &DotWidget::tick);
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.start(10);
    }

protected:
    // Source and target share the same position, so image and window coordinates coincide; before
    // the first tick the image is null and nothing is drawn.
    void paintEvent(QPaintEvent *event) override
    {
        QPainter painter(this);
        painter.drawImage(event->rect().topLeft(), m_image, event->rect());
    }

private:
    void tick()
    {
        // True on the first tick and after a resize, which drops the dots drawn so far while
        // m_next carries on.
        if (m_image.size() != size()) {
            m_image = QImage(size(), QImage::Format_RGB32);
            m_image.fill(Qt::white);
            update();
        }
        // Also keeps the modulo below from dividing by zero.
        if (m_points.empty())
            return;
        const QPoint p = m_points[m_next];
        m_next = (m_next + 1) % m_points.size();
        const QRect box(p.x() - 7, p.y() - 7, 15, 15);
        QPainter painter(&m_image);
        painter.setPen(Qt::black);
        painter.setBrush(Qt::blue);
        // The one-pixel outline adds a column and a row, so 14 by 14 fills the 15 by 15 box: for x
        // = 100, columns 93 to 107.
        painter.drawEllipse(box.adjusted(0, 0, -1, -1));
        update(box);
    }

    std::vector<QPoint> m_points;
    std::size_t m_next = 0;
    QImage m_image;
    QTimer m_timer;
};

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    std::vector<QPoint> points;
    if (argc > 1) {
        QFile file(QString::fromLocal8Bit(argv[1]));
        if (!file.open(QIODevice::ReadOnly))
            return 1;
        // Two lines make a point. Text that is not an integer reads as 0, and so does the y
        // missing after an odd last line.
        while (!file.atEnd()) {
            const int x = file.readLine().trimmed().toInt();
            const int y = file.readLine().trimmed().toInt();
            points.emplace_back(x, y);
        }
    }
    DotWidget widget(std::move(points));
    widget.setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
    widget.show();
    return app.exec();
}
