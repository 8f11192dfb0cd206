// The dot rasteriser against GDI's own pixels, and the clear.
#include "GdiEllipse.h"
#include "RasterSurface.h"

#include <QFile>
#include <QTest>

namespace {

constexpr QRgb Face = 0xFFD4D0C8;

struct Reference
{
    int width = 0, height = 0, x = 0, y = 0, r = 0;
    QStringList rows; // '.', '#' or 'o' per pixel
};

QList<QPair<QString, Reference>> readReferences()
{
    QList<QPair<QString, Reference>> cases;
    QFile file(QStringLiteral(GDI_DOTS_PATH));
    if (!file.open(QIODevice::ReadOnly))
        return cases;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (line.startsWith('#') || line.isEmpty())
            continue;
        if (line.startsWith("case ")) {
            const QList<QByteArray> f = line.split(' ');
            Reference ref{f[2].toInt(), f[3].toInt(), f[4].toInt(), f[5].toInt(), f[6].toInt(), {}};
            cases.append({QString::fromLatin1(f[1]), ref});
            continue;
        }
        QString row;
        int count = 0;
        for (char c : line) {
            if (c >= '0' && c <= '9')
                count = count * 10 + (c - '0');
            else {
                row += QString(count, QLatin1Char(c));
                count = 0;
            }
        }
        cases.last().second.rows << row;
    }
    return cases;
}

char kindOf(QRgb pixel)
{
    switch (pixel & 0xFFFFFF) {
    case 0xFFFFFF:
        return '.';
    case 0x000000:
        return '#';
    case 0x0000FF:
        return 'o';
    default:
        return '?';
    }
}

// The two masks side by side where they differ, for the failure message.
QString picture(const QStringList &want, const QStringList &got)
{
    QString out = QStringLiteral("\nwanted | drawn\n");
    for (qsizetype y = 0; y < want.size(); ++y)
        out += want[y] + QStringLiteral(" | ") + got[y] + (want[y] == got[y] ? QString() : QStringLiteral("  <")) +
               QLatin1Char('\n');
    return out;
}

} // namespace

class TestRaster : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void dotsAsGdiDrawsThem_data();
    void dotsAsGdiDrawsThem();
    void walkAndSolveAgree_data();
    void walkAndSolveAgree();
    void hugeDotStaysInItsBox();
    void clearFramesImage();
    void clearSendsOnlyChanges_data();
    void clearSendsOnlyChanges();
};

void TestRaster::dotsAsGdiDrawsThem_data()
{
    QTest::addColumn<Reference>("ref");
    const auto cases = readReferences();
    QVERIFY2(cases.size() > 200, GDI_DOTS_PATH);
    for (const auto &c : cases)
        QTest::newRow(qPrintable(c.first)) << c.second;
}

void TestRaster::dotsAsGdiDrawsThem()
{
    QFETCH(Reference, ref);
    ImageSurface surface(QSize(ref.width, ref.height), Face);
    surface.setFillColour(clBlue);
    surface.takeDamage(); // the new image
    surface.drawDot(ref.x, ref.y, ref.r);
    const QImage &image = surface.picture();
    QStringList drawn;
    for (int y = 0; y < ref.height; ++y) {
        QString row;
        for (int x = 0; x < ref.width; ++x)
            row += QLatin1Char(kindOf(image.pixel(x, y)));
        drawn << row;
    }
    if (drawn != ref.rows)
        QFAIL(qPrintable(picture(ref.rows, drawn)));
    // What was painted is what is reported for repainting.
    QRect painted;
    for (int y = 0; y < ref.height; ++y)
        for (int x = 0; x < ref.width; ++x)
            if (ref.rows[y][x] != QLatin1Char('.'))
                painted |= QRect(x, y, 1, 1);
    QCOMPARE(surface.takeDamage(), painted);
}

