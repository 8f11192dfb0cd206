// Saves and renders stopped at their worst moments: a write that fails,
// a process that ends in the middle of a write, a SIGTERM during a
// render. Whatever the file's situation, the target afterwards holds its
// old content or its new one; where it was written in place and cut,
// the copy of its old content is there; nothing else is left behind.
//
// The faults come from faultshim (LD_PRELOAD). The saves are made by
// this program itself, started again as `tst_saving --save PATH BYTES`.
#include "Failure.h"
#include "PointList.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr uid_t Nobody = 65534;
constexpr int SaveFailed = 3, CutShort = 99;

// A recording's text of exactly `bytes` bytes, different for each seed.
QByteArray recordingText(qsizetype bytes, int seed)
{
    QByteArray text;
    for (int k = 0; text.size() < bytes; ++k)
        text += QByteArray::number((k * 7 + seed) % 1000) + "\r\n";
    text.truncate(bytes);
    return text;
}

const QByteArray OldText = recordingText(10000, 1);
const QByteArray NewText = recordingText(20000, 2);

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

int saveAndReport(const char *path, qsizetype bytes)
{
    PointList list;
    list.SetText(recordingText(bytes, 2));
    try {
        list.Save(QFile::decodeName(path));
    } catch (const FileError &e) {
        std::fprintf(stderr, "%s (%s)\n", qPrintable(e.message()), std::strerror(e.reason()));
        return SaveFailed;
    }
    return 0;
}

// The situations a file to be saved can be in, each made in `folder`.
enum class Situation {
    Normal,
    OtherOwner,
    StickyFolder,
    ForeignGroup,
    RenameRefused,
    LockedFolder,
    AppendOnly,
    NoInode,
    NoBlock
};

// How the save or render is stopped.
enum class Stop { None, FailFirst, FailLater, ExitFirst, ExitLater, Term };

struct Fixture
{
    bool asNobody = false;
    bool inPlace = false; // the file keeps its identity: written in place
};

Fixture fixtureFor(Situation s)
{
    switch (s) {
    case Situation::Normal:
    case Situation::NoInode:
    case Situation::NoBlock:
        return {false, false};
    case Situation::RenameRefused:
    case Situation::AppendOnly:
        return {false, true};
    case Situation::OtherOwner:
    case Situation::StickyFolder:
    case Situation::ForeignGroup:
    case Situation::LockedFolder:
        return {true, true};
    }
    return {};
}

QStringList namesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// Sets or clears a folder's append-only flag; false where the file system
// has no such flag.
bool setAppendOnly(const QString &folder, bool on)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    int flags = 0;
    bool done = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | FS_APPEND_FL : flags & ~FS_APPEND_FL;
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    if (fd >= 0)
        ::close(fd);
    return done;
}

bool hasUnnamedFileIn(pid_t pid, const QStringList &folders)
{
    const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
    for (const QString &fd : QDir(fds).entryList(QDir::NoDotAndDotDot | QDir::System | QDir::AllEntries)) {
        const QString target = QFile::symLinkTarget(fds + QLatin1Char('/') + fd);
        for (const QString &folder : folders)
            if (target.startsWith(folder + QStringLiteral("/#")))
                return true;
    }
    return false;
}

} // namespace

class TestSaving : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void stoppedAnywhere_data();
    void stoppedAnywhere();
    void failedFolderSyncIsReported();
    void encoderEndsWithTheRender_data();
    void encoderEndsWithTheRender();

private:
    void makeSituation(Situation s, const QString &folder, const QString &target, const QByteArray &old);
    QStringList command(bool asNobody, const QStringList &program) const;

    QTemporaryDir m_base;
    // The programs, copied where another user can reach them: the build
    // tree may lie in a folder only its owner enters.
    QString m_render, m_saver, m_shim;
    QString m_recording, m_bigRecording;
    QByteArray m_rendered; // what the render of m_recording writes
    std::vector<QString> m_mounts;
};

