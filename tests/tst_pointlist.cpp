#include "Failure.h"
#include "PointList.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/mount.h>
#include <unistd.h>

namespace {

QByteArray readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return "<missing>";
    return f.readAll();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

QByteArrayList linesOf(const PointList &list)
{
    QByteArrayList lines;
    for (int i = 0; i < list.Count(); ++i)
        lines << list.Line(i).toByteArray();
    return lines;
}

// A tiny tmpfs, so a disk that fills up can be had without writing much.
class SmallDisk
{
public:
    explicit SmallDisk(const QString &where) : m_path(where)
    {
        const QByteArray p = QFile::encodeName(where);
        m_mounted = ::mount("tmpfs", p.constData(), "tmpfs", 0, "size=256k") == 0;
    }
    ~SmallDisk()
    {
        if (m_mounted)
            ::umount2(QFile::encodeName(m_path).constData(), MNT_DETACH);
    }
    bool mounted() const { return m_mounted; }

    // Leaves no free block behind.
    void fill() const
    {
        QFile filler(m_path + QStringLiteral("/filler"));
        if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            return;
        const QByteArray block(4096, 'f');
        while (filler.write(block) == block.size()) {
        }
        const QByteArray byte(1, 'f');
        while (filler.write(byte) == 1) {
        }
    }

private:
    QString m_path;
    bool m_mounted = false;
};

} // namespace

class TestPointList : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void countAndLines_data();
    void countAndLines();
    void addAfterText_data();
    void addAfterText();
    void normalise_data();
    void normalise();
    void lineOutOfRange();
    void longLineIsCut();
    void indexSurvivesManyLines();
    void recordPositions();

    void saveWritesTextExactly_data();
    void saveWritesTextExactly();
    void saveReplacesAndKeepsPermissions();
    void saveThroughSymlinkKeepsLink();
    void saveToUnwritablePlace_data();
    void saveToUnwritablePlace();
    void saveIntoReadOnlyFolder();
    void saveOnFullDiskKeepsOldFile_data();
    void saveOnFullDiskKeepsOldFile();
    void loadMissingFileKeepsList();
    void loadUnchangedFileKeepsBuffer();
    void loadOverCapacityKeepsList();
    void loadEmptyFileEmpties();
};

void TestPointList::countAndLines_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArrayList>("lines");
    QTest::newRow("empty") << QByteArray() << QByteArrayList{};
    QTest::newRow("CRLF") << QByteArray("\r\n") << QByteArrayList{""};
    QTest::newRow("10 CRLF 20 CRLF") << QByteArray("10\r\n20\r\n") << QByteArrayList{"10", "20"};
    QTest::newRow("10 CRLF 20") << QByteArray("10\r\n20") << QByteArrayList{"10", "20"};
    QTest::newRow("CRLF CRLF") << QByteArray("\r\n\r\n") << QByteArrayList{"", ""};
    QTest::newRow("Memo1 CRLF") << QByteArray("Memo1\r\n") << QByteArrayList{"Memo1"};
    QTest::newRow("a CRLF CRLF b") << QByteArray("a\r\n\r\nb") << QByteArrayList{"a", "", "b"};
}

void TestPointList::countAndLines()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArrayList, lines);
    PointList list;
    list.SetText(text);
    QCOMPARE(list.Text(), text);
    QCOMPARE(list.Count(), lines.size());
    QCOMPARE(linesOf(list), lines);
}

void TestPointList::addAfterText_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<int>("count");
    QTest::newRow("empty") << QByteArray() << QByteArray("3\r\n") << 1;
    QTest::newRow("1 CRLF 2 CRLF") << QByteArray("1\r\n2\r\n") << QByteArray("1\r\n2\r\n3\r\n") << 3;
    QTest::newRow("1 CRLF 2") << QByteArray("1\r\n2") << QByteArray("1\r\n2\r\n3") << 3;
    QTest::newRow("CRLF") << QByteArray("\r\n") << QByteArray("\r\n3\r\n") << 2;
}

