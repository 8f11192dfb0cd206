// Saves and renders stopped at their worst moments: a write that fails,
// a process that ends in the middle of a write, a SIGTERM during a
// render. Whatever the file's situation, the target afterwards holds its
// old content or its new one; where it was written in place and cut,
// the copy of its old content is there; nothing else is left behind.
//
// The faults come from faultshim (LD_PRELOAD). The saves are made by
// this program itself, started again as `tst_saving --save PATH BYTES`,
// which says what the window's error box would.
//
// On a shared machine, as two real users: the saves and renders run as
// nobody, and another user (Intruder, who needs no entry in /etc/passwd)
// plants links and owns folders.
#include "Failure.h"
#include "FileSaver.h"
#include "PointList.h"
#include "TApplication.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Both numbers serve as user id and group id. They differ from root and from each other, so a file
// of one is foreign to the other two.
constexpr uid_t Nobody = 65534, Intruder = 65533;
// SaveFailed is what this program returns from `--save` when the save throws; the renderer's own 3
// has another meaning, a written file whose folder was not synced. CutShort is the code a process
// ends with when faultshim stops it inside a write, as the `exit:` rows expect.
constexpr int SaveFailed = 3, CutShort = 99;

// A recording's text of exactly `bytes` bytes, different for each seed.
QByteArray recordingText(qsizetype bytes, int seed)
{
    // The lines count up by 7 modulo 1000, so seed 1 starts 1, 8, 15 and seed 2 starts 2, 9, 16.
    // Old and new content therefore differ from the first byte, and a mixture of the two is equal
    // to neither.
    QByteArray text;
    for (int k = 0; text.size() < bytes; ++k)
        text += QByteArray::number((k * 7 + seed) % 1000) + "\r\n";
    // The loop stops at or just past the wanted size, so the cut may fall inside a number or
    // between its CR and LF. Zero bytes gives an empty text.
    text.truncate(bytes);
    return text;
}

// The sizes fix the fault numbers used below. In writes of at most 4096 bytes the old text takes
// three (4096, 4096, 1808) and the new one five (four full ones and 3616). Changing either size
// means working out `fail:5`, `exit:5` and `spooled + 4` again.
const QByteArray OldText = recordingText(10000, 1);
// The saving child does not receive this text: it gets only the size and builds the same bytes
// itself with seed 2, in saveAndReport.
const QByteArray NewText = recordingText(20000, 2);

// A file that cannot be opened reads as the text "<missing>", so a comparison tells it apart from
// an empty file and shows the word in the failure message. Some checks below expect that very word
// for a file that must not exist.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Opening with Truncate drops what the file held. With empty bytes the result depends on the open
// alone, which the loop that uses up a tmpfs's inodes relies on.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Rethrows the stored exception so that the catch clauses can sort it by type, and returns the
// errno value it carries. An exception of another type gives 0, for which strerror has no error to
// describe.
int reasonOf(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const FileError &e) {
        return e.reason();
    } catch (const CopyKept &e) {
        return e.reason();
    } catch (const FolderNotSynced &e) {
        return e.reason();
    } catch (...) {
        return 0;
    }
}

// Saves as the window's Save does, and writes what its error box would
// show, then the system's reason in parentheses on a line of its own.
int saveAndReport(const char *path, qsizetype bytes)
{
    // Runs in the child process, often as nobody and with faultshim loaded, so a fault strikes the
    // real PointList::Save and not the test. The seed must stay 2, or a good save would not
    // compare equal to NewText.
    PointList list;
    list.SetText(recordingText(bytes, 2));
    try {
        list.Save(QFile::decodeName(path));
    } catch (...) {
        // The exception is kept as a pointer because it is looked at twice, once for the box's
        // text and once for the reason, each time by its real type.
        const std::exception_ptr failure = std::current_exception();
        const QByteArray box = TApplication::boxText(TApplication::messageOf(failure)).toUtf8();
        std::fprintf(stderr, "%s\n(%s)\n", box.constData(), std::strerror(reasonOf(failure)));
        return SaveFailed;
    }
    return 0;
}

// The situations a file to be saved can be in, each made in `folder`.
enum class Situation {
    // Root saves its own 0644 file in its own 0755 folder; nothing stands in the way of a
    // replacement.
    Normal,
    // Nobody saves root's 0666 file in a 0777 folder. He may write the file and may put a new one
    // there, but a new one would be his and not root's.
    OtherOwner,
    // As above, but the folder is 01777: in a sticky folder nobody may not rename over or remove a
    // file that is root's.
    StickyFolder,
    // The file is nobody's own but its group is 0, which he is not in. A replacement made by him
    // could not be given that group.
    ForeignGroup,
    // An ordinary file and folder of root's; it is faultshim that makes the rename fail, with
    // EPERM.
    RenameRefused,
    // The folder is root's with mode 0555 and the file 0666: nobody can write the file but can
    // make no name beside it.
    LockedFolder,
    // The folder carries the append-only flag, under which the kernel lets no entry be removed or
    // renamed, not even by root.
    AppendOnly,
    // A small tmpfs whose inodes are used up by empty files, so no further file can be made in it,
    // although there is still room for data.
    NoInode,
    // A small tmpfs whose space is used up to the last byte the filler could get.
    NoBlock
};

// How the save or render is stopped.
enum class Stop { None, FailFirst, FailLater, ExitFirst, ExitLater, Term };

struct Fixture
{
    // The program runs as nobody, else as root. makeSituation gives the file and folder owners and
    // modes to match, so the two functions must be changed together.
    bool asNobody = false;
    bool inPlace = false; // the file keeps its identity: written in place
};

// Says who runs the program and whether the target must keep its inode. The checks at the end of
// stoppedAnywhere lean on inPlace: only such a file may be found cut, and only such a file must
// have its old inode, owner, group and mode after a finished write.
Fixture fixtureFor(Situation s)
{
    // There is no default label, so that a compiler that warns about unhandled enumerators points
    // here when a situation is added.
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
    // Hidden is needed because the copies and temporary files looked for start with a dot, and
    // System so that dangling links are listed too. QDir sorts by name, which lets callers compare
    // with a fixed list such as out.gif, second. A folder that does not exist gives an empty list.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// Sets or clears a folder's append-only flag; false where the file system
// has no such flag.
bool setAppendOnly(const QString &folder, bool on)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    int flags = 0;
    // Each step runs only if the one before it worked. Were the flags written after a failed read,
    // they would be built from 0 and would wipe the folder's other flags.
    bool done = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | FS_APPEND_FL : flags & ~FS_APPEND_FL;
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    if (fd >= 0)
        ::close(fd);
    return done;
}

bool chownTo(const QString &path, uid_t owner)
{
    // lchown changes a link itself and not the file it points to, which the planted links need.
    // The group gets the same number as the owner.
    return ::lchown(QFile::encodeName(path).constData(), owner, owner) == 0;
}

