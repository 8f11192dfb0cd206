/*
 * Checks integer parsing and formatting, and the two functions that turn a user's entry into a
 * speed or a dot size, with Qt Test's table-driven pattern. Each slot ending in _data fills a
 * table, and the slot of the same name without the suffix runs once per row, fetching columns by
 * name and type. Accepted spellings and rejected ones sit in separate tables, since a rejection is
 * an exception whose message is compared too. Rows share no state, so they can be added or
 * reordered freely.
 */
#include "DrawingSettings.h"
#include "Failure.h"
#include "IntText.h"

#include <QTest>

#include <climits>

class TestIntText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void intToStr_data();
    void intToStr();
    void strToInt_data();
    void strToInt();
    void strToIntRejects_data();
    void strToIntRejects();
    void speedEntry_data();
    void speedEntry();
    void dotSizeEntry_data();
    void dotSizeEntry();
    void badEntriesThrow();
};

void TestIntText::intToStr_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("0") << 0 << QByteArray("0");
    QTest::newRow("-3") << -3 << QByteArray("-3");
    QTest::newRow("1280") << 1280 << QByteArray("1280");
    // The magnitude 2147483648 does not fit in an int, so formatting by negating first would
    // overflow here.
    QTest::newRow("INT_MIN") << INT_MIN << QByteArray("-2147483648");
    QTest::newRow("INT_MAX") << INT_MAX << QByteArray("2147483647");
}

void TestIntText::intToStr()
{
    QFETCH(int, value);
    QFETCH(QByteArray, text);
    // The leading :: is needed: inside the class the plain names mean the test slots, which take
    // no arguments and hide the functions under test.
    QCOMPARE(::intToStr(value), text);
    QCOMPARE(::strToInt(text), value);
}

void TestIntText::strToInt_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("value");
    QTest::newRow(" 42") << QByteArray(" 42") << 42;
    QTest::newRow("   -42") << QByteArray("   -42") << -42;
    QTest::newRow("+7") << QByteArray("+7") << 7;
    QTest::newRow("007") << QByteArray("007") << 7;
    QTest::newRow("-0") << QByteArray("-0") << 0;
    // Hex may start with $, 0x, 0X, x or X, with digits in either case: 1F is 1 * 16 + 15 = 31.
    QTest::newRow("$1F") << QByteArray("$1F") << 31;
    QTest::newRow("0x1F") << QByteArray("0x1F") << 31;
    QTest::newRow("0X1f") << QByteArray("0X1f") << 31;
    QTest::newRow("x1f") << QByteArray("x1f") << 31;
    QTest::newRow("X10") << QByteArray("X10") << 16;
    QTest::newRow(" $ff") << QByteArray(" $ff") << 255;
    QTest::newRow("$7FFFFFFF") << QByteArray("$7FFFFFFF") << INT_MAX;
    // Hex gives the 32-bit pattern, so values above $7FFFFFFF come out negative, while decimal
    // 2147483648 is rejected.
    QTest::newRow("$80000000") << QByteArray("$80000000") << INT_MIN;
    QTest::newRow("$FFFFFFFF") << QByteArray("$FFFFFFFF") << -1;
    // Nine digits pass because leading zeros add nothing; $100000000, also nine, needs a 33rd bit
    // and is rejected.
    QTest::newRow("$000000001") << QByteArray("$000000001") << 1;
    QTest::newRow("-2147483648") << QByteArray("-2147483648") << INT_MIN;
    QTest::newRow("2147483647") << QByteArray("2147483647") << INT_MAX;
    QTest::newRow("0") << QByteArray("0") << 0;
}

void TestIntText::strToInt()
{
    QFETCH(QByteArray, text);
    QFETCH(int, value);
    QCOMPARE(::strToInt(text), value);
}

