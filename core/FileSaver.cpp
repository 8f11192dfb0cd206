#include "FileSaver.h"

#include "Retried.h"

#include <QFile>
#include <QScopeGuard>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// All of it at `offset` of fd (-1: where the file is), false with errno
// on failure.
bool writeAllAt(int fd, const char *data, qsizetype left, off_t offset)
{
    while (left > 0) {
        const auto piece = std::size_t(std::min<qsizetype>(left, qsizetype(1) << 30));
        const ssize_t n =
            retried([&] { return offset < 0 ? ::write(fd, data, piece) : ::pwrite(fd, data, piece, offset); });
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
        const ssize_t n = retried([&] {
            return ::copy_file_range(from, &in, to, &out, std::size_t(std::min<off_t>(size - in, 1 << 30)), 0);
        });
        if (n > 0)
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
            const auto piece = std::size_t(std::min<off_t>(size - in, 1 << 20));
            const ssize_t got = retried([&] { return ::pread(from, buffer.get(), piece, in); });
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

// How a copy of NAME's old content is named, before its random suffix
// (beside it with a leading full stop).
QByteArray copyStem(const QByteArray &base)
{
    return base.left(200) + ".backup-";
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

// Whether the folder was opened only to be entered (O_PATH): then it can
// be neither listed nor synced.
bool onlyEntered(int folder)
{
    const int mode = ::fcntl(folder, F_GETFL);
    return mode < 0 || (mode & O_PATH);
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

// The kernel's protected_symlinks rule, which does not see the links
// followed here by hand: in a sticky folder that others may write, a link
// is followed only where it is the user's or the folder owner's.
bool mayFollow(const QByteArray &link, const struct stat &st)
{
    if (st.st_uid == ::geteuid())
        return true;
    struct stat folder;
    if (::stat(folderOf(link).constData(), &folder) != 0)
        return false;
    return (folder.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH) || folder.st_uid == st.st_uid;
}

// Follows symbolic links from `path` to the file they name, which may not
// exist yet: 0, else the reason it cannot. `st` is the file's where it
// `exists`.
int resolveLinks(QByteArray &path, struct stat &st, bool &exists)
{
    exists = false;
    for (int hops = 0; hops < 40; ++hops) {
        if (::lstat(path.constData(), &st) != 0)
            return errno == ENOENT ? 0 : errno;
        if (!S_ISLNK(st.st_mode)) {
            exists = true;
            return 0;
        }
        if (!mayFollow(path, st))
            return EACCES;
        QByteArray link(std::max<qsizetype>(st.st_size, 0) + 1, '\0');
        const ssize_t n = ::readlink(path.constData(), link.data(), std::size_t(link.size()));
        if (n <= 0 || n >= link.size())
            return n < 0 ? errno : EIO;
        link.truncate(n);
        path = link.startsWith('/') ? link : folderOf(path) + '/' + link;
    }
    return ELOOP;
}

} // namespace

// A copy of the target's old content in a folder, named there once whole.
class FileSaver::Copy
{
public:
    Copy() = default;
    Copy(Copy &&other) noexcept
        : fd(std::exchange(other.fd, -1)), folder(std::move(other.folder)), name(std::move(other.name))
    {
    }
    Copy &operator=(Copy &&) = delete;
    ~Copy() { closeIfOpen(fd); }

    QByteArray path() const { return folder.pathOf(name); }
    // Unnamed and closed.
    void discard()
    {
        if (!name.isEmpty())
            ::unlinkat(folder.fd(), std::exchange(name, {}).constData(), 0);
        closeIfOpen(fd);
    }

    int fd = -1;
    Folder folder;
    QByteArray name;
};

FileSaver::FileSaver(const QByteArray &path, const QString &shown) : m_shown(shown), m_target(path)
{
    struct stat st;
    if (const int reason = resolveLinks(m_target, st, m_exists))
        cannotCreate(reason);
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

void FileSaver::openStream()
{
    m_way = Way::Stream;
    // Without waiting: a FIFO nobody reads would block open() for good.
    m_targetFd =
        retried([&] { return ::open(m_target.constData(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC); });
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
    // What earlier saves cut short by a kill left here goes now.
    removeStaleTemporaries(m_folderFd);
}

// The replacement, made as the file was (or as a new file would be); false
// where the folder refuses it or it cannot come out so, with errno set.
bool FileSaver::startReplacement(const struct stat *existing)
{
    m_tempFd = openTmpFile(m_folderFd, 0600);
    if (m_tempFd < 0 && unnamedFilesUnsupported(errno)) {
        // No unnamed files here: a named one, removed if a signal comes.
        QByteArray name;
        const bool made = underFreeName(TemporaryPrefix, name, [&](const QByteArray &candidate) {
            m_tempFd = retried([&] {
                return ::openat(m_folderFd, candidate.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                0600);
            });
            return m_tempFd >= 0;
        });
        if (made) {
            m_tempName = m_folder + '/' + name;
            m_leftover.remember(m_tempName);
        }
    }
    if (m_tempFd < 0) {
        if (!refused(errno))
            cannotCreate(errno); // a full disk, an I/O error: the old file stays
        return false;
    }
    holdAsOwn(m_tempFd); // until it takes the target's name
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
    m_targetFd = retried([&] { return ::open(m_target.constData(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC); });
    if (m_targetFd < 0)
        cannotCreate(errno);
}

// Where the new content waits when it is to be written in place: beside
// the target where it can, on the disk that is to take it anyway.
int FileSaver::spool()
{
    if (m_tempFd < 0 && (m_tempFd = openTemporary(m_folder)) < 0)
        writeFailed(errno);
    return m_tempFd;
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

QByteArrayList FileSaver::copiesLeftBeside(const QByteArray &path)
{
    QByteArray target = path;
    struct stat st;
    bool exists = false;
    if (resolveLinks(target, st, exists) != 0)
        return {};
    const Folder folder = Folder::open(folderOf(target));
    const int listing = folder.isOpen() ? ::openat(folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    DIR *entries = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (!entries) {
        if (listing >= 0)
            ::close(listing);
        return {};
    }
    const QByteArray prefix = '.' + copyStem(baseOf(target));
    QByteArrayList found;
    while (const dirent *entry = ::readdir(entries)) {
        const QByteArray name(entry->d_name);
        // The user's own: a name like it that someone else made is no copy.
        if (name.startsWith(prefix) && ::fstatat(folder.fd(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0
            && S_ISREG(st.st_mode) && st.st_uid == ::geteuid())
            found << folder.pathOf(name);
    }
    ::closedir(entries);
    std::sort(found.begin(), found.end());
    return found;
}

void FileSaver::replace()
{
    // On disk before it takes the name: a failed sync keeps the old file.
    if (!synced(m_tempFd))
        writeFailed(errno);
    const SignalsHeld held; // no name is left between the link and the rename
    QByteArray name = baseOf(m_tempName);
    if (name.isEmpty() && !underFreeName(TemporaryPrefix, name, [&](const QByteArray &candidate) {
            return linkUnnamed(m_tempFd, m_folderFd, candidate.constData());
        }))
        writeFailed(errno);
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
    if (!onlyEntered(m_folderFd) && retried([&] { return ::fsync(m_folderFd); }) != 0)
        throw FolderNotSynced(errno);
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
    Copy copy = oldSize > 0 ? makeCopy(oldSize) : Copy();
    const bool written = (fromMemory ? writeAllAt(m_targetFd, fromMemory->data(), fromMemory->size(), 0)
                                     : copyStart(m_tempFd, m_targetFd, newSize))
                         && retried([&] { return ::ftruncate(m_targetFd, newSize); }) == 0 && synced(m_targetFd);
    if (!written) {
        const int reason = errno;
        if ((copy.fd >= 0 || oldSize == 0) && putBack(copy.fd, oldSize)) {
            copy.discard();
            writeFailed(reason);
        }
        if (copy.fd >= 0)
            throw CopyKept(QStringLiteral("Stream write error"), reason, copy.path());
        writeFailed(reason);
    }
    copy.discard();
    if (::close(std::exchange(m_targetFd, -1)) != 0)
        writeFailed(errno);
}

// A copy of the target's first `size` bytes, on disk with its name:
// beside it where the folder allows, else in the state folder, else in a
// temporary folder; none (fd -1) when the file cannot be read, so that
// nothing can be kept. No room anywhere, or a copy whose folder cannot
// be synced, fails the save before the file is touched.
FileSaver::Copy FileSaver::makeCopy(qsizetype size)
{
    Copy copy;
    const int source = retried([&] { return ::open(m_target.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC); });
    if (source < 0)
        return copy;
    const auto closing = qScopeGuard([source] { ::close(source); });
    int reason = ENOENT;
    // In one folder, named `prefix` and a random suffix; false where it
    // has no room or takes no file.
    const auto madeIn = [&](Folder folder, const QByteArray &prefix) {
        if (!folder.isOpen() || !folder.listable()) // one that cannot be synced
            return false;
        copy.folder = std::move(folder);
        const int at = copy.folder.fd();
        copy.fd = openTmpFile(at, 0600);
        const bool unnamed = copy.fd >= 0;
        // No unnamed files here: named from the start.
        const bool ok = (unnamed
                         || (unnamedFilesUnsupported(errno)
                             && underFreeName(prefix, copy.name, [&](const QByteArray &candidate) {
                                    copy.fd = retried([&] {
                                        return ::openat(at, candidate.constData(),
                                                        O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
                                    });
                                    return copy.fd >= 0;
                                })))
                        && copyStart(source, copy.fd, size) && synced(copy.fd)
                        && (!unnamed || underFreeName(prefix, copy.name, [&](const QByteArray &candidate) {
                               return linkUnnamed(copy.fd, at, candidate.constData());
                           }));
        if (!ok) {
            reason = errno;
            copy.discard();
            return false;
        }
        // Its name lasts as well before the file is touched: a folder that
        // cannot be synced fails the save.
        if (retried([at] { return ::fsync(at); }) != 0) {
            const int error = errno;
            copy.discard();
            writeFailed(error);
        }
        return true;
    };
    const QByteArray stem = copyStem(m_base);
    if (!onlyEntered(m_folderFd) && !appendOnly(m_folderFd) && madeIn(Folder::open(m_folder), '.' + stem))
        return copy;
    if (madeIn(stateFolder(), stem))
        return copy;
    for (Folder &folder : temporaryFolders())
        if (madeIn(std::move(folder), stem))
            return copy;
    writeFailed(reason); // no room for a copy: the file stays as it was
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
