/*
 * Holds PointList to the exact text, lines, error messages and file properties that loading and
 * saving must give, mostly with real files in temporary folders. To bring on faults the program
 * defines fdatasync and read itself; they pass calls on to the C library unless globals, set by a
 * guard object for as long as it lives, make them fail, or make a file grow or shrink. After a
 * refused load the tests check that the old text is still there. Tests that need root, a mount or
 * another user skip where that cannot be had, and two of them start this program again as another
 * user.
 */
#include "Failure.h"
#include "PointList.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <new>
#include <thread>
#include <utility>

#include <dlfcn.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// A file that cannot be opened gives a text of its own, so that a missing file is not mistaken for
// an empty one.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return "<missing>";
    return f.readAll();
}

// A failed check in here leaves only this helper. The test is marked as failed, but its remaining
// lines still run.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

// The lines are copied out of the list, so they stay valid when its buffer changes.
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
    // Mounting needs privileges, so a test asks mounted() first and skips if it failed. The mount
    // covers what the folder held before, so files have to be written after it.
    explicit SmallDisk(const QString &where) : m_path(where)
    {
        const QByteArray p = QFile::encodeName(where);
        m_mounted = ::mount("tmpfs", p.constData(), "tmpfs", 0, "size=256k") == 0;
    }
    ~SmallDisk()
    {
        // MNT_DETACH takes the mount out of the tree even if something on it is still open, so the
        // temporary folder beneath can be removed.
        if (m_mounted)
            ::umount2(QFile::encodeName(m_path).constData(), MNT_DETACH);
    }
    bool mounted() const { return m_mounted; }

    // Leaves no free block behind.
    void fill() const
    {
        // Unbuffered, so that each write goes straight to the disk and its result tells whether
        // there was room.
        QFile filler(m_path + QStringLiteral("/filler"));
        if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            return;
        // Whole blocks go first, then single bytes for whatever room is left. The loops end at the
        // first write that does not succeed in full.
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

// The line-break rules in their plainest form, to check the chunked reader by.
QByteArray referenceNormalise(QByteArray raw)
{
    const qsizetype nul = raw.indexOf('\0');
    if (nul >= 0)
        raw.truncate(nul);
    QByteArray out;
    for (qsizetype i = 0; i < raw.size(); ++i) {
        // The CR of a CR LF pair is stepped over, so the pair gives one break. In "1\r\r\n" the
        // first CR stands alone and gives a break of its own, so the result is "1\r\n\r\n".
        if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n')
            ++i;
        if (raw[i] == '\r' || raw[i] == '\n')
            out += "\r\n";
        else
            out += raw[i];
    }
    return out;
}

constexpr qsizetype MiB = qsizetype(1) << 20;

// Faults and other programs, played by this test program itself: it
// defines fdatasync and read, which the library's calls then reach
// before the C library's own.
int g_syncError = 0;
// Files are recognised by inode number, since the library opens them under descriptors this
// program does not know. 0 means that no file is being watched.
ino_t g_growingInode = 0;
int g_growingAppend = -1;
ino_t g_cutInode = 0;
int g_cutWriter = -1;
// -1 means there is nothing to cut. The first read of the file takes the size out of here, so the
// cut happens once.
qsizetype g_cutTo = -1;
bool g_cutEnded = false;

// RTLD_NEXT looks past this program's own definition to the C library's. A call by plain name
// would end up in the replacement again.
template <typename F>
F next(const char *name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// fdatasync fails with this error until the object goes out of scope, which also holds when the
// test leaves early.
class FailingSync
{
public:
    explicit FailingSync(int error) { g_syncError = error; }
    ~FailingSync() { g_syncError = 0; }
};

// While it lives, every read of the file appends 64 KiB of lines to it.
class GrowingFile
{
public:
    explicit GrowingFile(const QString &path)
    {
        struct stat st;
        if (::stat(QFile::encodeName(path).constData(), &st) == 0)
            g_growingInode = st.st_ino;
        // O_APPEND puts every write at the end of the file, wherever that has moved to.
        g_growingAppend = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND);
    }
    ~GrowingFile()
    {
        ::close(g_growingAppend);
        // With the descriptor back at -1, read() stops appending.
        g_growingAppend = -1;
        g_growingInode = 0;
    }
};

// While it lives, the file is cut to `size` bytes at its first read; a
// read after one that found its end fails, as nothing should ask again.
class FileCutShort
{
public:
    FileCutShort(const QString &path, qsizetype size)
    {
        struct stat st;
        if (::stat(QFile::encodeName(path).constData(), &st) == 0)
            g_cutInode = st.st_ino;
        // A separate descriptor for writing is needed, as the one the list reads from may not
        // allow a truncation.
        g_cutWriter = ::open(QFile::encodeName(path).constData(), O_WRONLY);
        g_cutTo = size;
        g_cutEnded = false;
    }
    ~FileCutShort()
    {
        ::close(g_cutWriter);
        g_cutWriter = -1;
        // From here on read() treats the file like any other.
        g_cutInode = 0;
    }
};

// CR LF lines of digits, exactly `size` bytes.
QByteArray crlfText(qsizetype size)
{
    // A line is 5 bytes, and one line more than needed is made before the cut. The text may thus
    // end inside a line: 1000 bytes are 200 whole lines, while a mebibyte leaves 1 byte over and
    // ends in "1".
    QByteArray text = QByteArray("123\r\n").repeated(size / 5 + 1);
    text.truncate(size);
    return text;
}

// Whether the thread sleeps in write(), as a writer to a full pipe does.
bool waitsInWrite(pid_t thread)
{
    // For a sleeping thread the kernel's file starts with the number of the system call it is in.
    // The blank after the number keeps call 1 from matching 10 or 100.
    QFile f(QStringLiteral("/proc/self/task/%1/syscall").arg(thread));
    return f.open(QIODevice::ReadOnly) && f.readAll().startsWith(QByteArray::number(SYS_write) + ' ');
}

// Saves on a thread of its own into a FIFO whose reader reads nothing
// until the save has ended or waits in write() for room; returns what the
// reader got and sets `failure` to the save's message, if any.
QByteArray saveToLateReader(const PointList &list, const QString &path, int reader, QString &failure)
{
    // 0 stands for a thread that has not yet told its id, and the waiting loop must not look up
    // such an id.
    std::atomic<pid_t> thread{0};
    std::atomic<bool> done{false};
    std::thread saver([&] {
        thread = ::gettid();
        try {
            list.Save(path);
        } catch (const FileError &e) {
            failure = e.message();
        }
        // Set on success and failure alike, or the loop below could wait for a save that has
        // already given up.
        done = true;
    });
    // Reading starts only when the save is over or stuck on a full pipe, so a save that cannot
    // cope with a full pipe is sure to be found out.
    while (!done && (thread == 0 || !waitsInWrite(thread)))
        std::this_thread::yield();
    QByteArray got;
    char piece[1 << 16];
    ::fcntl(reader, F_SETFL, 0); // from now on it waits for the writer
    // Several writers' pieces or one, the loop takes what comes and stops at 0, which a pipe
    // returns once its writer has closed it.
    for (ssize_t n; (n = ::read(reader, piece, sizeof piece)) > 0;)
        got.append(piece, n);
    // The join comes before the return, so that the caller reads failure after the thread has
    // finished with it.
    saver.join();
    return got;
}

} // namespace