void TestPointList::addAfterText()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, after);
    QFETCH(int, count);
    PointList list;
    list.SetText(text);
    list.Add("3");
    QCOMPARE(list.Text(), after);
    QCOMPARE(list.Count(), count);
    QCOMPARE(list.Line(count - 1), QByteArrayView("3"));
}

void TestPointList::normalise_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("buffer");
    QTest::newRow("1 LF 2") << QByteArray("1\n2") << QByteArray("1\r\n2");
    QTest::newRow("5 CR 6 CRLF") << QByteArray("5\r6\r\n") << QByteArray("5\r\n6\r\n");
    QTest::newRow("LF CRLF") << QByteArray("1\n\r\n2") << QByteArray("1\r\n\r\n2");
    QTest::newRow("CR CR LF") << QByteArray("1\r\r\n") << QByteArray("1\r\n\r\n");
    QTest::newRow("LF CR") << QByteArray("1\n\r2") << QByteArray("1\r\n\r\n2");
    QTest::newRow("trailing CR") << QByteArray("7\r") << QByteArray("7\r\n");
    QTest::newRow("CRLF only") << QByteArray("1\r\n2\r\n") << QByteArray("1\r\n2\r\n");
    QTest::newRow("NUL cut") << QByteArray("1\r\n2\0003\r\n", 8) << QByteArray("1\r\n2");
    QTest::newRow("CR NUL") << QByteArray("1\r\0002", 4) << QByteArray("1\r\n");
    QTest::newRow("NUL first") << QByteArray("\0001\r\n", 4) << QByteArray();
    QTest::newRow("8-bit bytes") << QByteArray("\xcf\xf0\xe8\n") << QByteArray("\xcf\xf0\xe8\r\n");
    // Long texts are checked in blocks of 64 bytes: breaks on and across
    // the block edges.
    const QByteArray lines21 = QByteArray("1\r\n").repeated(21); // 63 bytes
    QTest::newRow("CRLF across a block edge") << lines21 + "2222\r\n" + lines21 << lines21 + "2222\r\n" + lines21;
    QTest::newRow("CR LF split by a block edge") << lines21 + "\r\n" + lines21 << lines21 + "\r\n" + lines21;
    QTest::newRow("lone CR at a block end") << lines21 + "\r" + lines21 << lines21 + "\r\n" + lines21;
    QTest::newRow("lone LF at a block start") << lines21 + "5\n" + lines21 << lines21 + "5\r\n" + lines21;
    QTest::newRow("lone LF deep in") << lines21 + lines21 + "7\n8" << lines21 + lines21 + "7\r\n8";
    QTest::newRow("NUL deep in") << lines21 + lines21 + QByteArray("9\0009", 3) << lines21 + lines21 + "9";
    QTest::newRow("CR last of 64") << QByteArray(63, '4') + "\r" << QByteArray(63, '4') + "\r\n";
}

void TestPointList::normalise()
{
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, buffer);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("rec.txt"));
    writeFile(path, file);
    PointList list;
    list.Add("old");
    list.Load(path);
    QCOMPARE(list.Text(), buffer);
    // The index must agree with a plain split of the new buffer.
    QByteArrayList expected = buffer.split('\n');
    if (!expected.isEmpty() && expected.last().isEmpty())
        expected.removeLast();
    for (QByteArray &line : expected)
        line.chop(line.endsWith('\r') ? 1 : 0);
    QCOMPARE(linesOf(list), expected);
}

void TestPointList::lineOutOfRange()
{
    PointList list;
    list.SetText("1\r\n2\r\n");
    QVERIFY(list.Line(2).isEmpty());
    QVERIFY(list.Line(-1).isEmpty());
    QVERIFY(list.Line(INT_MIN).isEmpty());
    QVERIFY(list.Line(INT_MAX).isEmpty());
}