bool chmodTo(const QString &path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// A folder of `owner`'s with `mode`.
bool makeFolder(const QString &path, uid_t owner, mode_t mode)
{
    // The mode is set by chmod after the folder exists, so the umask has no say in it and modes
    // such as 01777 come out whole. Parents that mkpath has to make stay root's.
    return QDir().mkpath(path) && chownTo(path, owner) && chmodTo(path, mode);
}

bool writeOwned(const QString &path, const QByteArray &bytes, uid_t owner, mode_t mode)
{
    // The file is written while it is still root's, then given away and given its mode, so the
    // umask does not matter here either.
    return writeFile(path, bytes) && chownTo(path, owner) && chmodTo(path, mode);
}

// A symbolic link that `owner` makes himself (root: this test).
bool linkAs(uid_t owner, const QString &target, const QString &link)
{
    if (owner == 0)
        return QFile::link(target, link);
    const QString id = QString::number(owner);
    // The kernel records as a link's owner the user who makes it, so `ln` runs under that user's
    // number. setpriv takes bare numbers, hence no passwd entry is needed. The user must be able
    // to write in the link's folder; otherwise ln fails and the result is false.
    return QProcess::execute(QStringLiteral("setpriv"), {QStringLiteral("--reuid=") + id, QStringLiteral("--regid=") + id,
                                                         QStringLiteral("--clear-groups"), QStringLiteral("ln"),
                                                         QStringLiteral("-s"), target, link})
           == 0;
}

QString modeOf(const QString &path)
{
    // lstat looks at a link itself, so a link put in a folder's place does not pass for the
    // folder.
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return QStringLiteral("<missing>");
    // The mode comes as octal digits without a leading zero, with the sticky, setuid and setgid
    // bits included: "700", "644", and "1777" for a shared folder.
    return QString::number(st.st_mode & 07777, 8);
}

uid_t ownerOf(const QString &path)
{
    struct stat st;
    // A missing file gives the highest uid, which equals none of the owners used here.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_uid : uid_t(-1);
}

// Sets a file's times `seconds` from now (negative: before).
bool ageBy(const QString &path, int seconds)
{
    // The first entry is the access time and the second the modification time; both get the same
    // moment. With -3600 the file looks an hour old, with 3600 it lies an hour ahead, and thus
    // after the start of the run that follows. A link's own times are set, not its target's.
    timespec times[2];
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec += seconds;
    times[1] = times[0];
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

// What faultshim's trace says of the files made, "unnamed" or "named",
// each with its folder's real path or the file's.
QStringList traced(const QString &trace, const QString &what)
{
    // A trace line is the word, a space and a path. "unnamed /tmp" asked for with "unnamed" gives
    // "/tmp", the text from position 8 on. Because the word must start the line and be followed by
    // a space, asking for "named" does not pick up "unnamed" lines.
    QStringList found;
    for (const QByteArray &line : readFile(trace).split('\n'))
        if (line.startsWith(what.toUtf8() + ' '))
            found << QString::fromUtf8(line.mid(what.size() + 1));
    return found;
}

bool hasUnnamedFileIn(pid_t pid, const QStringList &folders)
{
    // Each entry of this folder is a link to what a descriptor has open. For a file made without a
    // name Linux shows its folder, then "/#" and the inode number, so a match means the process
    // has begun such a file there. Once the process is gone the list is empty and the answer
    // false.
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

// Qt Test runs initTestCase once, then for each test its _data slot and the test once per row,
// with cleanup after every row. The helpers build on one another: a test prepares owners, modes
// and links, saving or rendering gives the program's arguments, command wraps them in a user and
// an environment, and run starts the result and collects what it said. The test process stays root
// throughout; only its children become other users. Files live below m_base, and small tmpfs
// mounts are listed in m_mounts until they are detached.
class TestSaving : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void stoppedAnywhere_data();
    void stoppedAnywhere();
    void plantedLink_data();
    void plantedLink();
    void copyPlace_data();
    void copyPlace();
    void inPlaceWithNowhereElse_data();
    void inPlaceWithNowhereElse();
    void temporaryPlace_data();
    void temporaryPlace();
    void everyEntryPoint_data();
    void everyEntryPoint();
    void noUnnamedFilesLeaveNoName_data();
    void noUnnamedFilesLeaveNoName();
    void newFileMode_data();
    void newFileMode();
    void folderSyncFails_data();
    void folderSyncFails();
    void copyNamedAfterFailedPutBack_data();
    void copyNamedAfterFailedPutBack();
    void leftoversOfCutWrites_data();
    void leftoversOfCutWrites();
    void encoderEndsWithTheRender_data();
    void encoderEndsWithTheRender();
    void cleanup();

private:
    // How one run ended. A program that was killed, by the time limit too, has no exit code of its
    // own, hence -1, which no expected code below equals.
    struct Ran
    {
        int code = -1; // -1: ended by a signal
        QByteArray out, err;
    };

    void makeSituation(Situation s, const QString &folder, const QString &target, const QByteArray &old);
    QStringList command(uid_t user, const QStringList &program) const;
    Ran run(uid_t user, const QStringList &envAndProgram, const QString &workingFolder = {}) const;
    QStringList saving(const QString &target) const;
    QStringList rendering(const QStringList &args) const;
    QString freshFolder();

    // Removed with what is in it when the test object goes. It is made for its owner alone, so
    // initTestCase has to open it to others before nobody can work in it.
    QTemporaryDir m_base;
    // The programs, copied where another user can reach them: the build
    // tree may lie in a folder only its owner enters.
    QString m_render, m_saver, m_shim;
    // The small recording is rendered where the output is compared; the big one is for renders
    // that must still be running when a signal comes.
    QString m_recording, m_bigRecording;
    QByteArray m_rendered; // what the render of m_recording writes
    // Folders with a tmpfs mounted on them. They must be detached before the folders can be
    // removed.
    std::vector<QString> m_mounts;
    // Counts up over the whole run and is not reset, so no row meets the folder of an earlier one.
    int m_rows = 0;
};

void TestSaving::initTestCase()
{
    // A skip in initTestCase skips the whole class, so without root nothing here runs at all.
    if (::geteuid() != 0)
        QSKIP("making other users' files and small disks needs root");
    if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        QSKIP("setpriv is needed to save as another user");
    // Others (nobody) must reach the programs and the folders.
    QCOMPARE(::chmod(QFile::encodeName(m_base.path()).constData(), 0755), 0);
    // Copies a program into m_base under its own file name and opens it to everyone. An empty
    // string stands for a failed copy or chmod, and the check below turns it into a failure of the
    // whole class.
    const auto reachable = [this](const QString &from) {
        const QString to = m_base.filePath(QFileInfo(from).fileName());
        return QFile::copy(from, to) && ::chmod(QFile::encodeName(to).constData(), 0755) == 0 ? to : QString();
    };
    m_render = reachable(QStringLiteral(RISUEM_RENDER_PATH));
    // The saver is this very executable; main takes the `--save` branch when it is started with
    // those arguments.
    m_saver = reachable(QCoreApplication::applicationFilePath());
    m_shim = reachable(QStringLiteral(FAULTSHIM_PATH));
    QVERIFY(!m_render.isEmpty() && !m_saver.isEmpty() && !m_shim.isEmpty());
    m_recording = m_base.filePath(QStringLiteral("rec.txt"));
    m_bigRecording = m_base.filePath(QStringLiteral("big.txt"));
    // 400 pairs of numbers, one number to a line, make the 800 lines that the `--check` row
    // expects to be told of. The values run from 10 to 309 and from 10 to 209, and as the formula
    // is fixed the render is the same in each run.
    QByteArray small, big;
    for (int k = 0; k < 400; ++k)
        small += QByteArray::number(10 + (k * 13) % 300) + "\r\n" + QByteArray::number(10 + (k * 7) % 200) + "\r\n";
    // 400000 pairs: the first number runs from 10 to 1509 again and again, and the second goes up
    // by 3 after each 1500 pairs. The length is what counts, as it gives a signal time to arrive
    // in the middle of the render.
    for (int k = 0; k < 400000; ++k)
        big += QByteArray::number(10 + k % 1500) + "\r\n" + QByteArray::number(10 + (k / 1500) * 3 % 800) + "\r\n";
    QVERIFY(writeFile(m_recording, small));
    QVERIFY(writeFile(m_bigRecording, big));
    const QString scratch = m_base.filePath(QStringLiteral("expected.gif"));
    // Made without faultshim and as root. Later renders are compared with it byte for byte, so the
    // renderer's output must depend neither on the user nor on the target's name.
    QCOMPARE(QProcess::execute(m_render, {m_recording, QStringLiteral("-o"), scratch}), 0);
    m_rendered = readFile(scratch);
    QFile::remove(scratch);
}

QString TestSaving::freshFolder()
{
    // The folder is root's with mode 0755: nobody can enter it but can make nothing directly in
    // it, so tests give him folders of his own inside. If it cannot be made the result is empty.
    const QString folder = m_base.filePath(QStringLiteral("row-%1").arg(++m_rows));
    return makeFolder(folder, 0, 0755) ? folder : QString();
}

void TestSaving::cleanup()
{
    // Mounts go first, since a folder with something mounted on it cannot be removed. MNT_DETACH
    // takes the mount out of the tree even while something still uses it.
    for (const QString &m : m_mounts)
        ::umount2(QFile::encodeName(m).constData(), MNT_DETACH);
    m_mounts.clear();
    // Goes over the rows from the first one; those already removed cost nothing. It runs after
    // failed and skipped rows as well, so a row need not clean up its fresh folder itself.
    for (int row = 1; row <= m_rows; ++row)
        QDir(m_base.filePath(QStringLiteral("row-%1").arg(row))).removeRecursively();
}

QStringList TestSaving::saving(const QString &target) const
{
    // The size goes along as text because the child rebuilds the content from it; passing
    // NewText's own size is what makes the saved file comparable with NewText.
    return {m_saver, QStringLiteral("--save"), target, QString::number(NewText.size())};
}

QStringList TestSaving::rendering(const QStringList &args) const
{
    // The small recording comes first, so what is rendered into a file with no other options can
    // be compared with m_rendered.
    return QStringList{m_render, m_recording} + args;
}

TestSaving::Ran TestSaving::run(uid_t user, const QStringList &envAndProgram, const QString &workingFolder) const
{
    // envAndProgram holds NAME=value entries, then the program and its arguments, in the order
    // `env` reads them.
    QStringList args = command(user, envAndProgram);
    QProcess process;
    process.setWorkingDirectory(workingFolder);
    // start takes the list by reference, so it sees the list after takeFirst has removed the
    // program from it, whichever argument is evaluated first.
    process.start(args.takeFirst(), args);
    // After five minutes the program is killed. It then counts as ended by a signal and gets the
    // code -1, so a hang shows up as a wrong code and does not stall the run.
    if (!process.waitForFinished(300000)) {
        process.kill();
        process.waitForFinished();
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput(),
            process.readAllStandardError()};
}

QStringList TestSaving::command(uid_t user, const QStringList &program) const
{
    // Builds `setpriv … env NAME=value … program`. faultshim is named in env's arguments and so is
    // loaded into the program and what that starts, but not into setpriv or env. env applies its
    // settings in order, so an XDG_STATE_HOME that a test puts into `program` comes later and wins
    // over the one given here.
    const bool asNobody = user != 0;
    // Under AddressSanitizer its runtime must come first, but the faults
    // are put before it here.
    QStringList args{QStringLiteral("env"), QStringLiteral("LD_PRELOAD=") + m_shim,
                     QStringLiteral("ASAN_OPTIONS=%1:verify_asan_link_order=0").arg(qEnvironmentVariable("ASAN_OPTIONS")),
                     QStringLiteral("XDG_STATE_HOME=") + m_base.filePath(asNobody ? QStringLiteral("state-nobody")
                                                                                  : QStringLiteral("state-root"))};
    args += program;
    // Clearing the supplementary groups matters: a nobody who kept root's would be in group 0, and
    // the foreign group situation would no longer be foreign.
    if (asNobody)
        args = QStringList{QStringLiteral("setpriv"), QStringLiteral("--reuid=%1").arg(user),
                           QStringLiteral("--regid=%1").arg(user), QStringLiteral("--clear-groups")}
               + args;
    return args;
}

void TestSaving::makeSituation(Situation s, const QString &folder, const QString &target, const QByteArray &old)
{
    // The order of the steps matters. The mount comes before the target, or it would hide it; the
    // target comes before the filler, which leaves no room for it; owners, modes and the
    // append-only flag come last, on what is then complete.
    const QByteArray f = QFile::encodeName(folder), t = QFile::encodeName(target);
    QVERIFY(QDir().mkpath(folder));
    if (s == Situation::NoInode || s == Situation::NoBlock) {
        // 16 inodes are few enough to use up quickly, while 1 MiB leaves room for data. The other
        // mount has 256 KiB, which is 64 blocks of 4096 bytes, three of them needed for the 10000
        // bytes of old content.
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
            // Empty files take an inode each and no data. The loop ends when one can no longer be
            // made, so it needs no count and does not depend on how many inodes the mount keeps
            // for itself.
            for (int k = 0; writeFile(folder + QStringLiteral("/fill/%1").arg(k), QByteArray()); ++k) {
            }
        } else {
            QFile filler(folder + QStringLiteral("/fill/blocks"));
            // Unbuffered, so that each write goes to the file system at once and its failure ends
            // the loop at the right place.
            QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
            const QByteArray block(4096, 'f');
            while (filler.write(block) == block.size()) {
            }
            // Single bytes fill what is left where a whole block no longer fits.
            while (filler.write("f", 1) == 1) {
            }
        }
    }
    // The folder itself stays root's and only its mode changes; the file gets owner, group and
    // mode. The order of the members is the order of the values in the lists below.
    struct Ownership
    {
        mode_t folderMode;
        uid_t uid;
        gid_t gid;
        mode_t fileMode;
    };
    // What a situation without a line of its own keeps: folder 0755, file root's with group 0 and
    // mode 0644.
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
    // These are the state homes that command hands out. Each must belong to the user who runs the
    // program, or he could not make his `risuem` folder in it. The test at position 6 reads the
    // first letter after "state-": 'n' for nobody, 'r' for root.
    for (const char *state : {"state-root", "state-nobody"}) {
        const QString path = m_base.filePath(QString::fromLatin1(state));
        QVERIFY(QDir().mkpath(path));
        QCOMPARE(::chown(QFile::encodeName(path).constData(), state[6] == 'n' ? Nobody : 0, 0), 0);
    }
}

void TestSaving::stoppedAnywhere_data()
{
    // The enum values travel as int, because Qt Test's columns take only types it knows, and are
    // cast back in the test.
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
    // Failing writes are tried with saves only and SIGTERM with renders only. The eight entries
    // are combined with the nine situations, which makes 72 rows.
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
    // Must agree with what makeSituation builds for the same situation: a file that only nobody
    // finds awkward would be an ordinary one if the program ran as root.
    const Fixture fixture = fixtureFor(s);
    const QString folder = m_base.filePath(QStringLiteral("folder"));
    const QString target = folder + (render ? QStringLiteral("/out.gif") : QStringLiteral("/rec.txt"));
    // The same choice as in command, which sets XDG_STATE_HOME; the program puts its copies into
    // `risuem` below it.
    const QString stateHome = m_base.filePath(fixture.asNobody ? QStringLiteral("state-nobody") : QStringLiteral("state-root"));
    const QString state = stateHome + QStringLiteral("/risuem");
    makeSituation(s, folder, target, OldText);
    // This test uses one folder name for its rows, so the folder has to be gone before the next
    // row. The guard also runs when a check fails and returns early. The append-only flag must be
    // cleared before anything in the folder can be removed, and the tmpfs detached before the
    // folder itself can.
    const auto cleanUp = qScopeGuard([&] {
        for (const QString &m : m_mounts)
            ::umount2(QFile::encodeName(m).constData(), MNT_DETACH);
        m_mounts.clear();
        setAppendOnly(folder, false);
        ::chmod(QFile::encodeName(folder).constData(), 0755);
        QDir(folder).removeRecursively();
        QDir(state).removeRecursively();
    });
    // waitForFinished returns false for a process that has already ended, and the waiting for a
    // SIGTERM row may have seen the end already. Hence the look at the state first.
    const auto finished = [&](QProcess &p) { return p.state() == QProcess::NotRunning || p.waitForFinished(120000); };
    const QByteArray expected = render ? m_rendered : NewText;
    struct stat before;
    // Taken before the run, so that inode, owner, group and mode can be compared after it.
    QCOMPARE(::stat(QFile::encodeName(target).constData(), &before), 0);

    QStringList program =
        render ? QStringList{m_render, how == Stop::Term ? m_bigRecording : m_recording,
                             QStringLiteral("-o"), target}
               : QStringList{m_saver, QStringLiteral("--save"), target,
                             QString::number(NewText.size())};
    // faultshim splits writes into pieces of at most this size, which makes the number of a write
    // foretell how far the content has got.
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
    // The errno value that the rename is to fail with, given as a number.
    if (s == Situation::RenameRefused)
        env << QStringLiteral("RISUEM_FAULT_RENAME=%1").arg(EPERM);
    if (how == Stop::Term)
        env.clear(); // a render as fast as it goes
    QStringList args = command(fixture.asNobody ? Nobody : 0, env + program);

    QProcess process;
    // What the program says goes to the test's own output, to be read when a row fails; this test
    // does not compare it.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(args.takeFirst(), args);
    QVERIFY(process.waitForStarted());
    if (how == Stop::Term) {
        // Once it writes its output somewhere, it is stopped.
        const pid_t pid = pid_t(process.processId());
        // Waits for an unnamed file in one of the places the output may be built in. A render that
        // ends before one is seen ends the wait as well, and the codes allowed below take that
        // into account.
        QTRY_VERIFY_WITH_TIMEOUT(hasUnnamedFileIn(pid, {folder, state, QDir::tempPath()}) || process.state() != QProcess::Running, 60000);
        ::kill(pid, SIGTERM);
    }
    QVERIFY(finished(process));
    const int code = process.exitCode();

    // A fault may be got round (a copy made elsewhere); a stop that comes
    // after the last write stops nothing.
    const bool diskFull = s == Situation::NoInode || s == Situation::NoBlock;
    // Only a run with no stop and with room on the disk has to succeed. On a full tmpfs even an
    // undisturbed save may fail, and then the old content has to be there.
    const bool completes = how == Stop::None && !diskFull;
    if (completes)
        QCOMPARE(code, 0);
    else if (how == Stop::Term)
        QVERIFY2(code == 128 + SIGTERM || code == 0 || (diskFull && code == 2), qPrintable(QString::number(code)));
    else
        QVERIFY2(code == (render ? 2 : SaveFailed) || code == CutShort || code == 0, qPrintable(QString::number(code)));

    // Sorts what is found into copies of the old content and anything else. Beside the target a
    // copy has a leading dot, as in .rec.txt.backup-…, and in the state folder none, as in
    // rec.txt.backup-…. Temporary files under other names land in `others`, which must be empty.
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

    // The content decides what may lie beside it. All new: no copy may be left. All old: copies
    // may be there but must be whole. Anything else is a cut write, allowed only where the file is
    // written in place and the process ended inside a write, and then exactly one whole copy must
    // exist.
    const QByteArray now = readFile(target);
    if (code == 0)
        QCOMPARE(now, expected);
    if (now == expected) {
        QCOMPARE(copies, QStringList());
    } else if (now == OldText) {
        // A run that had to succeed cannot leave the old content.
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
        // A replacement would show here as another inode, and for nobody as another owner or group
        // too.
        QCOMPARE(::stat(QFile::encodeName(target).constData(), &after), 0);
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_uid, before.st_uid);
        QCOMPARE(after.st_gid, before.st_gid);
        QCOMPARE(after.st_mode, before.st_mode);
    }
}