void TestRaster::walkAndSolveAgree_data()
{
    // Up to the walk's limit the walk draws; beyond it rows are solved
    // for one by one. Both must give the same rows wherever both can run.
    QTest::addColumn<qint64>("diameter");
    for (qint64 d : {4, 6, 8, 14, 16, 30, 62, 100, 128, 200, 254, 510, 1000, 1002, 4096, 8190, 8192, 20000, 100002,
                     1000000, 1199998})
        QTest::newRow(qPrintable(QString::number(d))) << d;
}

void TestRaster::walkAndSolveAgree()
{
    QFETCH(qint64, diameter);
    const GdiCircle walked(diameter, GdiCircle::Method::Walk);
    const GdiCircle solved(diameter, GdiCircle::Method::Solve);
    // Every row of small circles; for large ones rows across the whole
    // height, the shoulders (where the walk turns) included.
    const qint64 step = diameter <= 2000 ? 1 : diameter / 997;
    for (qint64 y = 0; y < diameter; y += step) {
        const GdiCircle::Row w = walked.row(y), s = solved.row(y);
        if (w.outerLeft != s.outerLeft || w.innerLeft != s.innerLeft)
            QFAIL(qPrintable(QStringLiteral("row %1: walk [%2, %3], solved [%4, %5]")
                                 .arg(y)
                                 .arg(w.outerLeft)
                                 .arg(w.innerLeft)
                                 .arg(s.outerLeft)
                                 .arg(s.innerLeft)));
    }
}

void TestRaster::hugeDotStaysInItsBox()
{
    // Radii far beyond what the oracle can draw: the slice of a circle,
    // an outline on each row within the box, nothing outside.
    ImageSurface surface(QSize(200, 100), Face);
    surface.setFillColour(clBlue);
    const int r = 1000000000;
    surface.drawDot(r + 50, 50, r); // left edge at x = 50
    const QImage &image = surface.picture();
    for (int y = 0; y < 100; ++y) {
        QCOMPARE(kindOf(image.pixel(49, y)), '.');
        QCOMPARE(kindOf(image.pixel(50, y)), '#');
        QCOMPARE(kindOf(image.pixel(199, y)), 'o');
    }
}

void TestRaster::clearFramesImage()
{
    ImageSurface surface(QSize(30, 20), Face);
    surface.drawDot(10, 10, 5);
    surface.clear();
    QCOMPARE(surface.fillColour(), clBtnFace);
    const QImage &image = surface.picture();
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x) {
            const bool frame = x == 0 || y == 0 || x == 29 || y == 19;
            QCOMPARE(image.pixel(x, y), frame ? 0xFF000000 : Face);
        }
}

void TestRaster::clearSendsOnlyChanges_data()
{
    // Operations before the last clear: D a dot, F a fill colour, C a clear.
    QTest::addColumn<QString>("before");
    QTest::addColumn<bool>("changes");
    QTest::newRow("new image") << "F" << true;
    QTest::newRow("dot") << "D" << true;
    QTest::newRow("clear") << "DC" << false;
    QTest::newRow("clear, fill colour") << "DCF" << false;
    QTest::newRow("clear, dot") << "DCD" << true;
    QTest::newRow("clear, clear") << "DCC" << false;
}

void TestRaster::clearSendsOnlyChanges()
{
    QFETCH(QString, before);
    QFETCH(bool, changes);
    ImageSurface surface(QSize(30, 20), Face);
    for (QChar op : before) {
        if (op == u'D')
            surface.drawDot(10, 10, 5);
        else if (op == u'F')
            surface.setFillColour(clBlue);
        else
            surface.clear();
    }
    surface.takeDamage();
    surface.clear();
    QCOMPARE(surface.takeDamage(), changes ? QRect(0, 0, 30, 20) : QRect());
    QCOMPARE(surface.fillColour(), clBtnFace);
    ImageSurface fresh(QSize(30, 20), Face);
    fresh.setFillColour(clWhite);
    fresh.clear();
    QCOMPARE(surface.picture(), fresh.picture());
}

QTEST_GUILESS_MAIN(TestRaster)
#include "tst_raster.moc"