void TestPointList::longLineIsCut()
{
    PointList list;
    const QByteArray longLine(5000, '7');
    list.SetText(longLine + "\r\n1\r\n");
    QCOMPARE(list.Count(), 2);
    QCOMPARE(list.Line(0).size(), PointList::MaxLineLength);
    QCOMPARE(list.Line(1), QByteArrayView("1"));
}

void TestPointList::indexSurvivesManyLines()
{
    // Lines on both sides of every index stride, by Add and by Load.
    PointList added;
    QByteArray text;
    for (int i = 0; i < 1000; ++i) {
        added.Add(QByteArray::number(i * 7));
        text += QByteArray::number(i * 7) + '\n';
    }
    PointList loaded;
    loaded.SetText(text);
    QCOMPARE(loaded.Text(), added.Text());
    for (int i = 0; i < 1000; ++i) {
        QCOMPARE(added.Line(i), QByteArrayView(QByteArray::number(i * 7)));
        QCOMPARE(loaded.Line(i), added.Line(i));
    }
    loaded.Add("x");
    QCOMPARE(loaded.Line(1000), QByteArrayView("x"));
    loaded.Clear();
    QCOMPARE(loaded.Count(), 0);
    QVERIFY(loaded.Text().isEmpty());
    loaded.Add("y");
    QCOMPARE(loaded.Line(0), QByteArrayView("y"));
}

void TestPointList::recordPositions()
{
    PointList list;
    list.RecordPosition(10, 20);
    list.RecordPosition(-3, 0);
    QCOMPARE(list.Text(), QByteArray("10\r\n20\r\n-3\r\n0\r\n"));
    QCOMPARE(list.Count(), 4);
}

void TestPointList::saveWritesTextExactly_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("two positions") << QByteArray("10\r\n20\r\n11\r\n22\r\n");
    QTest::newRow("no final break") << QByteArray("1\r\n2\r\n3");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("8-bit bytes") << QByteArray("\xc0\xff\r\n");
}

void TestPointList::saveWritesTextExactly()
{
    QFETCH(QByteArray, text);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.txt"));
    writeFile(path, "previous content that is longer");
    PointList list;
    list.SetText(text);
    list.Save(path);
    QCOMPARE(readFile(path), text);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("out.txt")});
}

void TestPointList::saveReplacesAndKeepsPermissions()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.txt"));
    writeFile(path, "old");
    const auto perms = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup;
    QVERIFY(QFile::setPermissions(path, perms));
    PointList list;
    list.RecordPosition(1, 2);
    list.Save(path);
    QCOMPARE(readFile(path), QByteArray("1\r\n2\r\n"));
    QCOMPARE(QFile::permissions(path) & QFileDevice::Permissions(0x7077), perms);
}

void TestPointList::saveThroughSymlinkKeepsLink()
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("real.txt"));
    const QString link = dir.filePath(QStringLiteral("link.txt"));
    writeFile(target, "old");
    QVERIFY(QFile::link(target, link));
    PointList list;
    list.RecordPosition(5, 6);
    list.Save(link);
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(readFile(target), QByteArray("5\r\n6\r\n"));
}

void TestPointList::saveToUnwritablePlace_data()
{
    QTest::addColumn<QString>("relative");
    QTest::newRow("missing folder") << QStringLiteral("no/such/dir/out.txt");
    QTest::newRow("inside a file") << QStringLiteral("plain/out.txt");
    QTest::newRow("a folder") << QStringLiteral("sub");
}

void TestPointList::saveToUnwritablePlace()
{
    QFETCH(QString, relative);
    QTemporaryDir dir;
    writeFile(dir.filePath(QStringLiteral("plain")), "x");
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));
    const QString path = dir.filePath(relative);
    PointList list;
    list.RecordPosition(1, 2);
    try {
        list.Save(path);
        QFAIL("saved");
    } catch (const FileError &e) {
        QCOMPARE(e.message(), QStringLiteral("Cannot create file %1").arg(path));
    }
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot),
             (QStringList{QStringLiteral("plain"), QStringLiteral("sub")}));
}