// A link at the target's name, planted by one user for another in a
// shared folder, is followed only as the kernel's protected_symlinks
// rule allows, whichever way the link goes.
void TestSaving::plantedLink_data()
{
    // Five columns make a row; whether it is a save or a render is in the row's name only, and the
    // test reads it from the end of the tag. Names added here must keep that ending.
    QTest::addColumn<bool>("sticky");
    QTest::addColumn<uint>("linkOwner");
    QTest::addColumn<bool>("viaOwnLink"); // the user's own link to the planted one
    QTest::addColumn<bool>("dangling");
    QTest::addColumn<bool>("followed");
    struct Case
    {
        const char *name;
        bool sticky;
        uid_t owner;
        bool via, dangling, followed;
    };
    // In a sticky folder the link is followed if it belongs to the user himself or to the folder's
    // owner, and refused if it is Intruder's. The third case hides Intruder's link behind one of
    // the user's own, so checking the first link alone would not do. In a folder that is not
    // sticky the owner does not matter.
    const Case cases[] = {
        {"sticky folder, another user's link to a file", true, Intruder, false, false, false},
        {"sticky folder, another user's dangling link", true, Intruder, false, true, false},
        {"sticky folder, own link to another user's link", true, Intruder, true, false, false},
        {"sticky folder, the user's own link to a file", true, Nobody, false, false, true},
        {"sticky folder, the user's own dangling link", true, Nobody, false, true, true},
        {"sticky folder, the folder owner's link to a file", true, 0, false, false, true},
        {"sticky folder, the folder owner's dangling link", true, 0, false, true, true},
        {"folder not sticky, another user's link to a file", false, Intruder, false, false, true},
    };
    for (const char *how : {"save", "render"})
        for (const Case &c : cases)
            QTest::addRow("%s, %s", c.name, how) << c.sticky << uint(c.owner) << c.via << c.dangling << c.followed;
}