// Stands in for the C library's function in the whole process. A failure is reported the way the
// real call does it, with -1 and errno.
extern "C" int fdatasync(int fd)
{
    if (g_syncError != 0) {
        errno = g_syncError;
        return -1;
    }
    // Looked up once, at the first call that gets this far.
    static const auto real = next<int (*)(int)>("fdatasync");
    return real(fd);
}

// Serves every read in the process, so a call for any file but the watched ones goes through with
// its result untouched.
extern "C" ssize_t read(int fd, void *buffer, size_t size)
{
    static const auto real = next<ssize_t (*)(int, void *, size_t)>("read");
    struct stat st;
    if (g_cutInode != 0 && ::fstat(fd, &st) == 0 && st.st_ino == g_cutInode) {
        // The file has already answered 0, its end. A further read gets an I/O error, so a loader
        // that asks again fails visibly.
        if (g_cutEnded) {
            errno = EIO;
            return -1;
        }
        // The cut comes before the first real read and therefore after the file was opened.
        // exchange() leaves -1 behind, which keeps later reads from cutting again.
        if (g_cutTo >= 0 && ::ftruncate(g_cutWriter, std::exchange(g_cutTo, -1)) != 0)
            ::abort();
        const ssize_t n = real(fd, buffer, size);
        // Only a read of 0 bytes is the end; a short read is not.
        g_cutEnded = n == 0;
        return n;
    }
    const ssize_t n = real(fd, buffer, size);
    // The append follows the real read, so the file has grown by the time the reader asks for
    // more.
    if (g_growingAppend >= 0 && ::fstat(fd, &st) == 0 && st.st_ino == g_growingInode) {
        // 65536 / 5 gives 13107 whole lines, 65535 bytes, so the file keeps ending in a full line.
        static const QByteArray more = QByteArray("456\r\n").repeated(64 * 1024 / 5);
        if (::write(g_growingAppend, more.constData(), size_t(more.size())) != more.size())
            ::abort();
    }
    return n;
}

// Where a mount, root, /proc or setpriv is missing, the tests that depend on it report a skip and
// not a failure.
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
    void saveThroughSymlinkKeepsLink_data();
    void saveThroughSymlinkKeepsLink();
    void saveToUnwritablePlace_data();
    void saveToUnwritablePlace();
    void saveIntoReadOnlyFolder();
    void saveOnFullDiskKeepsOldFile_data();
    void saveOnFullDiskKeepsOldFile();
    void loadMissingFileKeepsList();
    void loadUnchangedFileKeepsBuffer();
    void loadOverCapacityKeepsList_data();
    void loadOverCapacityKeepsList();
    void loadStopsAtTheSizeWhenOpened();
    void loadStopsWhereTheFileNowEnds();
    void loadEmptyFileEmpties();
    void loadFileThatSaysItIsEmpty();
    void loadAcrossReadPieces_data();
    void loadAcrossReadPieces();
    void loadOnlyRegularFiles_data();
    void loadOnlyRegularFiles();
    void loadThroughSymlink();
    void loadRefusesOverCapacityEarly();
    void loadOutOfMemoryKeepsList();
    void saveInPlace_data();
    void saveInPlace();
    void saveKeepsOwner_data();
    void saveKeepsOwner();
    void saveIntoReadOnlyFolderWritesFile();
    void saveOthersFileInSharedFolder_data();
    void saveOthersFileInSharedFolder();
    void saveWithFailedSync_data();
    void saveWithFailedSync();
};

// A break ends a line and does not begin another: "10\r\n20\r\n" and "10\r\n20" both have two
// lines, and "\r\n" is a single empty one.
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
    // The added line takes over how the text ended. Without a final break, one goes in between and
    // the new last line has none either; the other rows end in a break and keep doing so.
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