void TestSaving::initTestCase()
{
    if (::geteuid() != 0)
        QSKIP("making other users' files and small disks needs root");
    if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        QSKIP("setpriv is needed to save as another user");
    // Others (nobody) must reach the programs and the folders.
    QCOMPARE(::chmod(QFile::encodeName(m_base.path()).constData(), 0755), 0);
    const auto reachable = [this](const QString &from) {
        const QString to = m_base.filePath(QFileInfo(from).fileName());
        return QFile::copy(from, to) && ::chmod(QFile::encodeName(to).constData(), 0755) == 0 ? to : QString();
    };
    m_render = reachable(QStringLiteral(RISUEM_RENDER_PATH));
    m_saver = reachable(QCoreApplication::applicationFilePath());
    m_shim = reachable(QStringLiteral(FAULTSHIM_PATH));
    QVERIFY(!m_render.isEmpty() && !m_saver.isEmpty() && !m_shim.isEmpty());
    m_recording = m_base.filePath(QStringLiteral("rec.txt"));
    m_bigRecording = m_base.filePath(QStringLiteral("big.txt"));
    QByteArray small, big;
    for (int k = 0; k < 400; ++k)
        small += QByteArray::number(10 + (k * 13) % 300) + "\r\n" + QByteArray::number(10 + (k * 7) % 200) + "\r\n";
    for (int k = 0; k < 400000; ++k)
        big += QByteArray::number(10 + k % 1500) + "\r\n" + QByteArray::number(10 + (k / 1500) * 3 % 800) + "\r\n";
    QVERIFY(writeFile(m_recording, small));
    QVERIFY(writeFile(m_bigRecording, big));
    const QString scratch = m_base.filePath(QStringLiteral("expected.gif"));
    QCOMPARE(QProcess::execute(m_render, {m_recording, QStringLiteral("-o"), scratch}), 0);
    m_rendered = readFile(scratch);
    QFile::remove(scratch);
}

QStringList TestSaving::command(bool asNobody, const QStringList &program) const
{
    // Under AddressSanitizer its runtime must come first, but the faults
    // are put before it here.
    QStringList args{QStringLiteral("env"), QStringLiteral("LD_PRELOAD=") + m_shim,
                     QStringLiteral("ASAN_OPTIONS=%1:verify_asan_link_order=0").arg(qEnvironmentVariable("ASAN_OPTIONS")),
                     QStringLiteral("XDG_STATE_HOME=") + m_base.filePath(asNobody ? QStringLiteral("state-nobody")
                                                                                  : QStringLiteral("state-root"))};
    args += program;
    if (asNobody)
        args = QStringList{QStringLiteral("setpriv"), QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                           QStringLiteral("--clear-groups")}
               + args;
    return args;
}