void TestSaving::plantedLink()
{
    QFETCH(bool, sticky);
    QFETCH(uint, linkOwner);
    QFETCH(bool, viaOwnLink);
    QFETCH(bool, dangling);
    QFETCH(bool, followed);
    const bool render = QByteArray(QTest::currentDataTag()).endsWith("render");
    const QString row = freshFolder();
    // The shared folder is root's, which makes root the folder owner of the rows that speak of
    // one. The other is nobody's with mode 0700, so Intruder cannot reach the file by himself.
    const QString shared = row + QStringLiteral("/shared"), home = row + QStringLiteral("/home");
    QVERIFY(makeFolder(shared, 0, sticky ? 01777 : 0777));
    QVERIFY(makeFolder(home, Nobody, 0700));
    const QString precious = home + QStringLiteral("/precious.txt");
    if (!dangling)
        QVERIFY(writeOwned(precious, OldText, Nobody, 0600));
    const QString target = shared + (render ? QStringLiteral("/out.gif") : QStringLiteral("/rec.txt"));
    if (viaOwnLink) {
        // A symbolic link's target is not looked up when the link is made, so Intruder can name a
        // file in a folder he cannot enter.
        QVERIFY(linkAs(linkOwner, precious, shared + QStringLiteral("/planted")));
        QVERIFY(linkAs(Nobody, shared + QStringLiteral("/planted"), target));
    } else {
        QVERIFY(linkAs(linkOwner, precious, target));
    }
    // Taken after the links are made: whether the write is refused or not, the folder must
    // afterwards hold these names and no others.
    const QStringList before = namesIn(shared);

    const Ran ran = run(Nobody, render ? rendering({QStringLiteral("-o"), target}) : saving(target));
    if (followed) {
        QCOMPARE(ran.err, QByteArray());
        QCOMPARE(ran.code, 0);
        // For a dangling link this also shows that the file was made at the link's far end.
        QCOMPARE(readFile(precious), render ? m_rendered : NewText);
    } else {
        QCOMPARE(QString::fromUtf8(ran.err),
                 render ? QStringLiteral("risuem-render: Cannot create file %1: Permission denied\n").arg(target)
                        : QStringLiteral("Cannot create file %1.\n(Permission denied)\n").arg(target));
        QCOMPARE(ran.code, render ? 2 : SaveFailed);
        // After a refusal the file behind the link is untouched, and where there was none, none
        // has been made.
        QCOMPARE(readFile(precious), dangling ? QByteArray("<missing>") : OldText);
    }
    // The link itself must survive in each row: a write through it changes the file behind it and
    // does not put a file in the link's place.
    QVERIFY(QFileInfo(target).isSymLink());
    QCOMPARE(namesIn(shared), before);
    QCOMPARE(namesIn(home), dangling && !followed ? QStringList() : QStringList{QStringLiteral("precious.txt")});
}

// Where the old content's copy goes when the target's folder takes no
// new file: the state folder only when it is a real folder of the user's
// with mode 0700 (made so), else the temporary folder. The save is cut in
// its write in place, so that the copy stays to be found.
void TestSaving::copyPlace_data()
{
    // `state` says in words what stands at the state folder's place and the test takes it apart by
    // its beginning and end, so a new wording needs its own branch there. `mask` is the umask of
    // the run and `user` the one who saves.
    QTest::addColumn<QString>("state");
    QTest::addColumn<int>("mask");
    QTest::addColumn<uint>("user");
    QTest::addColumn<bool>("inState");
    // The two umasks check that a state folder the program makes itself comes out as 0700 under
    // either.
    QTest::newRow("state folder missing, umask 022") << "missing" << 022 << uint(Nobody) << true;
    QTest::newRow("state folder missing, umask 077") << "missing" << 077 << uint(Nobody) << true;
    QTest::newRow("state folder the user's, 0700") << "own 0700" << 022 << uint(Nobody) << true;
    QTest::newRow("state folder the user's, 0755") << "own 0755" << 022 << uint(Nobody) << false;
    QTest::newRow("state folder a link to a folder of the user's") << "link to own" << 022 << uint(Nobody) << false;
    QTest::newRow("state folder a link to another user's 0777 folder") << "link to theirs" << 022 << uint(Nobody) << false;
    QTest::newRow("state folder another user's, 0777") << "theirs" << 022 << uint(Nobody) << false;
    // Root may write into any folder: one of another user's is not taken.
    QTest::newRow("state folder another user's, 0700, saved by root") << "theirs 0700" << 022 << 0u << false;
}