// On the left are the bytes of the file, on the right the buffer: every LF, CR or CR LF becomes
// one CR LF, and a NUL ends the text.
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
    // The length is given because a plain C string would stop at the NUL. The escape is \000 and
    // takes three octal digits, so the 3 after it is a character of its own: 8 bytes in all.
    QTest::newRow("NUL cut") << QByteArray("1\r\n2\0003\r\n", 8) << QByteArray("1\r\n2");
    // The CR has no LF after it once the NUL has cut the text, so it counts as a break alone.
    QTest::newRow("CR NUL") << QByteArray("1\r\0002", 4) << QByteArray("1\r\n");
    QTest::newRow("NUL first") << QByteArray("\0001\r\n", 4) << QByteArray();
    QTest::newRow("8-bit bytes") << QByteArray("\xcf\xf0\xe8\n") << QByteArray("\xcf\xf0\xe8\r\n");
    // Long texts are checked in blocks of 64 bytes: breaks on and across
    // the block edges.
    const QByteArray lines21 = QByteArray("1\r\n").repeated(21); // 63 bytes
    // The added line shifts what follows, so that a CR lands on byte 127 and its LF on byte 128,
    // either side of the second block's end.
    QTest::newRow("CRLF across a block edge") << lines21 + "2222\r\n" + lines21 << lines21 + "2222\r\n" + lines21;
    // The CR is byte 63, the last of the first block, and its LF byte 64. Taken for a lone CR, the
    // pair would give two breaks.
    QTest::newRow("CR LF split by a block edge") << lines21 + "\r\n" + lines21 << lines21 + "\r\n" + lines21;
    QTest::newRow("lone CR at a block end") << lines21 + "\r" + lines21 << lines21 + "\r\n" + lines21;
    // The 5 fills byte 63, so the LF opens the second block and its missing CR can be seen only by
    // looking back into the first.
    QTest::newRow("lone LF at a block start") << lines21 + "5\n" + lines21 << lines21 + "5\r\n" + lines21;
    QTest::newRow("lone LF deep in") << lines21 + lines21 + "7\n8" << lines21 + lines21 + "7\r\n8";
    QTest::newRow("NUL deep in") << lines21 + lines21 + QByteArray("9\0009", 3) << lines21 + lines21 + "9";
    // The text is exactly 64 bytes, so there is nothing after the CR to look at.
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
    // Something to replace, so that a load which added to the list would be noticed.
    list.Add("old");
    list.Load(path);
    QCOMPARE(list.Text(), buffer);
    // The index must agree with a plain split of the new buffer.
    QByteArrayList expected = buffer.split('\n');
    // What split() leaves after the last LF is no line. For an empty buffer it gives one empty
    // piece, which goes away here as well.
    if (!expected.isEmpty() && expected.last().isEmpty())
        expected.removeLast();
    for (QByteArray &line : expected)
        line.chop(line.endsWith('\r') ? 1 : 0);
    QCOMPARE(linesOf(list), expected);
}

// An index outside the list gives an empty line, with the extremes of int included, where careless
// arithmetic on the index would overflow.
void TestPointList::lineOutOfRange()
{
    PointList list;
    list.SetText("1\r\n2\r\n");
    QVERIFY(list.Line(2).isEmpty());
    QVERIFY(list.Line(-1).isEmpty());
    QVERIFY(list.Line(INT_MIN).isEmpty());
    QVERIFY(list.Line(INT_MAX).isEmpty());
}

// Only what Line() returns is cut. The next line must still be found after all 5000 characters and
// not after the cut.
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
        // LF alone here, while Add() writes CR LF. The two texts being equal shows that SetText()
        // turns the breaks into CR LF too.
        text += QByteArray::number(i * 7) + '\n';
    }
    PointList loaded;
    loaded.SetText(text);
    QCOMPARE(loaded.Text(), added.Text());
    for (int i = 0; i < 1000; ++i) {
        QCOMPARE(added.Line(i), QByteArrayView(QByteArray::number(i * 7)));
        QCOMPARE(loaded.Line(i), added.Line(i));
    }
    // The index must follow an Add() after SetText(), and be emptied by Clear(): an offset left
    // behind would make Line(0) point at old text.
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
    list.recordPosition(10, 20);
    list.recordPosition(-3, 0);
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
    // The old content is longer than the new ones, so a save that wrote over it without cutting
    // the file would leave a tail.
    writeFile(path, "previous content that is longer");
    PointList list;
    list.SetText(text);
    list.Save(path);
    QCOMPARE(readFile(path), text);
    // No helper file may stay behind next to the saved one.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("out.txt")});
}

void TestPointList::saveReplacesAndKeepsPermissions()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.txt"));
    writeFile(path, "old");
    // Group may read and others may not, a combination that a newly created file would hardly get
    // by itself.
    const auto perms = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup;
    QVERIFY(QFile::setPermissions(path, perms));
    PointList list;
    list.recordPosition(1, 2);
    list.Save(path);
    QCOMPARE(readFile(path), QByteArray("1\r\n2\r\n"));
    // Qt also reports what the current user may do, in the 0x0700 bits. The mask drops those,
    // since perms names only owner and group.
    QCOMPARE(QFile::permissions(path) & QFileDevice::Permissions(0x7077), perms);
}

void TestPointList::saveThroughSymlinkKeepsLink_data()
{
    QTest::addColumn<QString>("pointsTo"); // from the folder
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QString>("message");
    QTest::newRow("a file") << "real.txt" << true << QString();
    QTest::newRow("no file yet") << "real.txt" << false << QString();
    // The message names the link that was asked for, not the place it points to.
    QTest::newRow("no file in a folder that is missing") << "missing/real.txt" << false << "Cannot create file %1";
}

