#include "FileSaver.h"

#include "Failure.h"

#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <memory>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

template <typename Call>
auto retried(Call call)
{
    decltype(call()) result;
    do
        result = call();
    while (result < 0 && errno == EINTR);
    return result;
}

// All of it at `offset` of fd (-1: where the file is), false with errno
// on failure.
bool writeAllAt(int fd, const char *data, qsizetype left, off_t offset)
{
    while (left > 0) {
        const auto piece = std::size_t(std::min<qsizetype>(left, qsizetype(1) << 30));
        const ssize_t n = offset < 0 ? ::write(fd, data, piece) : ::pwrite(fd, data, piece, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        data += n;
        left -= n;
        if (offset >= 0)
            offset += n;
    }
    return true;
}

// `size` bytes from the start of `from` to the start of `to`.
bool copyStart(int from, int to, off_t size)
{
    off_t in = 0, out = 0;
    while (in < size) {
        const ssize_t n = ::copy_file_range(from, &in, to, &out, std::size_t(std::min<off_t>(size - in, 1 << 30)), 0);
        if (n > 0)
            continue;
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0) {
            errno = EIO; // shorter than it was
            return false;
        }
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
            return false;
        // Between file systems that cannot copy between themselves.
        const std::unique_ptr<char[]> buffer(new char[1 << 20]);
        while (in < size) {
            const ssize_t got = ::pread(from, buffer.get(), std::size_t(std::min<off_t>(size - in, 1 << 20)), in);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                if (got == 0)
                    errno = EIO;
                return false;
            }
            if (!writeAllAt(to, buffer.get(), got, out))
                return false;
            in += got;
            out += got;
        }
    }
    return true;
}

bool synced(int fd)
{
    return retried([fd] { return ::fdatasync(fd); }) == 0;
}

QByteArray folderOf(const QByteArray &file)
{
    const qsizetype slash = file.lastIndexOf('/');
    if (slash < 0)
        return ".";
    return slash == 0 ? QByteArray("/") : file.left(slash);
}

QByteArray baseOf(const QByteArray &file)
{
    return file.mid(file.lastIndexOf('/') + 1);
}

QByteArray randomSuffix()
{
    return QByteArray::number(QRandomGenerator::global()->generate(), 36);
}

mode_t creationMask()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

bool appendOnly(int folder)
{
    int flags = 0;
    return ::ioctl(folder, FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL));
}

// Gives an unnamed file a name; false with errno (EEXIST: taken).
bool linkUnnamed(int fd, int folder, const char *name)
{
    if (::linkat(fd, "", folder, name, AT_EMPTY_PATH) == 0)
        return true;
    if (errno == EEXIST)
        return false;
    // AT_EMPTY_PATH needs a privilege; /proc does not.
    return ::linkat(AT_FDCWD, ("/proc/self/fd/" + QByteArray::number(fd)).constData(), folder, name, AT_SYMLINK_FOLLOW)
           == 0;
}

// Refusals that will not go away: the file is written in place instead.
bool refused(int error)
{
    return error == EACCES || error == EPERM || error == EROFS;
}

void closeIfOpen(int &fd)
{
    if (fd >= 0)
        ::close(std::exchange(fd, -1));
}

} // namespace

FileSaver::FileSaver(const QByteArray &path, const QString &shown) : m_shown(shown), m_target(path)
{
    struct stat st;
    resolveTarget(st);
    // A device, a FIFO or a socket is no file to replace.
    if (m_exists && !S_ISREG(st.st_mode)) {
        openStream();
        return;
    }
    openFolder();
    // A file with other names, or in a folder that only grows, would no
    // longer be what it was if it were replaced.
    const bool keepIdentity = m_exists && (st.st_nlink > 1 || appendOnly(m_folderFd));
    if (!keepIdentity && startReplacement(m_exists ? &st : nullptr))
        return;
    if (!m_exists)
        cannotCreate(errno);
    m_way = Way::InPlace;
    openInPlace();
}

FileSaver::FileSaver(const QString &path) : FileSaver(QFile::encodeName(path), path) {}

FileSaver::~FileSaver()
{
    if (!m_tempName.isEmpty())
        ::unlink(m_tempName.constData());
    closeIfOpen(m_tempFd);
    closeIfOpen(m_targetFd);
    closeIfOpen(m_folderFd);
}

// Follows symbolic links to the file they name, which may not exist yet;
// `st` is the file's where it does.
void FileSaver::resolveTarget(struct stat &st)
{
    for (int hops = 0; hops < 40; ++hops) {
        if (::lstat(m_target.constData(), &st) != 0) {
            if (errno != ENOENT)
                cannotCreate(errno);
            m_exists = false;
            return;
        }
        if (!S_ISLNK(st.st_mode)) {
            m_exists = true;
            return;
        }
        QByteArray link(std::max<qsizetype>(st.st_size, 0) + 1, '\0');
        const ssize_t n = ::readlink(m_target.constData(), link.data(), std::size_t(link.size()));
        if (n <= 0 || n >= link.size())
            cannotCreate(n < 0 ? errno : EIO);
        link.truncate(n);
        m_target = link.startsWith('/') ? link : folderOf(m_target) + '/' + link;
    }
    cannotCreate(ELOOP);
}