void TestPointList::saveIntoReadOnlyFolder()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("locked"));
    QVERIFY(QDir().mkdir(folder));
    // Root ignores permission bits, so for root the folder is a read-only mount.
    bool mounted = false;
    if (::geteuid() == 0) {
        mounted = ::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", MS_RDONLY, "size=64k") == 0;
        if (!mounted)
            QSKIP("cannot mount a read-only tmpfs here");
    } else {
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
    }
    const QString path = folder + QStringLiteral("/rec.txt");
    PointList list;
    list.RecordPosition(1, 2);
    QString message;
    try {
        list.Save(path);
    } catch (const FileError &e) {
        message = e.message();
    }
    if (mounted)
        ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH);
    else
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QCOMPARE(message, QStringLiteral("Cannot create file %1").arg(path));
    QVERIFY(!QFile::exists(path));
}

void TestPointList::saveOnFullDiskKeepsOldFile_data()
{
    QTest::addColumn<int>("positions");
    QTest::newRow("small text") << 3;
    QTest::newRow("large text") << 200000;
}

void TestPointList::saveOnFullDiskKeepsOldFile()
{
    QFETCH(int, positions);
    if (::geteuid() != 0)
        QSKIP("mounting a small tmpfs needs root");
    QTemporaryDir dir;
    SmallDisk disk(dir.path());
    if (!disk.mounted())
        QSKIP("cannot mount a tmpfs here");
    const QString path = dir.filePath(QStringLiteral("rec.txt"));
    writeFile(path, "1\r\n2\r\n");
    disk.fill();

    PointList list;
    for (int i = 0; i < positions; ++i)
        list.RecordPosition(i, -i);
    try {
        list.Save(path);
        QFAIL("saved on a full disk");
    } catch (const FileError &e) {
        QCOMPARE(e.message(), QStringLiteral("Stream write error"));
    }
    QCOMPARE(readFile(path), QByteArray("1\r\n2\r\n"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), (QStringList{QStringLiteral("filler"), QStringLiteral("rec.txt")}));
}

void TestPointList::loadMissingFileKeepsList()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("missing.txt"));
    PointList list;
    list.RecordPosition(1, 2);
    try {
        list.Load(path);
        QFAIL("loaded");
    } catch (const FileError &e) {
        QCOMPARE(e.message(), QStringLiteral("Cannot open file %1").arg(path));
    }
    QCOMPARE(list.Text(), QByteArray("1\r\n2\r\n"));
}

void TestPointList::loadUnchangedFileKeepsBuffer()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("rec.txt"));
    writeFile(path, "1\n2\n");
    PointList list;
    list.SetText("1\r\n2\r\n");
    const char *before = list.Text().constData();
    list.Load(path);
    QCOMPARE(list.Text(), QByteArray("1\r\n2\r\n"));
    QCOMPARE(list.Text().constData(), before); // not replaced, not even by an equal copy
}

void TestPointList::loadOverCapacityKeepsList()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.txt"));
    writeFile(path, "1\n2\n3\n"); // 9 bytes once normalised
    PointList list;
    list.RecordPosition(4, 5);
    list.SetCapacity(8);
    try {
        list.Load(path);
        QFAIL("loaded");
    } catch (const FileError &e) {
        QCOMPARE(e.message(), QStringLiteral("Text exceeds memo capacity"));
    }
    QCOMPARE(list.Text(), QByteArray("4\r\n5\r\n"));
    list.SetCapacity(9);
    list.Load(path);
    QCOMPARE(list.Count(), 3);
}

void TestPointList::loadEmptyFileEmpties()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("empty.txt"));
    writeFile(path, QByteArray());
    PointList list;
    list.RecordPosition(4, 5);
    list.Load(path);
    QCOMPARE(list.Count(), 0);
    QVERIFY(list.Text().isEmpty());
}

QTEST_GUILESS_MAIN(TestPointList)
#include "tst_pointlist.moc"