void TestSaving::copyPlace()
{
    QFETCH(QString, state);
    QFETCH(int, mask);
    QFETCH(uint, user);
    QFETCH(bool, inState);
    const QString row = freshFolder();
    const QString folder = row + QStringLiteral("/locked"), target = folder + QStringLiteral("/rec.txt");
    // The folder is root's and the file 0666: once the folder is 0555, nobody can write the file
    // but add nothing beside it.
    QVERIFY(makeFolder(folder, 0, 0755));
    QVERIFY(writeOwned(target, OldText, 0, 0666));
    QVERIFY(chmodTo(folder, 0555));
    // A folder that takes no new file, for root too.
    if (user == 0 && !setAppendOnly(folder, true))
        QSKIP("the file system has no append-only folders");
    const auto unlocking = qScopeGuard([&] { setAppendOnly(folder, false); });
    // The program is pointed at a state home and a temporary folder of this row, so that a copy
    // can be in one of two known places and nothing from other rows is there.
    const QString stateHome = row + QStringLiteral("/state"), stateFolder = stateHome + QStringLiteral("/risuem");
    const QString temporary = row + QStringLiteral("/tmp"), elsewhere = row + QStringLiteral("/elsewhere");
    QVERIFY(makeFolder(stateHome, user, 0755));
    QVERIFY(makeFolder(temporary, user, 0700));
    // "own …" is nobody's folder, "theirs …" is Intruder's, and "link to …" is nobody's link to a
    // folder of either. "missing" has no branch, as there the program has to make the folder. The
    // digits at the end choose the mode.
    if (state == QLatin1String("own 0700") || state == QLatin1String("own 0755"))
        QVERIFY(makeFolder(stateFolder, Nobody, state.endsWith(QLatin1String("0700")) ? 0700 : 0755));
    else if (state.startsWith(QLatin1String("theirs")))
        QVERIFY(makeFolder(stateFolder, Intruder, state.endsWith(QLatin1String("0700")) ? 0700 : 0777));
    else if (state.startsWith(QLatin1String("link to")))
        QVERIFY(makeFolder(elsewhere, state.endsWith(QLatin1String("own")) ? Nobody : Intruder,
                           state.endsWith(QLatin1String("own")) ? 0700 : 0777)
                && linkAs(Nobody, elsewhere, stateFolder));
    // For a link this is the link's own mode, so a change to either kind of entry would be
    // noticed.
    const QString stateMode = modeOf(stateFolder);

    // Child processes inherit the umask. It is set for this one run and put back at once, before
    // the test makes files of its own again.
    const mode_t oldMask = ::umask(mode_t(mask));
    // The copy of 10000 bytes takes writes 1 to 3, the fourth puts the first 4096 new bytes into
    // the target, and in the fifth the process ends. So the target is cut and the copy is
    // complete.
    const Ran ran = run(user, QStringList{QStringLiteral("RISUEM_CHUNK=4096"), QStringLiteral("RISUEM_FAULT=exit:5"),
                                            QStringLiteral("XDG_STATE_HOME=") + stateHome,
                                            QStringLiteral("TMPDIR=") + temporary}
                                    + saving(target));
    ::umask(oldMask);
    QCOMPARE(ran.code, CutShort);
    const QString kept = inState ? stateFolder : temporary;
    const QStringList copies = namesIn(kept);
    // Exactly one entry: neither a second copy nor a half-made one lies beside it.
    QCOMPARE(copies.size(), 1);
    QVERIFY2(copies.first().startsWith(QStringLiteral("rec.txt.backup-")), qPrintable(copies.first()));
    QCOMPARE(readFile(kept + QLatin1Char('/') + copies.first()), OldText);
    if (!inState) {
        // The state folder that was passed over, and the folder a link points to, must not have
        // been written to even for a trial.
        QCOMPARE(namesIn(stateFolder), QStringList());
        QCOMPARE(namesIn(elsewhere), QStringList());
    }
    // Shows that nothing was added beside the target.
    QCOMPARE(namesIn(folder), QStringList{QStringLiteral("rec.txt")});
    if (state == QLatin1String("missing")) {
        QVERIFY(QFileInfo(stateFolder).isDir() && !QFileInfo(stateFolder).isSymLink());
        QCOMPARE(modeOf(stateFolder), QStringLiteral("700"));
        QCOMPARE(ownerOf(stateFolder), uid_t(user));
    } else {
        QCOMPARE(modeOf(stateFolder), stateMode); // left as it was
    }
}

// A file written in place whose state folder cannot be used, whose
// TMPDIR is missing and whose /tmp is full: its own folder takes the new
// content and the copy.
void TestSaving::inPlaceWithNowhereElse_data()
{
    QTest::addColumn<bool>("render");
    QTest::newRow("save") << false;
    QTest::newRow("render") << true;
}

void TestSaving::inPlaceWithNowhereElse()
{
    QFETCH(bool, render);
    const QString row = freshFolder();
    const QString folder = row + QStringLiteral("/own");
    const QString target = folder + (render ? QStringLiteral("/out.gif") : QStringLiteral("/rec.txt"));
    QVERIFY(makeFolder(folder, Nobody, 0755));
    QVERIFY(writeOwned(target, OldText, Nobody, 0644));
    // The second hard link is what forces a write in place: a replacement would leave the other
    // name with the old content.
    QVERIFY(::link(QFile::encodeName(target).constData(), QFile::encodeName(folder + QStringLiteral("/second")).constData())
            == 0);
    // A plain file where the state home should be, so no folder can be made below it.
    const QString notAFolder = row + QStringLiteral("/state");
    QVERIFY(writeOwned(notAFolder, "a file", Nobody, 0644));
    // The fault is limited to /tmp by the path after the colon; other folders still give unnamed
    // files. That leaves the target's own folder as the one place to go.
    const Ran ran = run(Nobody, QStringList{QStringLiteral("XDG_STATE_HOME=") + notAFolder,
                                            QStringLiteral("TMPDIR=") + row + QStringLiteral("/missing"),
                                            QStringLiteral("RISUEM_FAULT_TMPFILE=%1:/tmp").arg(ENOSPC)}
                                    + (render ? rendering({QStringLiteral("-o"), target}) : saving(target)));
    QCOMPARE(ran.err, QByteArray());
    QCOMPARE(ran.code, 0);
    QCOMPARE(readFile(target), render ? m_rendered : NewText);
    // The other name shows the new content only if the same inode was written.
    QCOMPARE(readFile(folder + QStringLiteral("/second")), render ? m_rendered : NewText);
    // The copy and the new content's temporary file were both made in this folder, and both are
    // gone again.
    QCOMPARE(namesIn(folder), (QStringList{QFileInfo(target).fileName(), QStringLiteral("second")}));
}

// The folder a render's spool is made in, as faultshim's trace tells it:
// TMPDIR only where it is the user's own folder or a sticky one of
// root's, else /tmp.
void TestSaving::temporaryPlace_data()
{
    // `tmpdir` describes in words the folder that TMPDIR names, and `used` tells whether the spool
    // must be made there or in /tmp. Both formats write to standard output, so the one file to be
    // traced is the spool.
    QTest::addColumn<QString>("tmpdir");
    QTest::addColumn<bool>("used");
    QTest::addColumn<QString>("format");
    struct Case
    {
        const char *name, *tmpdir;
        bool used;
    };
    const Case cases[] = {
        {"TMPDIR the user's own folder", "own", true},
        {"TMPDIR a sticky folder of root's", "root sticky", true},
        {"TMPDIR another user's 0777 folder", "theirs", false},
        {"TMPDIR another user's sticky folder", "theirs sticky", false},
        {"TMPDIR a link to another user's 0777 folder", "link to theirs", false},
        {"TMPDIR the user's own but not writable", "own 0500", false},
        {"TMPDIR missing", "missing", false},
        {"TMPDIR relative", "relative", false},
    };
    for (const char *format : {"apng", "webp"})
        for (const Case &c : cases)
            QTest::addRow("%s, %s to standard output", c.name, format)
                << QString::fromLatin1(c.tmpdir) << c.used << QString::fromLatin1(format);
}

void TestSaving::temporaryPlace()
{
    QFETCH(QString, tmpdir);
    QFETCH(bool, used);
    QFETCH(QString, format);
    const QString row = freshFolder();
    QString given = row + QStringLiteral("/tmp");
    // "missing" has no branch: the path is given but nothing is there.
    if (tmpdir == QLatin1String("own"))
        QVERIFY(makeFolder(given, Nobody, 0700));
    else if (tmpdir == QLatin1String("root sticky"))
        QVERIFY(makeFolder(given, 0, 01777));
    else if (tmpdir == QLatin1String("theirs"))
        QVERIFY(makeFolder(given, Intruder, 0777));
    else if (tmpdir == QLatin1String("theirs sticky"))
        QVERIFY(makeFolder(given, Intruder, 01777));
    else if (tmpdir == QLatin1String("link to theirs"))
        QVERIFY(makeFolder(row + QStringLiteral("/theirs"), Intruder, 0777)
                && linkAs(0, row + QStringLiteral("/theirs"), given));
    else if (tmpdir == QLatin1String("own 0500"))
        QVERIFY(makeFolder(given, Nobody, 0500));
    else if (tmpdir == QLatin1String("relative")) { // as from the folder the program starts in
        QVERIFY(makeFolder(given, Nobody, 0700));
        given = QStringLiteral("tmp");
    }
    const QString trace = row + QStringLiteral("/trace");
    // The renderer runs as nobody and must be able to add to the trace, so the file is made his
    // beforehand. The row's folder is root's, and he could not make it there himself.
    QVERIFY(writeOwned(trace, {}, Nobody, 0666));
    // The row's folder is the working folder, so the relative name "tmp" does lead to a folder of
    // the user's own. That the spool goes to /tmp all the same is thus due to the relative name
    // alone.
    const Ran ran = run(Nobody, QStringList{QStringLiteral("RISUEM_TRACE=") + trace, QStringLiteral("TMPDIR=") + given}
                                    + rendering({QStringLiteral("-o"), QStringLiteral("-"), QStringLiteral("--format"), format}),
                        row);
    QCOMPARE(ran.err, QByteArray());
    QCOMPARE(ran.code, 0);
    QVERIFY(ran.out.startsWith(format == QLatin1String("apng") ? QByteArray("\x89PNG") : QByteArray("RIFF")));
    // The list must have exactly this one entry, so a second temporary file would fail the row
    // too. The trace holds real paths, hence the canonical form of the given one.
    QCOMPARE(traced(trace, QStringLiteral("unnamed")),
             QStringList{used ? QFileInfo(given).canonicalFilePath() : QStringLiteral("/tmp")});
    // Nothing was left in Intruder's folder; in rows without one the list of a missing folder is
    // empty as well.
    QCOMPARE(namesIn(row + QStringLiteral("/theirs")), QStringList());
}