void FileSaver::openStream()
{
    m_way = Way::Stream;
    // Without waiting: a FIFO nobody reads would block open() for good.
    m_targetFd = retried([&] { return ::open(m_target.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); });
    if (m_targetFd < 0)
        cannotCreate(errno);
    const int flags = ::fcntl(m_targetFd, F_GETFL);
    if (flags < 0 || ::fcntl(m_targetFd, F_SETFL, flags & ~O_NONBLOCK) != 0) // then written as any file
        cannotCreate(errno);
}

void FileSaver::openFolder()
{
    m_folder = folderOf(m_target);
    m_base = baseOf(m_target);
    m_folderFd = retried([&] { return ::open(m_folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (m_folderFd < 0 && errno == EACCES) // a folder that may be entered but not listed
        m_folderFd = retried([&] { return ::open(m_folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC); });
    if (m_folderFd < 0)
        cannotCreate(errno);
}

// The replacement, made as the file was (or as a new file would be); false
// where the folder refuses it or it cannot come out so, with errno set.
bool FileSaver::startReplacement(const struct stat *existing)
{
    m_tempFd = retried([&] { return ::openat(m_folderFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600); });
    if (m_tempFd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // No unnamed files here: a named one, removed if a signal comes.
        for (int attempt = 0; attempt < 16 && m_tempFd < 0; ++attempt) {
            m_tempName = m_folder + "/.risuem-" + randomSuffix();
            m_tempFd = retried(
                [&] { return ::open(m_tempName.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600); });
            if (m_tempFd < 0 && errno != EEXIST)
                break;
        }
        if (m_tempFd < 0)
            m_tempName.clear();
        else
            m_leftover.remember(m_tempName);
    }
    if (m_tempFd < 0) {
        if (!refused(errno))
            cannotCreate(errno); // a full disk, an I/O error: the old file stays
        return false;
    }
    // Where the copy cannot keep the owner, group or mode, it still holds
    // the new content until it is written in place.
    if (existing) {
        if ((existing->st_uid != ::geteuid() || existing->st_gid != ::getegid())
            && ::fchown(m_tempFd, existing->st_uid, existing->st_gid) != 0)
            return false;
        // After chown, which drops set-id bits.
        return ::fchmod(m_tempFd, existing->st_mode & 07777) == 0;
    }
    return ::fchmod(m_tempFd, 0666 & ~creationMask()) == 0;
}

void FileSaver::openInPlace()
{
    m_targetFd = retried([&] { return ::open(m_target.constData(), O_WRONLY | O_CLOEXEC); });
    if (m_targetFd < 0)
        cannotCreate(errno);
}

// Where the new content waits when it is to be written in place.
int FileSaver::spool()
{
    if (m_tempFd >= 0)
        return m_tempFd;
    for (const QByteArray &folder : {stateFolder(), temporaryFolder()})
        if (!folder.isEmpty() && (m_tempFd = openUnnamed(folder)) >= 0)
            return m_tempFd;
    writeFailed(errno);
}

void FileSaver::write(const char *data, qsizetype size)
{
    const int fd = m_way == Way::Stream ? m_targetFd : spool();
    if (!writeAllAt(fd, data, size, -1))
        writeFailed(errno);
}

void FileSaver::commit()
{
    switch (m_way) {
    case Way::Stream:
        if (::close(std::exchange(m_targetFd, -1)) != 0)
            writeFailed(errno);
        return;
    case Way::Replace:
        replace();
        return;
    case Way::InPlace:
        spool();
        writeInPlace(nullptr);
        return;
    }
}

void FileSaver::save(const QString &path, QByteArrayView content)
{
    FileSaver saver(path);
    if (saver.m_way == Way::InPlace) {
        saver.writeInPlace(&content);
        return;
    }
    saver.write(content.data(), content.size());
    saver.commit();
}

void FileSaver::replace()
{
    // On disk before it takes the name: a failed sync keeps the old file.
    if (!synced(m_tempFd))
        writeFailed(errno);
    const SignalsHeld held; // no name is left between the link and the rename
    QByteArray name = baseOf(m_tempName);
    for (int attempt = 0; name.isEmpty() && attempt < 16; ++attempt) {
        const QByteArray candidate = ".risuem-" + randomSuffix();
        if (linkUnnamed(m_tempFd, m_folderFd, candidate.constData()))
            name = candidate;
        else if (errno != EEXIST)
            writeFailed(errno);
    }
    if (name.isEmpty())
        writeFailed(EEXIST);
    if (::renameat(m_folderFd, name.constData(), m_folderFd, m_base.constData()) != 0) {
        const int reason = errno;
        ::unlinkat(m_folderFd, name.constData(), 0);
        m_tempName.clear();
        m_leftover.forget();
        if (!m_exists || !refused(reason))
            writeFailed(reason);
        // As in a sticky folder: the new content goes into the file itself.
        m_way = Way::InPlace;
        openInPlace();
        writeInPlace(nullptr);
        return;
    }
    m_tempName.clear();
    m_leftover.forget();
    closeIfOpen(m_tempFd);
    // So that the new name lasts as well. A folder that can only be entered
    // cannot be synced from here.
    const int mode = ::fcntl(m_folderFd, F_GETFL);
    if (mode >= 0 && !(mode & O_PATH) && retried([&] { return ::fsync(m_folderFd); }) != 0)
        writeFailed(errno);
}

// The new content, from memory or (null) from the spool, written over the
// target's own bytes once the old ones are copied aside.
void FileSaver::writeInPlace(const QByteArrayView *fromMemory)
{
    const SignalsHeld held; // a stop now would leave a mix
    struct stat st;
    if (::fstat(m_targetFd, &st) != 0)
        writeFailed(errno);
    const qsizetype oldSize = st.st_size;
    off_t newSize = 0;
    if (fromMemory) {
        newSize = fromMemory->size();
    } else {
        struct stat spooled;
        if (::fstat(m_tempFd, &spooled) != 0)
            writeFailed(errno);
        newSize = spooled.st_size;
    }
    QByteArray copyName;
    int copy = oldSize > 0 ? makeCopy(oldSize, copyName) : -1;
    const bool written = (fromMemory ? writeAllAt(m_targetFd, fromMemory->data(), fromMemory->size(), 0)
                                     : copyStart(m_tempFd, m_targetFd, newSize))
                         && retried([&] { return ::ftruncate(m_targetFd, newSize); }) == 0 && synced(m_targetFd);
    const int reason = errno;
    if (!written) {
        if ((copy >= 0 || oldSize == 0) && putBack(copy, oldSize))
            ::unlink(copyName.constData());
        else
            m_keptCopy = copyName;
        closeIfOpen(copy);
        writeFailed(reason);
    }
    if (copy >= 0)
        ::unlink(copyName.constData());
    closeIfOpen(copy);
    if (::close(std::exchange(m_targetFd, -1)) != 0)
        writeFailed(errno);
}

// A copy of the target's first `size` bytes, on disk: beside it where the
// folder allows, else in the state folder or the temporary one; -1 when
// the file cannot be read (nothing can then be kept). The copy is named
// only once it is whole.
int FileSaver::makeCopy(qsizetype size, QByteArray &name)
{
    const int source = retried([&] { return ::open(m_target.constData(), O_RDONLY | O_CLOEXEC); });
    if (source < 0)
        return -1;
    const int folderMode = ::fcntl(m_folderFd, F_GETFL);
    const bool beside = folderMode >= 0 && !(folderMode & O_PATH) && !appendOnly(m_folderFd);
    const QByteArray stem = m_base.left(200) + ".backup-";
    int reason = ENOENT;
    for (const QByteArray &folder : {beside ? m_folder : QByteArray(), stateFolder(), temporaryFolder()}) {
        if (folder.isEmpty())
            continue;
        const QByteArray prefix = folder + (folder == m_folder ? "/." : "/") + stem;
        const int copy = copyInto(folder, prefix, source, size, name);
        if (copy >= 0) {
            ::close(source);
            return copy;
        }
        reason = errno;
    }
    ::close(source);
    writeFailed(reason); // no room for a copy: the file stays as it was
}

// The copy in one folder, named `prefix` and a random suffix; -1 with
// errno when it cannot be made there.
int FileSaver::copyInto(const QByteArray &folder, const QByteArray &prefix, int source, qsizetype size, QByteArray &name)
{
    int copy = openUnnamed(folder);
    const bool unnamed = copy >= 0;
    for (int attempt = 0; attempt < 16 && copy < 0; ++attempt) {
        // No unnamed files here: named from the start.
        name = prefix + randomSuffix();
        copy = retried([&] { return ::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600); });
        if (copy < 0 && errno != EEXIST)
            return -1;
    }
    bool ok = copy >= 0 && copyStart(source, copy, size) && synced(copy);
    for (int attempt = 0; ok && unnamed && attempt < 16; ++attempt) {
        name = prefix + randomSuffix();
        if (linkUnnamed(copy, AT_FDCWD, name.constData()))
            break;
        ok = errno == EEXIST && attempt < 15;
    }
    if (!ok) {
        const int reason = errno;
        if (copy >= 0 && !unnamed)
            ::unlink(name.constData());
        if (copy >= 0)
            ::close(copy);
        errno = reason;
        return -1;
    }
    // The copy's name lasts too, in case the power goes.
    const int at = retried([&] { return ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (at >= 0) {
        ::fsync(at);
        ::close(at);
    }
    return copy;
}

bool FileSaver::putBack(int copy, qsizetype size)
{
    return (size == 0 || copyStart(copy, m_targetFd, size))
           && retried([&] { return ::ftruncate(m_targetFd, size); }) == 0 && synced(m_targetFd);
}

void FileSaver::cannotCreate(int reason)
{
    throw FileError(QStringLiteral("Cannot create file %1").arg(m_shown), reason);
}

void FileSaver::writeFailed(int reason)
{
    throw FileError(QStringLiteral("Stream write error"), reason);
}