void TestPointList::saveThroughSymlinkKeepsLink()
{
    QFETCH(QString, pointsTo);
    QFETCH(bool, exists);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString target = dir.filePath(pointsTo);
    const QString link = dir.filePath(QStringLiteral("link.txt"));
    if (exists)
        writeFile(target, "old");
    QVERIFY(QFile::link(pointsTo, link));
    PointList list;
    list.recordPosition(5, 6);
    QString said;
    try {
        list.Save(link);
    } catch (const FileError &e) {
        said = e.message();
    }
    // The row without a message is compared as it is, since arg() on a text without %1 only brings
    // a warning.
    QCOMPARE(said, message.isEmpty() ? message : message.arg(link));
    // A save that replaced the path itself would have put a plain file where the link was.
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(readFile(target), message.isEmpty() ? QByteArray("5\r\n6\r\n") : QByteArray("<missing>"));
}

void TestPointList::saveToUnwritablePlace_data()
{
    QTest::addColumn<QString>("relative");
    // One row for each reason: no folder, a path that goes through a plain file, a folder in the
    // file's place, and a FIFO that would keep a simple open waiting for a reader.
    QTest::newRow("missing folder") << QStringLiteral("no/such/dir/out.txt");
    QTest::newRow("inside a file") << QStringLiteral("plain/out.txt");
    QTest::newRow("a folder") << QStringLiteral("sub");
    QTest::newRow("FIFO with no reader") << QStringLiteral("fifo");
}

void TestPointList::saveToUnwritablePlace()
{
    QFETCH(QString, relative);
    QTemporaryDir dir;
    writeFile(dir.filePath(QStringLiteral("plain")), "x");
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));
    QCOMPARE(::mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("fifo"))).constData(), 0600), 0);
    const QString path = dir.filePath(relative);
    PointList list;
    list.recordPosition(1, 2);
    try {
        list.Save(path); // returns at once: nothing waits for a reader
        QFAIL("saved");
    } catch (const FileError &e) {
        QCOMPARE(e.message(), QStringLiteral("Cannot create file %1").arg(path));
    }
    // QDir lists a FIFO only with System, and Hidden would bring up a helper file whose name
    // starts with a dot.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Dirs | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
             (QStringList{QStringLiteral("fifo"), QStringLiteral("plain"), QStringLiteral("sub")}));
}

void TestPointList::saveIntoReadOnlyFolder()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("locked"));
    QVERIFY(QDir().mkdir(folder));
    // Root ignores permission bits, so for root the folder is a read-only mount.
    bool mounted = false;
    // Two ways to the same refusal: a read-only tmpfs for root, permission bits for anyone else.
    if (::geteuid() == 0) {
        mounted = ::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", MS_RDONLY, "size=64k") == 0;
        if (!mounted)
            QSKIP("cannot mount a read-only tmpfs here");
    } else {
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
    }
    const QString path = folder + QStringLiteral("/rec.txt");
    PointList list;
    list.recordPosition(1, 2);
    QString message;
    try {
        list.Save(path);
    } catch (const FileError &e) {
        message = e.message();
    }
    // The folder is put back before anything is compared, as a failed comparison returns at once
    // and the temporary folder could then not be removed.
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
    // Three positions are a few bytes, 200000 far more than the whole 256k disk. The small text
    // must be refused too, though it may fit in a buffer and fail only when that is written out.
    QTest::newRow("small text") << 3;
    QTest::newRow("large text") << 200000;
}

void TestPointList::saveOnFullDiskKeepsOldFile()
{
    QFETCH(int, positions);
    if (::geteuid() != 0)
        QSKIP("mounting a small tmpfs needs root");
    QTemporaryDir dir;
    // Declared after dir, so it goes first at the end of the function: the disk is unmounted
    // before the folder is removed.
    SmallDisk disk(dir.path());
    if (!disk.mounted())
        QSKIP("cannot mount a tmpfs here");
    const QString path = dir.filePath(QStringLiteral("rec.txt"));
    // The old file has to be there before the disk is filled, as no block would be left for it
    // afterwards.
    writeFile(path, "1\r\n2\r\n");
    disk.fill();

    PointList list;
    for (int i = 0; i < positions; ++i)
        list.recordPosition(i, -i);
    try {
        list.Save(path);
        QFAIL("saved on a full disk");
    } catch (const FileError &e) {
        QCOMPARE(e.message(), QStringLiteral("Stream write error"));
    }
    // The old file is whole and nothing but the filler lies beside it, so a half-written new file
    // was cleared away.
    QCOMPARE(readFile(path), QByteArray("1\r\n2\r\n"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), (QStringList{QStringLiteral("filler"), QStringLiteral("rec.txt")}));
}

void TestPointList::loadMissingFileKeepsList()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("missing.txt"));
    PointList list;
    list.recordPosition(1, 2);
    try {
        list.Load(path);
        QFAIL("loaded");
    } catch (const FileError &e) {
        QCOMPARE(e.message(), QStringLiteral("Cannot open file %1").arg(path));
    }
    // The list is touched only once a load has succeeded.
    QCOMPARE(list.Text(), QByteArray("1\r\n2\r\n"));
}

void TestPointList::loadUnchangedFileKeepsBuffer()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("rec.txt"));
    writeFile(path, "1\n2\n");
    PointList list;
    list.SetText("1\r\n2\r\n");
    // The address of the buffer is kept to tell "left alone" from "replaced by the same text",
    // which a comparison of the bytes cannot.
    const char *before = list.Text().constData();
    list.Load(path);
    QCOMPARE(list.Text(), QByteArray("1\r\n2\r\n"));
    QCOMPARE(list.Text().constData(), before); // not replaced, not even by an equal copy
}