void TestSaving::makeSituation(Situation s, const QString &folder, const QString &target, const QByteArray &old)
{
    const QByteArray f = QFile::encodeName(folder), t = QFile::encodeName(target);
    QVERIFY(QDir().mkpath(folder));
    if (s == Situation::NoInode || s == Situation::NoBlock) {
        const char *options = s == Situation::NoInode ? "nr_inodes=16,size=1m" : "size=256k";
        if (::mount("tmpfs", f.constData(), "tmpfs", 0, options) != 0)
            QSKIP("cannot mount a tmpfs here");
        m_mounts.push_back(folder);
    }
    QVERIFY(writeFile(target, old));
    if (s == Situation::NoInode || s == Situation::NoBlock) {
        // The filler sits in a folder of its own, out of the way of the check.
        QVERIFY(QDir(folder).mkdir(QStringLiteral("fill")));
        if (s == Situation::NoInode) {
            for (int k = 0; writeFile(folder + QStringLiteral("/fill/%1").arg(k), QByteArray()); ++k) {
            }
        } else {
            QFile filler(folder + QStringLiteral("/fill/blocks"));
            QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
            const QByteArray block(4096, 'f');
            while (filler.write(block) == block.size()) {
            }
            while (filler.write("f", 1) == 1) {
            }
        }
    }
    struct Ownership
    {
        mode_t folderMode;
        uid_t uid;
        gid_t gid;
        mode_t fileMode;
    };
    Ownership o{0755, 0, 0, 0644};
    if (s == Situation::OtherOwner)
        o = {0777, 0, 0, 0666};
    else if (s == Situation::StickyFolder)
        o = {01777, 0, 0, 0666};
    else if (s == Situation::ForeignGroup)
        o = {0777, Nobody, 0, 0664};
    else if (s == Situation::LockedFolder)
        o = {0555, 0, 0, 0666};
    QCOMPARE(::chown(t.constData(), o.uid, o.gid), 0);
    QCOMPARE(::chmod(t.constData(), o.fileMode), 0);
    QCOMPARE(::chmod(f.constData(), o.folderMode), 0);
    if (s == Situation::AppendOnly && !setAppendOnly(folder, true))
        QSKIP("the file system has no append-only folders");
    for (const char *state : {"state-root", "state-nobody"}) {
        const QString path = m_base.filePath(QString::fromLatin1(state));
        QVERIFY(QDir().mkpath(path));
        QCOMPARE(::chown(QFile::encodeName(path).constData(), state[6] == 'n' ? Nobody : 0, 0), 0);
    }
}

void TestSaving::stoppedAnywhere_data()
{
    QTest::addColumn<int>("situation");
    QTest::addColumn<int>("stop");
    QTest::addColumn<bool>("render");
    const std::pair<Situation, const char *> situations[] = {
        {Situation::Normal, "normal"},
        {Situation::OtherOwner, "other owner"},
        {Situation::StickyFolder, "sticky folder"},
        {Situation::ForeignGroup, "foreign group"},
        {Situation::RenameRefused, "rename refused"},
        {Situation::LockedFolder, "folder not writable"},
        {Situation::AppendOnly, "append-only folder"},
        {Situation::NoInode, "tmpfs with no free inode"},
        {Situation::NoBlock, "tmpfs with no free block"},
    };
    const std::tuple<Stop, bool, const char *> stops[] = {
        {Stop::None, false, "save"},
        {Stop::FailFirst, false, "save, first write fails"},
        {Stop::FailLater, false, "save, a later write fails"},
        {Stop::ExitFirst, false, "save, ends in the first write"},
        {Stop::ExitLater, false, "save, ends in a later write"},
        {Stop::None, true, "render"},
        {Stop::ExitLater, true, "render, ends in a later write"},
        {Stop::Term, true, "render, SIGTERM"},
    };
    for (const auto &[situation, name] : situations)
        for (const auto &[stop, render, how] : stops)
            QTest::addRow("%s, %s", name, how) << int(situation) << int(stop) << render;
}