// Every way into either program that makes a temporary file, with a
// TMPDIR that is missing or that the user cannot write: done all the same.
// And every way that writes a file, with no temporary file to be had
// anywhere: one line and the documented code, never an abort, and the
// file that was there as it was.
void TestSaving::everyEntryPoint_data()
{
    QTest::addColumn<QStringList>("args"); // OUT: the output's folder and name; empty: a save
    QTest::addColumn<QString>("tmpdir");
    QTest::addColumn<QByteArray>("starts"); // what the output starts with
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("said"); // with no temporary file anywhere
    struct Case
    {
        const char *name;
        QStringList args;
        bool temporary; // makes a temporary file in TMPDIR (--max-size: beside its output)
        QByteArray starts;
        int code;
        QString said;
    };
    // OUT is put in for the output's folder and name without its ending, in the arguments and in
    // the messages, since the folder is known only when the row runs.
    const QString o = QStringLiteral("-o"), format = QStringLiteral("--format"), out = QStringLiteral("OUT.gif");
    const QString cannotCreate = QStringLiteral("risuem-render: Cannot create file OUT.gif: No space left on device\n");
    const QString noTemporary = QStringLiteral("risuem-render: cannot make a temporary file: No space left on device\n");
    // The first content check of the `--check` row counts the lines of m_recording, 400 pairs
    // giving 800. The mp4 row gives its length because a plain string would end at the first zero
    // byte. The argument "in place" is not passed to a program; it only tells the test to give the
    // file a second name.
    const QList<Case> cases = {
        {"--check", {QStringLiteral("--check")}, true, "lines: 800\n", 2, noTemporary},
        {"gif", {o, out}, false, "GIF89a", 2, cannotCreate},
        {"png", {o, out, format, QStringLiteral("png")}, false, "\x89PNG", 2, cannotCreate},
        {"apng", {o, out, format, QStringLiteral("apng")}, true, "\x89PNG", 2, cannotCreate},
        {"webp", {o, out, format, QStringLiteral("webp")}, true, "RIFF", 2, cannotCreate},
        {"html", {o, out, format, QStringLiteral("html")}, false, "<!DOCTYPE html>", 2, cannotCreate},
        {"mp4", {o, out, format, QStringLiteral("mp4")}, true, QByteArray("\0\0\0", 3), 2, cannotCreate},
        {"--max-size", {o, out, QStringLiteral("--max-size"), QStringLiteral("1M")}, false, "GIF89a", 2, cannotCreate},
        {"webp to standard output", {o, QStringLiteral("-"), format, QStringLiteral("webp")}, true, "RIFF", 2, noTemporary},
        {"save, replaced", {}, false, NewText.left(8), SaveFailed,
         QStringLiteral("Cannot create file OUT.txt.\n(No space left on device)\n")},
        {"save, written in place", {QStringLiteral("in place")}, false, NewText.left(8), SaveFailed,
         QStringLiteral("Stream write error.\n(No space left on device)\n")},
    };
    // A case that uses TMPDIR gets three rows and any other just one, which makes 21 rows from the
    // eleven cases. With a bad TMPDIR the run must succeed silently; the case's own code and
    // message apply only where no temporary file can be had.
    for (const Case &c : cases) {
        if (c.temporary) {
            QTest::addRow("%s, TMPDIR missing", c.name) << c.args << "missing" << c.starts << 0 << QString();
            QTest::addRow("%s, TMPDIR not writable", c.name) << c.args << "not writable" << c.starts << 0 << QString();
        }
        QTest::addRow("%s, no temporary file anywhere", c.name) << c.args << "nowhere" << c.starts << c.code << c.said;
    }
}

void TestSaving::everyEntryPoint()
{
    QFETCH(QStringList, args);
    QFETCH(QString, tmpdir);
    QFETCH(QByteArray, starts);
    QFETCH(int, code);
    QFETCH(QString, said);
    if (args.contains(QStringLiteral("mp4")) && QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty())
        QSKIP("needs ffmpeg");
    const QString row = freshFolder();
    const QString folder = row + QStringLiteral("/own"), temporary = row + QStringLiteral("/tmp");
    QVERIFY(makeFolder(folder, Nobody, 0755));
    // This and toFile have to be worked out before OUT is replaced in the arguments, as they look
    // for the words used in the table.
    const bool save = args.isEmpty() || args == QStringList{QStringLiteral("in place")};
    const QString out = folder + (save ? QStringLiteral("/out.txt") : QStringLiteral("/out.gif"));
    const bool toFile = save || args.contains(QStringLiteral("OUT.gif"));
    if (toFile) // the file that was there, to be replaced or kept
        QVERIFY(writeOwned(out, OldText, Nobody, 0644));
    if (!args.isEmpty() && save)
        QVERIFY(::link(QFile::encodeName(out).constData(), QFile::encodeName(folder + QStringLiteral("/second")).constData()) == 0);
    // The state home does not exist, and as the row's folder is root's, nobody cannot make it. For
    // "missing" the temporary folder is not made either.
    QStringList env{QStringLiteral("TMPDIR=") + temporary, QStringLiteral("XDG_STATE_HOME=") + row + QStringLiteral("/state")};
    if (tmpdir == QLatin1String("not writable"))
        QVERIFY(makeFolder(temporary, Nobody, 0500));
    else if (tmpdir == QLatin1String("nowhere"))
        env << QStringLiteral("RISUEM_FAULT_TMPFILE=%1").arg(ENOSPC);
    args.replaceInStrings(QStringLiteral("OUT"), folder + QStringLiteral("/out"));
    const Ran ran = run(Nobody, env + (save ? saving(out) : rendering(args)));
    // Rows that must succeed expect an empty text here, so a warning would fail them as well.
    QCOMPARE(QString::fromUtf8(ran.err), QString(said).replace(QStringLiteral("OUT"), folder + QStringLiteral("/out")));
    QCOMPARE(ran.code, code);
    if (code == 0)
        QVERIFY((toFile ? readFile(out) : ran.out).startsWith(starts));
    else if (toFile)
        QCOMPARE(readFile(out), OldText);
}

// Where the file system has no unnamed files, the named ones made in
// their stead leave no name behind.
void TestSaving::noUnnamedFilesLeaveNoName_data()
{
    QTest::addColumn<QStringList>("args"); // empty: a save
    QTest::addColumn<QString>("target");   // its name in the folder
    QTest::addColumn<bool>("existing");
    QTest::addColumn<bool>("linked");      // a second name: written in place
    QTest::addColumn<QByteArray>("starts");
    // These rows use OUT for the whole path, with its ending, unlike the table of everyEntryPoint.
    // The mp4 row names no format, so the ending of the target has to choose it.
    const QStringList toFile{QStringLiteral("-o"), QStringLiteral("OUT")};
    // Where the whole result is known, `starts` is all of it, so the row checks the full content;
    // for the other formats it is just the signature. m_rendered can be used in a _data slot
    // because initTestCase has run before.
    QTest::newRow("save, a new file") << QStringList() << "rec.txt" << false << false << NewText;
    QTest::newRow("save, replaced") << QStringList() << "rec.txt" << true << false << NewText;
    QTest::newRow("save, written in place") << QStringList() << "rec.txt" << true << true << NewText;
    QTest::newRow("render, replaced") << toFile << "out.gif" << true << false << m_rendered;
    QTest::newRow("render, written in place") << toFile << "out.gif" << true << true << m_rendered;
    QTest::newRow("render apng") << toFile + QStringList{QStringLiteral("--format"), QStringLiteral("apng")} << "out.png"
                                 << false << false << QByteArray("\x89PNG");
    QTest::newRow("render webp to standard output")
        << QStringList{QStringLiteral("-o"), QStringLiteral("-"), QStringLiteral("--format"), QStringLiteral("webp")}
        << "" << false << false << QByteArray("RIFF");
    QTest::newRow("render --max-size") << toFile + QStringList{QStringLiteral("--max-size"), QStringLiteral("1M")}
                                       << "out.gif" << false << false << QByteArray("GIF89a");
    QTest::newRow("render mp4") << toFile << "out.mp4" << false << false << QByteArray("\0\0\0", 3);
}