void TestPointList::loadOverCapacityKeepsList_data()
{
    // 9 bytes once normalised, read both ways: checked in place, and
    // normalised piece by piece.
    QTest::addColumn<QByteArray>("file");
    // The file itself is only 6 bytes, below the capacity of 8. It is refused because the text
    // counts as it is kept: three lines of 3 bytes.
    QTest::newRow("LF breaks") << QByteArray("1\n2\n3\n");
    QTest::newRow("CR LF breaks") << QByteArray("1\r\n2\r\n3\r\n");
}

void TestPointList::loadOverCapacityKeepsList()
{
    QFETCH(QByteArray, file);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.txt"));
    writeFile(path, file);
    PointList list;
    list.recordPosition(4, 5);
    list.setCapacity(8);
    try {
        list.Load(path);
        QFAIL("loaded");
    } catch (const FileError &e) {
        QCOMPARE(e.message(), QStringLiteral("Text exceeds memo capacity"));
    }
    QCOMPARE(list.Text(), QByteArray("4\r\n5\r\n"));
    // The capacity is inclusive: a text of 9 bytes fits into 9.
    list.setCapacity(9);
    list.Load(path);
    QCOMPARE(list.Count(), 3);
}

void TestPointList::loadStopsAtTheSizeWhenOpened()
{
    // Another program appends to the file as fast as it is read.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("growing.txt"));
    // The size is not a whole number of mebibytes, so the last piece is a short one and the loader
    // must not fill it up with what was appended meanwhile.
    const QByteArray text = crlfText(3 * MiB + 5);
    writeFile(path, text);
    PointList list;
    // Room for far more than the file, so that the capacity is not what stops the load.
    list.setCapacity(64 * MiB);
    {
        GrowingFile growing(path);
        list.Load(path);
    }
    QVERIFY(list.Text() == text);
    // The text takes a little over 3 MiB; the rest allows for the line index and little more, so
    // space set aside for the growing file would show.
    QVERIFY(list.memoryUsed() < 5 * MiB);
}

void TestPointList::loadStopsWhereTheFileNowEnds()
{
    // Another program cuts the file short once the reading has begun.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("shrinking.txt"));
    writeFile(path, crlfText(3 * MiB + 5));
    PointList list;
    QString failure;
    try {
        // It lives only inside the try block, so reads are back to normal before the results are
        // looked at.
        FileCutShort cut(path, 1000);
        list.Load(path);
    } catch (const FileError &e) {
        failure = e.message();
    }
    // An end that comes early is no error, and it must be believed the first time: a read after it
    // would bring an I/O error and a message here.
    QCOMPARE(failure, QString());
    QCOMPARE(list.Text(), crlfText(1000));
}

// An empty file is a valid recording of no lines and replaces the old text, unlike a file that
// cannot be opened.
void TestPointList::loadEmptyFileEmpties()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("empty.txt"));
    writeFile(path, QByteArray());
    PointList list;
    list.recordPosition(4, 5);
    list.Load(path);
    QCOMPARE(list.Count(), 0);
    QVERIFY(list.Text().isEmpty());
}

void TestPointList::loadFileThatSaysItIsEmpty()
{
    // The kernel's files say they have no size, yet hold something.
    const QString path = QStringLiteral("/proc/sys/kernel/pid_max");
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        QSKIP("no /proc here");
    // The kernel ends the number with a line break, and Line() returns lines without theirs.
    const QByteArray number = f.readAll().trimmed();
    // Makes sure that the case is the one meant, a size of 0 with content, before the load is
    // judged.
    QCOMPARE(QFileInfo(path).size(), 0);
    PointList list;
    list.Load(path);
    QCOMPARE(list.Count(), 1);
    QCOMPARE(list.Line(0).toByteArray(), number);
}

void TestPointList::loadAcrossReadPieces_data()
{
    // Files are read a mebibyte at a time: breaks and NULs on both sides
    // of the pieces' edges.
    QTest::addColumn<QByteArray>("file");
    // crlfText(MiB - 1) is whole lines, as 1048575 divides by 5. The CR is then the last byte of
    // the first piece and the LF the first of the second.
    QByteArray crlfSplit = crlfText(MiB - 1) + "\r\n" + crlfText(MiB);
    QTest::newRow("CR LF split by the piece edge") << crlfSplit;
    // 3 bytes are missing to the mebibyte, and "12\r" fills them, so the CR ends the piece and the
    // 4 after it shows that it stood alone.
    QByteArray loneCr = crlfText(MiB - 3) + "12\r" + "45\r\n" + crlfText(MiB);
    QTest::newRow("lone CR at a piece end") << loneCr;
    // The CR and the first LF are one break across the edge, and the second LF is another.
    QByteArray crThenLfLine = crlfText(MiB - 1) + "\r" + "\n\n" + crlfText(300);
    QTest::newRow("CR at a piece end, LF LF after") << crThenLfLine;
    QByteArray lfStart = crlfText(MiB) + "\n7\r\n" + crlfText(MiB);
    QTest::newRow("lone LF at a piece start") << lfStart;
    // 3145725 bytes, just short of three pieces. Each line grows from 5 to 6 bytes, so the text
    // becomes larger than the file.
    QByteArray lfOnly = QByteArray("1234\n").repeated(int(3 * MiB / 5));
    QTest::newRow("LF only, three pieces") << lfOnly;
    QByteArray nulFirst = crlfText(1000) + '\0' + crlfText(2 * MiB);
    QTest::newRow("NUL in the first piece") << nulFirst;
    // Two whole pieces come first, so lines already taken in must be kept when the NUL ends the
    // text.
    QByteArray nulLater = crlfText(2 * MiB + 17) + '\0' + crlfText(MiB);
    QTest::newRow("NUL in a later piece") << nulLater;
    // The first part is 1048575 bytes, so the 4 ends the first piece, and its LF and the NUL open
    // the second.
    QByteArray nulAfterLf = QByteArray("12\n").repeated(int(MiB / 3)) + QByteArray("4\n") + '\0' + "5\n";
    QTest::newRow("NUL after normalising began") << nulAfterLf;
    QByteArray crLast = crlfText(MiB - 1) + "\r";
    QTest::newRow("CR last byte of a piece and of the file") << crLast;
}