void TestIntText::strToIntRejects_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("blanks") << QByteArray("   ");
    // Blanks are accepted in front only. A carriage return counts as trailing text too, so a
    // caller splitting CRLF text at the line feed must drop it first.
    QTest::newRow("42 ") << QByteArray("42 ");
    QTest::newRow("42<CR>") << QByteArray("42\r");
    QTest::newRow("<TAB>42") << QByteArray("\t42");
    // A sign goes with decimal digits only, never with a hex prefix.
    QTest::newRow("-$1F") << QByteArray("-$1F");
    QTest::newRow("+0x1") << QByteArray("+0x1");
    QTest::newRow("-") << QByteArray("-");
    QTest::newRow("+") << QByteArray("+");
    QTest::newRow("$") << QByteArray("$");
    QTest::newRow("0x") << QByteArray("0x");
    QTest::newRow("- 1") << QByteArray("- 1");
    QTest::newRow("--1") << QByteArray("--1");
    QTest::newRow("2147483648") << QByteArray("2147483648");
    QTest::newRow("-2147483649") << QByteArray("-2147483649");
    QTest::newRow("99999999999999999999") << QByteArray("99999999999999999999");
    QTest::newRow("$100000000") << QByteArray("$100000000");
    QTest::newRow("$1G") << QByteArray("$1G");
    QTest::newRow("12a") << QByteArray("12a");
    QTest::newRow("Memo1") << QByteArray("Memo1");
    QTest::newRow("1.5") << QByteArray("1.5");
}

void TestIntText::strToIntRejects()
{
    QFETCH(QByteArray, text);
    try {
        ::strToInt(text);
        // Reached only if nothing was thrown; without it, wrongly accepted text would pass the
        // test.
        QFAIL("accepted");
    } catch (const ConvertError &e) {
        QCOMPARE(e.message(), QStringLiteral("'%1' is not a valid integer value").arg(QString::fromUtf8(text)));
    }
}

void TestIntText::speedEntry_data()
{
    QTest::addColumn<QByteArray>("entry");
    QTest::addColumn<int>("speed");
    QTest::newRow("10") << QByteArray("10") << 10;
    // Odd speeds go down to the next even number: 7 gives 6, and $11, which is 17, gives 16.
    QTest::newRow("7") << QByteArray("7") << 6;
    QTest::newRow("2") << QByteArray("2") << 2;
    QTest::newRow("1") << QByteArray("1") << 0;
    // Zero and negative entries become 2. The entry itself decides this, not the rounded result: 1
    // still gives 0.
    QTest::newRow("0") << QByteArray("0") << 2;
    QTest::newRow("-5") << QByteArray("-5") << 2;
    QTest::newRow("-2147483648") << QByteArray("-2147483648") << 2;
    QTest::newRow("2147483647") << QByteArray("2147483647") << 2147483646;
    QTest::newRow("$11") << QByteArray("$11") << 16;
}

void TestIntText::speedEntry()
{
    QFETCH(QByteArray, entry);
    QFETCH(int, speed);
    QCOMPARE(speedFromEntry(entry), speed);
}

void TestIntText::dotSizeEntry_data()
{
    QTest::addColumn<QByteArray>("entry");
    QTest::addColumn<int>("size");
    QTest::newRow("15") << QByteArray("15") << 15;
    QTest::newRow("0") << QByteArray("0") << 0;
    // Sizes come through unchanged, with zero and negatives neither clamped nor replaced.
    QTest::newRow("-4") << QByteArray("-4") << -4;
    QTest::newRow(" 3") << QByteArray(" 3") << 3;
}

void TestIntText::dotSizeEntry()
{
    QFETCH(QByteArray, entry);
    QFETCH(int, size);
    QCOMPARE(dotSizeFromEntry(entry), size);
}

void TestIntText::badEntriesThrow()
{
    QVERIFY_THROWS_EXCEPTION(ConvertError, speedFromEntry("fast"));
    QVERIFY_THROWS_EXCEPTION(ConvertError, dotSizeFromEntry("big"));
    // The macro above checks only the exception's type, so comparing the message takes a separate
    // try block.
    try {
        speedFromEntry("");
        QFAIL("accepted");
    } catch (const ConvertError &e) {
        QCOMPARE(e.message(), QStringLiteral("'' is not a valid integer value"));
    }
}

QTEST_GUILESS_MAIN(TestIntText)
#include "tst_inttext.moc"