void TestSaving::stoppedAnywhere()
{
    QFETCH(int, situation);
    QFETCH(int, stop);
    QFETCH(bool, render);
    const auto s = Situation(situation);
    const auto how = Stop(stop);
    const Fixture fixture = fixtureFor(s);
    const QString folder = m_base.filePath(QStringLiteral("folder"));
    const QString target = folder + (render ? QStringLiteral("/out.gif") : QStringLiteral("/rec.txt"));
    const QString stateHome = m_base.filePath(fixture.asNobody ? QStringLiteral("state-nobody") : QStringLiteral("state-root"));
    const QString state = stateHome + QStringLiteral("/risuem");
    makeSituation(s, folder, target, OldText);
    const auto cleanUp = qScopeGuard([&] {
        for (const QString &m : m_mounts)
            ::umount2(QFile::encodeName(m).constData(), MNT_DETACH);
        m_mounts.clear();
        setAppendOnly(folder, false);
        ::chmod(QFile::encodeName(folder).constData(), 0755);
        QDir(folder).removeRecursively();
        QDir(state).removeRecursively();
    });
    const auto finished = [&](QProcess &p) { return p.state() == QProcess::NotRunning || p.waitForFinished(120000); };
    const QByteArray expected = render ? m_rendered : NewText;
    struct stat before;
    QCOMPARE(::stat(QFile::encodeName(target).constData(), &before), 0);

    QStringList program =
        render ? QStringList{m_render, how == Stop::Term ? m_bigRecording : m_recording,
                             QStringLiteral("-o"), target}
               : QStringList{m_saver, QStringLiteral("--save"), target,
                             QString::number(NewText.size())};
    QStringList env{QStringLiteral("RISUEM_CHUNK=4096")};
    // The old copy takes three writes of 4096 bytes and less: the fifth
    // is inside the new content, whether it is replaced or written in place.
    if (how == Stop::FailFirst)
        env << QStringLiteral("RISUEM_FAULT=fail:1");
    else if (how == Stop::FailLater)
        env << QStringLiteral("RISUEM_FAULT=fail:5");
    else if (how == Stop::ExitFirst)
        env << QStringLiteral("RISUEM_FAULT=exit:1");
    else if (how == Stop::ExitLater) // for a render: after the output's own writes
        env << QStringLiteral("RISUEM_FAULT=exit:%1").arg(5 + (render ? (m_rendered.size() + 4095) / 4096 : 0));
    if (s == Situation::RenameRefused)
        env << QStringLiteral("RISUEM_FAULT_RENAME=%1").arg(EPERM);
    if (how == Stop::Term)
        env.clear(); // a render as fast as it goes
    QStringList args = command(fixture.asNobody, env + program);

    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(args.takeFirst(), args);
    QVERIFY(process.waitForStarted());
    if (how == Stop::Term) {
        // Once it writes its output somewhere, it is stopped.
        const pid_t pid = pid_t(process.processId());
        QTRY_VERIFY_WITH_TIMEOUT(hasUnnamedFileIn(pid, {folder, state, QDir::tempPath()}) || process.state() != QProcess::Running, 60000);
        ::kill(pid, SIGTERM);
    }
    QVERIFY(finished(process));
    const int code = process.exitCode();

    // A fault may be got round (a copy made elsewhere); a stop that comes
    // after the last write stops nothing.
    const bool diskFull = s == Situation::NoInode || s == Situation::NoBlock;
    const bool completes = how == Stop::None && !diskFull;
    if (completes)
        QCOMPARE(code, 0);
    else if (how == Stop::Term)
        QVERIFY2(code == 128 + SIGTERM || code == 0 || (diskFull && code == 2), qPrintable(QString::number(code)));
    else
        QVERIFY2(code == (render ? 2 : SaveFailed) || code == CutShort || code == 0, qPrintable(QString::number(code)));

    const QFileInfo base(target);
    QStringList copies, others;
    for (const QString &name : namesIn(folder)) {
        if (name == base.fileName() || name == QLatin1String("fill"))
            continue;
        (name.startsWith(QStringLiteral(".%1.backup-").arg(base.fileName())) ? copies : others) << folder + QLatin1Char('/') + name;
    }
    for (const QString &name : namesIn(state))
        (name.startsWith(base.fileName() + QStringLiteral(".backup-")) ? copies : others) << state + QLatin1Char('/') + name;
    QCOMPARE(others, QStringList());

    const QByteArray now = readFile(target);
    if (code == 0)
        QCOMPARE(now, expected);
    if (now == expected) {
        QCOMPARE(copies, QStringList());
    } else if (now == OldText) {
        QVERIFY(!completes);
        for (const QString &copy : copies)
            QCOMPARE(readFile(copy), OldText); // a copy made just before the end
    } else {
        // Cut in the middle of a write in place: the old content is kept.
        QVERIFY2(fixture.inPlace && (how == Stop::ExitFirst || how == Stop::ExitLater),
                 qPrintable(QStringLiteral("torn: %1 bytes").arg(now.size())));
        QCOMPARE(copies.size(), 1);
        QCOMPARE(readFile(copies.first()), OldText);
    }
    // The copy is what a cut write in place leaves: the save is cut while
    // it overwrites the file (a replacement refused at the rename is
    // still being written when the fifth write comes).
    if (fixture.inPlace && how == Stop::ExitLater && (render || s != Situation::RenameRefused))
        QVERIFY2(now != expected && now != OldText, "not cut in place");
    if (fixture.inPlace && now == expected) {
        // Still the same file, as it was.
        struct stat after;
        QCOMPARE(::stat(QFile::encodeName(target).constData(), &after), 0);
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_uid, before.st_uid);
        QCOMPARE(after.st_gid, before.st_gid);
        QCOMPARE(after.st_mode, before.st_mode);
    }
}