void TestPointList::loadAcrossReadPieces()
{
    QFETCH(QByteArray, file);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("rec.txt"));
    writeFile(path, file);
    PointList list;
    list.Load(path);
    // Both ends are worked out from the same bytes, once by the list in pieces and once byte by
    // byte by the plain reference.
    const QByteArray expected = referenceNormalise(file);
    QVERIFY(list.Text() == expected);
    const QByteArrayList lines = expected.split('\n');
    // A final break leaves an empty piece after the split, and an empty text consists of just that
    // piece; neither counts as a line.
    const qsizetype count = lines.size() - (expected.endsWith('\n') || expected.isEmpty() ? 1 : 0);
    QCOMPARE(list.Count(), count);
    // The first, the middle and the last line are enough to show an index that went wrong at a
    // piece's edge.
    for (std::int32_t i : {std::int32_t(0), std::int32_t(count / 2), std::int32_t(count - 1)}) {
        QByteArray line = lines[i];
        line.chop(line.endsWith('\r') ? 1 : 0);
        QCOMPARE(list.Line(i), QByteArrayView(line));
    }
}

void TestPointList::loadOnlyRegularFiles_data()
{
    QTest::addColumn<QString>("kind");
    // Opening this FIFO in the simple way would wait for a writer, and the two devices below never
    // come to an end, so each must be told from a regular file before it is read.
    QTest::newRow("FIFO with no writer") << "fifo";
    QTest::newRow("/dev/zero") << "/dev/zero";
    QTest::newRow("/dev/urandom") << "/dev/urandom";
    QTest::newRow("socket") << "socket";
    QTest::newRow("folder") << "folder";
}

void TestPointList::loadOnlyRegularFiles()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    QString path = kind.startsWith(QLatin1Char('/')) ? kind : dir.filePath(kind);
    const QByteArray name = QFile::encodeName(path);
    int sock = -1;
    if (kind == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(name.constData(), 0600), 0);
    } else if (kind == QLatin1String("socket")) {
        sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Strictly less, to leave room for the NUL that ends the path in the address.
        QVERIFY(size_t(name.size()) < sizeof address.sun_path);
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        QCOMPARE(::bind(sock, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkdir(path));
    }
    PointList list;
    list.recordPosition(1, 2);
    QString message;
    try {
        list.Load(path); // returns at once: nothing here is read
    } catch (const FileError &e) {
        message = e.message();
    }
    // Closed before the comparisons, as one that fails leaves the function.
    if (sock >= 0)
        ::close(sock);
    QCOMPARE(message, QStringLiteral("Cannot open file %1").arg(path));
    QCOMPARE(list.Text(), QByteArray("1\r\n2\r\n"));
}

void TestPointList::loadThroughSymlink()
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("real.txt"));
    writeFile(target, "3\n4\n");
    const QString link = dir.filePath(QStringLiteral("link.txt"));
    QVERIFY(QFile::link(target, link));
    PointList list;
    list.Load(link);
    QCOMPARE(list.Text(), QByteArray("3\r\n4\r\n"));
}

void TestPointList::loadRefusesOverCapacityEarly()
{
    // A sparse file far larger than the capacity: refused after reading
    // about the capacity's worth, not the whole of it. Zero bytes would
    // end the text, so its start holds lines beyond the capacity.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("huge.txt"));
    writeFile(path, crlfText(3 * MiB));
    // The file now claims 2^40 bytes but takes up little space, since the part added is a hole
    // that reads as zeros.
    QVERIFY(QFile::resize(path, qint64(1) << 40));
    PointList list;
    list.recordPosition(4, 5);
    list.setCapacity(2 * MiB);
    try {
        list.Load(path);
        QFAIL("loaded");
    } catch (const FileError &e) {
        QCOMPARE(e.message(), QStringLiteral("Text exceeds memo capacity"));
    }
    QCOMPARE(list.Text(), QByteArray("4\r\n5\r\n"));
    // Whatever was read before the refusal has been released again; the list holds its 6 bytes and
    // little else.
    QVERIFY(list.memoryUsed() < 1024);
    // The same file fits when a NUL cuts it within the capacity.
    writeFile(path, crlfText(MiB) + '\0' + crlfText(3 * MiB));
    // The file is over 4 MiB and the capacity 2 MiB, but just 1 MiB stands before the NUL. What
    // counts is the text that is kept, not the file's size.
    list.Load(path);
    QCOMPARE(list.Text(), crlfText(MiB));
}