void TestSaving::noUnnamedFilesLeaveNoName()
{
    QFETCH(QStringList, args);
    QFETCH(QString, target);
    QFETCH(bool, existing);
    QFETCH(bool, linked);
    QFETCH(QByteArray, starts);
    if (target.endsWith(QLatin1String(".mp4")) && QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty())
        QSKIP("needs ffmpeg");
    const QString row = freshFolder();
    const QString folder = row + QStringLiteral("/own"), temporary = row + QStringLiteral("/tmp");
    const QString state = row + QStringLiteral("/state"), trace = row + QStringLiteral("/trace");
    QVERIFY(makeFolder(folder, Nobody, 0755) && makeFolder(temporary, Nobody, 0700) && makeFolder(state, Nobody, 0700));
    QVERIFY(writeOwned(trace, {}, Nobody, 0666));
    const QString out = folder + QLatin1Char('/') + target;
    // What the folder must hold at the end, in the order namesIn sorts it: the target, then
    // "second". For standard output the target's name is empty and the folder has to stay empty.
    QStringList names;
    if (!target.isEmpty())
        names << target;
    if (existing)
        QVERIFY(writeOwned(out, OldText, Nobody, 0644));
    if (linked) {
        QVERIFY(::link(QFile::encodeName(out).constData(), QFile::encodeName(folder + QStringLiteral("/second")).constData()) == 0);
        names << QStringLiteral("second");
    }
    args.replaceInStrings(QStringLiteral("OUT"), out);
    // EOPNOTSUPP is what a file system without unnamed files answers, so the program has to fall
    // back on files with names.
    const Ran ran = run(Nobody, QStringList{QStringLiteral("RISUEM_FAULT_TMPFILE=%1").arg(EOPNOTSUPP),
                                            QStringLiteral("RISUEM_TRACE=") + trace, QStringLiteral("TMPDIR=") + temporary,
                                            QStringLiteral("XDG_STATE_HOME=") + state}
                                    + (args.isEmpty() ? saving(out) : rendering(args)));
    QCOMPARE(ran.err, QByteArray());
    QCOMPARE(ran.code, 0);
    QVERIFY((target.isEmpty() ? ran.out : readFile(out)).startsWith(starts));
    // Without this the test could pass for the wrong reason: were the fault not to take hold,
    // unnamed files would be made and there would be no name to leave behind.
    QVERIFY2(!traced(trace, QStringLiteral("named")).isEmpty(), "no named file was made in the unnamed one's stead");
    QCOMPARE(traced(trace, QStringLiteral("unnamed")), QStringList());
    QCOMPARE(namesIn(folder), names);
    QCOMPARE(namesIn(temporary), QStringList());
    // A state folder that was never made counts as empty here.
    QCOMPARE(namesIn(state + QStringLiteral("/risuem")), QStringList());
}

// A new file takes 0666 less the umask, however it is made.
void TestSaving::newFileMode_data()
{
    // Two programs, three ways and two umasks make twelve rows. Less the umask, 0666 gives 0644
    // for 022 and 0600 for 077.
    QTest::addColumn<int>("mask");
    QTest::addColumn<bool>("render");
    QTest::addColumn<QString>("way");
    QTest::addColumn<QString>("mode");
    for (const char *how : {"save", "render"})
        for (const char *way : {"a new file", "through the user's dangling link", "with no unnamed files"}) {
            // The first letter of the name tells a render from a save, and the test knows the way
            // by the words it starts with.
            QTest::addRow("umask 022, %s, %s", how, way) << 022 << (how[0] == 'r') << way << "644";
            QTest::addRow("umask 077, %s, %s", how, way) << 077 << (how[0] == 'r') << way << "600";
        }
}

void TestSaving::newFileMode()
{
    QFETCH(int, mask);
    QFETCH(bool, render);
    QFETCH(QString, way);
    QFETCH(QString, mode);
    const QString row = freshFolder();
    const QString folder = row + QStringLiteral("/own");
    QVERIFY(makeFolder(folder, Nobody, 0755));
    // `made` is where the file must come to be and `given` what the program is told; they differ
    // only where it goes through a link.
    const QString made = folder + (render ? QStringLiteral("/out.gif") : QStringLiteral("/rec.txt"));
    QString given = made;
    QStringList env;
    if (way.startsWith(QLatin1String("through"))) {
        given = folder + (render ? QStringLiteral("/link.gif") : QStringLiteral("/link.txt"));
        QVERIFY(linkAs(Nobody, made, given));
    } else if (way.startsWith(QLatin1String("with no"))) {
        env << QStringLiteral("RISUEM_FAULT_TMPFILE=%1").arg(EOPNOTSUPP);
    }
    // Set after the folder has been made and put back right after the run, so it acts on the
    // program's own files only.
    const mode_t oldMask = ::umask(mode_t(mask));
    const Ran ran = run(Nobody, env + (render ? rendering({QStringLiteral("-o"), given}) : saving(given)));
    ::umask(oldMask);
    QCOMPARE(ran.err, QByteArray());
    QCOMPARE(ran.code, 0);
    // Looks at the file and not at the link, whose mode says nothing.
    QCOMPARE(modeOf(made), mode);
    QCOMPARE(ownerOf(made), Nobody);
}

// A folder that cannot be synced: after the rename, the file holds the new
// content and the renderer says so with its own code; before a write in
// place (the copy's folder), the save fails with the file untouched.
void TestSaving::folderSyncFails_data()
{
    // `written` tells which content the target must hold afterwards. It is not the same as
    // success: after a replacement the program reports a failure although the new content is in
    // place.
    QTest::addColumn<bool>("render");
    QTest::addColumn<bool>("inPlace");
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("said");
    QTest::addColumn<bool>("written");
    QTest::newRow("save, replaced, EIO") << false << false << EIO << SaveFailed
                                         << "Stream write error.\n(Input/output error)\n" << true;
    QTest::newRow("save, replaced, ENOSPC") << false << false << ENOSPC << SaveFailed
                                            << "Stream write error.\n(No space left on device)\n" << true;
    QTest::newRow("render, replaced, EIO")
        << true << false << EIO << 3 << "risuem-render: OUT was written, but its folder could not be synced: Input/output error\n"
        << true;
    QTest::newRow("render, replaced, ENOSPC")
        << true << false << ENOSPC << 3
        << "risuem-render: OUT was written, but its folder could not be synced: No space left on device\n" << true;
    QTest::newRow("save, in place, EIO") << false << true << EIO << SaveFailed
                                         << "Stream write error.\n(Input/output error)\n" << false;
    QTest::newRow("render, in place, EIO") << true << true << EIO << 2
                                           << "risuem-render: OUT: Stream write error: Input/output error\n" << false;
}

void TestSaving::folderSyncFails()
{
    QFETCH(bool, render);
    QFETCH(bool, inPlace);
    QFETCH(int, error);
    QFETCH(int, code);
    QFETCH(QString, said);
    QFETCH(bool, written);
    const QString folder = freshFolder();
    const QString target = folder + (render ? QStringLiteral("/out.gif") : QStringLiteral("/rec.txt"));
    QVERIFY(writeFile(target, OldText));
    // The names expected at the end; with the second hard link the file is written in place.
    QStringList names{QFileInfo(target).fileName()};
    if (inPlace) {
        QVERIFY(::link(QFile::encodeName(target).constData(), QFile::encodeName(folder + QStringLiteral("/second")).constData()) == 0);
        names << QStringLiteral("second");
    }
    // faultshim makes the sync of a folder fail with this error, while files are synced as usual.
    // The program runs as root, in a folder where nothing else hinders it.
    const Ran ran = run(0, QStringList{QStringLiteral("RISUEM_FAULT_DIRSYNC=%1").arg(error)}
                               + (render ? rendering({QStringLiteral("-o"), target}) : saving(target)));
    QCOMPARE(QString::fromUtf8(ran.err), said.replace(QStringLiteral("OUT"), target));
    QCOMPARE(ran.code, code);
    QCOMPARE(readFile(target), written ? (render ? m_rendered : NewText) : OldText);
    // Neither a temporary file nor, for the write in place, the copy of the untouched old content
    // may stay.
    QCOMPARE(namesIn(folder), names);
}

// A write in place that fails, and whose put-back fails too: the copy of
// the old content is named, in the window's error box after the
// toolkit's message, on standard error by the renderer.
void TestSaving::copyNamedAfterFailedPutBack_data()
{
    QTest::addColumn<bool>("render");
    QTest::addColumn<bool>("beside"); // else in the state folder
    QTest::newRow("save, copy beside the file") << false << true;
    QTest::newRow("save, copy in the state folder") << false << false;
    QTest::newRow("render, copy beside the file") << true << true;
    QTest::newRow("render, copy in the state folder") << true << false;
}

