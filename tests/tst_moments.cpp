// The moments risuem-render takes, from the table the replay page's test
// reads too (tests/data/moments.tsv), so that both read one grammar.
#include "Timeline.h"

#include <QFile>
#include <QTest>

class TestMoments : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void moment_data();
    void moment();
};

void TestMoments::moment_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("ticks");
    QFile table(QStringLiteral(MOMENTS_PATH));
    QVERIFY2(table.open(QIODevice::ReadOnly | QIODevice::Text), MOMENTS_PATH);
    int rows = 0;
    while (!table.atEnd()) {
        // chopped(1) takes off the newline that readLine() keeps, so the table's last line needs
        // one too, or it loses its last character.
        const QString line = QString::fromUtf8(table.readLine()).chopped(1);
        if (line.startsWith(QLatin1Char('#')))
            continue;
        const QStringList fields = line.split(QLatin1Char('\t'));
        // An empty line splits into one field and fails here: a line is either a comment or a
        // text, a tab and its ticks.
        QCOMPARE(fields.size(), 2);
        const QByteArray name = fields[0].isEmpty() ? QByteArrayLiteral("(empty)") : fields[0].toUtf8();
        QTest::newRow(name.constData()) << fields[0] << fields[1];
        ++rows;
    }
    QVERIFY(rows > 0);
}

void TestMoments::moment()
{
    QFETCH(QString, text);
    QFETCH(QString, ticks);
    const std::optional<std::int64_t> got = parseMoment(text, 400000);
    // "none" marks a text that must be refused. In other rows a refused text becomes -1, which
    // fails as a comparison.
    if (ticks == QLatin1String("none"))
        QVERIFY2(!got, qPrintable(QStringLiteral("read as %1").arg(got.value_or(0))));
    else
        QCOMPARE(got.value_or(-1), ticks.toLongLong());
}

QTEST_GUILESS_MAIN(TestMoments)
#include "tst_moments.moc"