void TestPointList::loadOutOfMemoryKeepsList()
{
    // A capacity beyond any memory and a sparse file of that size.
    if (readFile(QStringLiteral("/proc/sys/vm/overcommit_memory")).trimmed() == "1")
        QSKIP("memory is overcommitted without limit here");
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vast.txt"));
    writeFile(path, "1\r\n");
    // 2^42 bytes against a capacity of 2^43, so the capacity does not refuse the file and the
    // attempt to get the memory has to fail.
    QVERIFY(QFile::resize(path, qint64(1) << 42));
    PointList list;
    list.recordPosition(4, 5);
    list.setCapacity(qsizetype(1) << 43);
    // The lack of memory comes out as bad_alloc itself, not turned into a FileError.
    QVERIFY_THROWS_EXCEPTION(std::bad_alloc, list.Load(path));
    QCOMPARE(list.Text(), QByteArray("4\r\n5\r\n"));
}

void TestPointList::saveInPlace_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("text");
    const QByteArray dot("8\r\n9\r\n");
    // These targets must be written and not replaced: a new file under this name would leave the
    // other link with the old text, and would put a plain file where the FIFO or the device was.
    QTest::newRow("second hard link") << "link" << dot;
    QTest::newRow("FIFO with a reader") << "fifo" << dot;
    // More than the pipe holds: the save waits in write() for the reader.
    QTest::newRow("FIFO read only once the save waits") << "fifo" << crlfText(110862);
    QTest::newRow("/dev/null") << "/dev/null" << dot;
}

void TestPointList::saveInPlace()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, text);
    QTemporaryDir dir;
    const QString other = dir.filePath(QStringLiteral("other.txt"));
    QString path = kind.startsWith(QLatin1Char('/')) ? kind : dir.filePath(QStringLiteral("rec.txt"));
    const QByteArray name = QFile::encodeName(path);
    int reader = -1;
    if (kind == QLatin1String("link")) {
        writeFile(other, "old text");
        QCOMPARE(::link(QFile::encodeName(other).constData(), name.constData()), 0);
    } else if (kind == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(name.constData(), 0600), 0);
        // O_NONBLOCK lets the reading end open before there is a writer. Without a reader the save
        // would be refused, as saveToUnwritablePlace() expects.
        reader = ::open(name.constData(), O_RDONLY | O_NONBLOCK); // a reader is there before the save
        QVERIFY(reader >= 0);
    }
    struct stat before;
    QCOMPARE(::stat(name.constData(), &before), 0);
    PointList list;
    list.SetText(text);
    // The text must go in unchanged, or the later comparison with what the reader got would test
    // something else.
    QCOMPARE(list.Text(), text);
    if (kind == QLatin1String("fifo")) {
        QString failure;
        const QByteArray got = saveToLateReader(list, path, reader, failure);
        ::close(reader);
        QCOMPARE(failure, QString());
        QVERIFY(got == text);
    } else {
        list.Save(path);
    }
    struct stat after;
    QCOMPARE(::stat(name.constData(), &after), 0);
    QCOMPARE(after.st_ino, before.st_ino); // the same file, not a replacement
    QCOMPARE(after.st_mode & S_IFMT, before.st_mode & S_IFMT);
    // The second name sees the new text only if the same inode was written.
    if (kind == QLatin1String("link"))
        QCOMPARE(readFile(other), text);
}

void TestPointList::saveKeepsOwner_data()
{
    QTest::addColumn<uint>("uid");
    QTest::addColumn<uint>("gid");
    QTest::addColumn<uint>("mode");
    QTest::newRow("another user and group") << 65534u << 65534u << 0640u;
    QTest::newRow("only the group differs") << 0u << 65534u << 0640u;
    QTest::newRow("only the owner differs") << 65534u << 0u << 0604u;
    // The set-group-id bit is the hard one, since Linux may clear it when the owner or group
    // changes. It has to be set after that.
    QTest::newRow("set-group-id bit") << 0u << 65534u << 02750u;
}

void TestPointList::saveKeepsOwner()
{
    QFETCH(uint, uid);
    QFETCH(uint, gid);
    QFETCH(uint, mode);
    if (::geteuid() != 0)
        QSKIP("only root saves another user's file");
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("theirs.txt"));
    writeFile(path, "old");
    const QByteArray name = QFile::encodeName(path);
    // Owner first, mode second: a chown after the chmod could take the set-group-id bit away
    // again.
    QCOMPARE(::chown(name.constData(), uid, gid), 0);
    QCOMPARE(::chmod(name.constData(), mode), 0);
    PointList list;
    list.recordPosition(1, 2);
    list.Save(path);
    struct stat st;
    QCOMPARE(::stat(name.constData(), &st), 0);
    QCOMPARE(st.st_uid, uid_t(uid));
    QCOMPARE(st.st_gid, gid_t(gid));
    // 07777 covers the set-id and sticky bits as well as the nine permission bits.
    QCOMPARE(st.st_mode & 07777, mode_t(mode));
    QCOMPARE(readFile(path), QByteArray("1\r\n2\r\n"));
}

void TestPointList::saveIntoReadOnlyFolderWritesFile()
{
    // Root may write into any folder, so this runs again as another user.
    if (::geteuid() == 0) {
        if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
            QSKIP("setpriv is not available to run as another user");
        QProcess self;
        self.setProcessChannelMode(QProcess::ForwardedChannels);
        // The child runs just this one test function, named on its command line. As user 65534 it
        // passes over this branch and does the real work below.
        self.start(QStringLiteral("setpriv"),
                   {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"),
                    QCoreApplication::applicationFilePath(), QStringLiteral("saveIntoReadOnlyFolderWritesFile")});
        QVERIFY(self.waitForFinished(30000));
        // The exit code of a test program counts its failed tests, so 0 means that the child's
        // checks held.
        QCOMPARE(self.exitCode(), 0);
        return;
    }
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("locked"));
    QVERIFY(QDir().mkdir(folder));
    const QString path = folder + QStringLiteral("/rec.txt");
    writeFile(path, "old text that is longer");
    // Without write permission on the folder no new file can be made beside the old one, but the
    // old file can still be opened and written.
    QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
    PointList list;
    list.recordPosition(1, 2);
    QString message;
    try {
        list.Save(path);
    } catch (const FileError &e) {
        message = e.message();
    }
    // Read first, then the folder is opened up again, and only then come the comparisons, as a
    // failed one would leave a folder that cannot be cleaned out.
    const QByteArray saved = readFile(path);
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QCOMPARE(message, QString());
    QCOMPARE(saved, QByteArray("1\r\n2\r\n"));
}