void TestSaving::copyNamedAfterFailedPutBack()
{
    QFETCH(bool, render);
    QFETCH(bool, beside);
    const QString row = freshFolder();
    const QString folder = row + QStringLiteral("/files"), stateHome = row + QStringLiteral("/state");
    const QString target = folder + (render ? QStringLiteral("/out.gif") : QStringLiteral("/rec.txt"));
    // The state home is nobody's, as he is the one who needs it, in the rows where the folder
    // beside the file is closed to him.
    QVERIFY(makeFolder(folder, 0, 0755) && makeFolder(stateHome, Nobody, 0755));
    QVERIFY(writeOwned(target, OldText, 0, 0666));
    if (beside) // written in place for its second name
        QVERIFY(::link(QFile::encodeName(target).constData(), QFile::encodeName(folder + QStringLiteral("/second")).constData()) == 0);
    else // in place for a folder that takes no new file
        QVERIFY(chmodTo(folder, 0555));
    // The copy takes three writes; every one after it fails, the put-back's too.
    const int spooled = render ? int((m_rendered.size() + 4095) / 4096) : 0;
    const Ran ran = run(beside ? 0 : Nobody,
                        QStringList{QStringLiteral("RISUEM_CHUNK=4096"), QStringLiteral("RISUEM_FAULT=fail:%1+").arg(spooled + 4),
                                    QStringLiteral("XDG_STATE_HOME=") + stateHome}
                            + (render ? rendering({QStringLiteral("-o"), target}) : saving(target)));
    QCOMPARE(ran.code, render ? 2 : SaveFailed);
    // The pattern covers the whole of standard error, so any further output fails the row. The
    // target's path is escaped because its dots would otherwise match any character, and the group
    // in brackets catches the path of the copy.
    const QRegularExpression said(
        render ? QStringLiteral("^risuem-render: %1: Stream write error: No space left on device; its old content is kept in (.+)\n$")
                     .arg(QRegularExpression::escape(target))
               : QStringLiteral("^Stream write error\\.\n\nПрежнее содержимое файла сохранено в «(.+)»\\.\n\\(No space left on device\\)\n$"));
    const QRegularExpressionMatch match = said.match(QString::fromUtf8(ran.err));
    QVERIFY2(match.hasMatch(), ran.err.constData());
    // The path is taken from the message itself, so the checks below prove that what the user is
    // told leads to the file.
    const QFileInfo copy(match.captured(1));
    QCOMPARE(copy.absolutePath(), beside ? folder : stateHome + QStringLiteral("/risuem"));
    const QString name = QFileInfo(target).fileName() + QStringLiteral(".backup-");
    // Beside the target the copy's name has a leading dot, in the state folder it has none.
    QVERIFY2(copy.fileName().startsWith(beside ? QLatin1Char('.') + name : name), qPrintable(copy.fileName()));
    QCOMPARE(readFile(copy.filePath()), OldText);
}

// What cut writes left beside a target: a copy of its old content is
// named by the next render and never removed; a replacement that never
// took the name goes with the next save into that folder, where it is the
// user's own and older than the run.
void TestSaving::leftoversOfCutWrites_data()
{
    // `planted` names what lies in the folder beforehand. `removed` tells whether it must be gone
    // afterwards, and `said` is the complete text expected on standard error, empty for silence.
    QTest::addColumn<QStringList>("planted");
    QTest::addColumn<QString>("kind"); // file, held file or link
    QTest::addColumn<uint>("owner");
    QTest::addColumn<int>("age"); // seconds from now
    QTest::addColumn<bool>("render");
    QTest::addColumn<bool>("removed");
    QTest::addColumn<QString>("said"); // FOLDER the target's
    const QStringList temporary{QStringLiteral(".risuem-k2j3")}, copy{QStringLiteral(".out.gif.backup-k2j3")};
    const QString none;
    QTest::newRow("own .risuem- file older than the run, save") << temporary << "file" << 0u << -3600 << false << true << none;
    QTest::newRow("own .risuem- file older than the run, render") << temporary << "file" << 0u << -3600 << true << true << none;
    QTest::newRow("own .risuem- file newer than the run") << temporary << "file" << 0u << 3600 << false << false << none;
    QTest::newRow("another user's .risuem- file") << temporary << "file" << uint(Nobody) << -3600 << false << false << none;
    QTest::newRow("own .risuem- file a save holds") << temporary << "held file" << 0u << -3600 << false << false << none;
    QTest::newRow("own .risuem- link") << temporary << "link" << 0u << -3600 << false << false << none;
    QTest::newRow("a copy beside, render")
        << copy << "file" << 0u << -3600 << true << false
        << "risuem-render: FOLDER/out.gif: a write cut short left its old content in FOLDER/.out.gif.backup-k2j3\n";
    // Planted with b2 first but reported with a1 first: the message lists the copies by name and
    // not in the order they were made.
    QTest::newRow("two copies beside, render")
        << QStringList{QStringLiteral(".out.gif.backup-b2"), QStringLiteral(".out.gif.backup-a1")} << "file" << 0u << -3600
        << true << false
        << "risuem-render: FOLDER/out.gif: a write cut short left its old content in FOLDER/.out.gif.backup-a1, "
           "FOLDER/.out.gif.backup-b2\n";
    QTest::newRow("a copy beside, save") << QStringList{QStringLiteral(".rec.txt.backup-k2j3")} << "file" << 0u << -3600
                                         << false << false << none;
    QTest::newRow("another user's file named as a copy, render") << copy << "file" << uint(Nobody) << -3600 << true
                                                                 << false << none;
    QTest::newRow("a copy of another file, render") << QStringList{QStringLiteral(".other.gif.backup-k2j3")} << "file" << 0u
                                                    << -3600 << true << false << none;
}

void TestSaving::leftoversOfCutWrites()
{
    QFETCH(QStringList, planted);
    QFETCH(QString, kind);
    QFETCH(uint, owner);
    QFETCH(int, age);
    QFETCH(bool, render);
    QFETCH(bool, removed);
    QFETCH(QString, said);
    const QString folder = freshFolder();
    const QString target = folder + (render ? QStringLiteral("/out.gif") : QStringLiteral("/rec.txt"));
    QVERIFY(writeFile(target, OldText));
    QVERIFY(writeFile(folder + QStringLiteral("/elsewhere"), OldText));
    // Locks taken with flock last as long as their descriptor is open, so the descriptors are kept
    // until the test returns, by whichever way.
    std::vector<int> holds;
    const auto releasing = qScopeGuard([&] {
        for (int fd : holds)
            ::close(fd);
    });
    for (const QString &name : planted) {
        const QString path = folder + QLatin1Char('/') + name;
        if (kind == QLatin1String("link"))
            QVERIFY(QFile::link(folder + QStringLiteral("/elsewhere"), path));
        else
            QVERIFY(writeFile(path, OldText));
        // Done after the file is written, since writing would set its time anew.
        QVERIFY(chownTo(path, owner) && ageBy(path, age));
        if (kind == QLatin1String("held file")) {
            // O_CLOEXEC keeps the descriptor out of the program under test, so the lock is held by
            // this process alone.
            holds.push_back(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
            QCOMPARE(::flock(holds.back(), LOCK_EX), 0);
        }
    }
    // Taken after the planting, so it holds the target, "elsewhere" and what was planted. The
    // expected list is this one, less the planted names where they must go.
    QStringList before = namesIn(folder);
    const Ran ran = run(0, render ? rendering({QStringLiteral("-o"), target}) : saving(target));
    QCOMPARE(QString::fromUtf8(ran.err), said.replace(QStringLiteral("FOLDER"), folder));
    // Naming an old copy is a notice and not a failure: the render still succeeds.
    QCOMPARE(ran.code, 0);
    QCOMPARE(readFile(target), render ? m_rendered : NewText);
    if (removed)
        for (const QString &name : planted)
            before.removeOne(name);
    QCOMPARE(namesIn(folder), before);
    // Guards against a planted link being followed: the file it points to must keep its content.
    QCOMPARE(readFile(folder + QStringLiteral("/elsewhere")), OldText);
}

void TestSaving::encoderEndsWithTheRender_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("exitCode");
    // The first three signals can be handled, and the renderer then ends with 128 plus the
    // signal's number, 143 for SIGTERM. SIGKILL cannot, so -1 marks a process that was killed, and
    // its encoder has to end without the renderer's help.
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
    // Started directly, as root and without faultshim. No setpriv or env lies between, so the
    // process id is the renderer's from the start.
    render.start(m_render, {m_bigRecording, QStringLiteral("-o"), target});
    QVERIFY(render.waitForStarted());
    const pid_t pid = pid_t(render.processId());
    // Its encoder, once it runs.
    pid_t encoder = 0;
    // The kernel lists the children of the process's main thread here as numbers with spaces
    // between them; the first is taken for the encoder. An empty list gives an empty text and thus
    // 0, which means not yet.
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
    // A video cut off by a signal must not reach the target: the old content stays and no partial
    // file lies beside it.
    QCOMPARE(readFile(target), OldText);
    QCOMPARE(namesIn(folder), QStringList{QStringLiteral("keep.mp4")});
}

int main(int argc, char *argv[])
{
    // Must come before the application object and Qt Test, which would take `--save` for one of
    // its own options. The child then does nothing but the one save, and its exit code and
    // standard error are what the tests read.
    if (argc == 4 && std::strcmp(argv[1], "--save") == 0)
        return saveAndReport(argv[2], std::atoll(argv[3]));
    QCoreApplication app(argc, argv);
    TestSaving test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_saving.moc"