void TestSaving::failedFolderSyncIsReported()
{
    const QString folder = m_base.filePath(QStringLiteral("synced"));
    const QString target = folder + QStringLiteral("/rec.txt");
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(writeFile(target, OldText));
    QStringList args = command(false, {QStringLiteral("RISUEM_FAULT_DIRSYNC=%1").arg(EIO),
                                       m_saver, QStringLiteral("--save"), target,
                                       QString::number(NewText.size())});
    QProcess process;
    process.start(args.takeFirst(), args);
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitCode(), SaveFailed);
    QVERIFY(process.readAllStandardError().startsWith("Stream write error (Input/output error)"));
    QCOMPARE(namesIn(folder), QStringList{QStringLiteral("rec.txt")});
}

void TestSaving::encoderEndsWithTheRender_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("SIGTERM") << SIGTERM << 128 + SIGTERM;
    QTest::newRow("SIGINT") << SIGINT << 128 + SIGINT;
    QTest::newRow("SIGHUP") << SIGHUP << 128 + SIGHUP;
    QTest::newRow("SIGKILL") << SIGKILL << -1;
}

void TestSaving::encoderEndsWithTheRender()
{
    QFETCH(int, signal);
    QFETCH(int, exitCode);
    if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty())
        QSKIP("needs ffmpeg");
    const QString folder = m_base.filePath(QStringLiteral("video"));
    QVERIFY(QDir().mkpath(folder));
    const QString target = folder + QStringLiteral("/keep.mp4");
    QVERIFY(writeFile(target, OldText));
    QProcess render;
    render.start(m_render, {m_bigRecording, QStringLiteral("-o"), target});
    QVERIFY(render.waitForStarted());
    const pid_t pid = pid_t(render.processId());
    // Its encoder, once it runs.
    pid_t encoder = 0;
    const auto findEncoder = [&] {
        QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
        if (children.open(QIODevice::ReadOnly))
            encoder = pid_t(children.readAll().trimmed().split(' ').first().toInt());
        return encoder > 0;
    };
    QTRY_VERIFY_WITH_TIMEOUT(findEncoder(), 60000);
    ::kill(pid, signal);
    QVERIFY(render.waitForFinished(60000));
    if (exitCode >= 0)
        QCOMPARE(render.exitCode(), exitCode);
    else
        QCOMPARE(render.exitStatus(), QProcess::CrashExit);
    // Gone, or at least no longer running (a zombie of nobody's).
    const auto encoderGone = [&] {
        QFile status(QStringLiteral("/proc/%1/stat").arg(encoder));
        return !status.open(QIODevice::ReadOnly) || status.readAll().contains(") Z ");
    };
    QTRY_VERIFY_WITH_TIMEOUT(encoderGone(), 30000);
    QCOMPARE(readFile(target), OldText);
    QCOMPARE(namesIn(folder), QStringList{QStringLiteral("keep.mp4")});
}

int main(int argc, char *argv[])
{
    if (argc == 4 && std::strcmp(argv[1], "--save") == 0)
        return saveAndReport(argv[2], std::atoll(argv[3]));
    QCoreApplication app(argc, argv);
    TestSaving test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_saving.moc"