void TestPointList::saveOthersFileInSharedFolder_data()
{
    // A file of root's that another user may write, in a folder shared
    // the usual ways: the replacement could be neither root's nor its
    // group's, so the file is written in place.
    QTest::addColumn<uint>("folderMode");
    QTest::addColumn<uint>("fileGid");
    QTest::addColumn<uint>("fileMode");
    // The other user may write through the file's group, 65534. A new file made here would belong
    // to that user and take the folder's group instead.
    QTest::newRow("set-group-id folder, group may write") << 02777u << 65534u << 0664u;
    // In a sticky folder another user's file cannot be renamed over or removed, though anyone may
    // write to it.
    QTest::newRow("sticky folder, anyone may write") << 01777u << 0u << 0666u;
}

void TestPointList::saveOthersFileInSharedFolder()
{
    QFETCH(uint, folderMode);
    QFETCH(uint, fileGid);
    QFETCH(uint, fileMode);
    // The variable tells the two roles apart: the child finds the path of the file to save in it,
    // while a plain run without root finds nothing and skips.
    const QByteArray given = qgetenv("RISUEM_SAVE_AS_OTHER");
    if (::geteuid() != 0) {
        if (given.isEmpty())
            QSKIP("needs root to make another user's file");
        PointList list;
        list.recordPosition(1, 2);
        list.Save(QFile::decodeName(given)); // throws on failure
        return;
    }
    if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        QSKIP("setpriv is not available to run as another user");
    QTemporaryDir dir;
    // A temporary folder is open to its owner alone, so the other user could not get through to
    // the file without these bits.
    QVERIFY(QFile::setPermissions(dir.path(), QFile::permissions(dir.path()) | QFile::ExeOther | QFile::ReadOther));
    const QString folder = dir.filePath(QStringLiteral("shared"));
    QVERIFY(QDir().mkdir(folder));
    // chmod is used because QFile's permissions have no set-group-id or sticky bit.
    QCOMPARE(::chmod(QFile::encodeName(folder).constData(), folderMode), 0);
    const QString path = folder + QStringLiteral("/theirs.txt");
    writeFile(path, "old text");
    const QByteArray name = QFile::encodeName(path);
    QCOMPARE(::chown(name.constData(), 0, fileGid), 0);
    QCOMPARE(::chmod(name.constData(), fileMode), 0);

    QProcess other;
    other.setProcessChannelMode(QProcess::ForwardedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("RISUEM_SAVE_AS_OTHER"), path);
    other.setProcessEnvironment(env);
    other.start(QStringLiteral("setpriv"),
                {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"),
                 QCoreApplication::applicationFilePath(),
                 QStringLiteral("saveOthersFileInSharedFolder:") + QString::fromLatin1(QTest::currentDataTag())});
    QVERIFY(other.waitForFinished(30000));
    QCOMPARE(other.exitCode(), 0);
    struct stat st;
    QCOMPARE(::stat(name.constData(), &st), 0);
    // The owner tells the two ways apart: a file replaced by user 65534 would no longer belong to
    // root.
    QCOMPARE(st.st_uid, uid_t(0));
    QCOMPARE(st.st_gid, gid_t(fileGid));
    QCOMPARE(st.st_mode & 07777, mode_t(fileMode));
    QCOMPARE(readFile(path), QByteArray("1\r\n2\r\n"));
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{QStringLiteral("theirs.txt")});
}

void TestPointList::saveWithFailedSync_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<bool>("hardLink");
    // Both errors must end in the same message. They come at the sync, after the writes themselves
    // have succeeded.
    QTest::newRow("replaced file, disk full") << ENOSPC << false;
    QTest::newRow("replaced file, I/O error") << EIO << false;
    // A file with a second link is written in place, so its old text is gone by the time the sync
    // fails.
    QTest::newRow("second hard link, I/O error") << EIO << true;
}

void TestPointList::saveWithFailedSync()
{
    QFETCH(int, error);
    QFETCH(bool, hardLink);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("rec.txt"));
    writeFile(path, "1\r\n2\r\n");
    if (hardLink)
        QCOMPARE(::link(QFile::encodeName(path).constData(), QFile::encodeName(dir.filePath(QStringLiteral("other"))).constData()), 0);
    PointList list;
    list.recordPosition(3, 4);
    QString message;
    {
        // The guard ends with this block, so syncs work again before the file is looked at.
        FailingSync failing(error);
        try {
            list.Save(path);
        } catch (const FileError &e) {
            message = e.message();
        }
    }
    QCOMPARE(message, QStringLiteral("Stream write error"));
    // Only a replaced file can promise the old text after a failure; for the hard link the message
    // alone is checked.
    if (!hardLink) {
        QCOMPARE(readFile(path), QByteArray("1\r\n2\r\n")); // the old file, whole
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{QStringLiteral("rec.txt")});
    }
}

// The core application made here also gives applicationFilePath(), and its main takes the test
// names as arguments, which the tests that start this program again rely on.
QTEST_GUILESS_MAIN(TestPointList)
#include "tst_pointlist.moc"
