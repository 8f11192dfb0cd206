/*
 * Loads the recording, opens the place the output goes to and hands a plan to the encoder, with or
 * without a byte budget. File errors are worded in one place, then returned as a UsageError when
 * loading and thrown as an OutputError when writing. Written data passes through a QIODevice to a
 * FileSaver, so a caller writes to device() first and calls commit() last.
 */
#include "Driver.h"

#include "Budget.h"
#include "Encode.h"
#include "Failure.h"

#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A file error as the renderer tells it: the window's text and the reason.
QString described(const FileError &e)
{
    // A reason is an errno value; 0 means there is none to add.
    return e.reason() == 0 ? e.message()
                           : QStringLiteral("%1: %2").arg(e.message(), QString::fromLocal8Bit(std::strerror(e.reason())));
}

} // namespace

bool isTheRecording(const QString &input, const QString &output)
{
    // "-" names a stream, not a file, and an empty output names nothing to compare.
    if (input == QLatin1String("-") || output == QLatin1String("-") || output.isEmpty())
        return false;
    struct stat sa, sb;
    // Equal device and inode mean the same file, however the two paths are spelled. An output that
    // does not exist yet fails stat() and so is not the recording.
    return ::stat(bytesOfText(input).constData(), &sa) == 0
           && ::stat(bytesOfText(output).constData(), &sb) == 0 && sa.st_dev == sb.st_dev
           && sa.st_ino == sb.st_ino;
}

std::optional<UsageError> loadRecording(PointList &list, const QString &input)
{
    try {
        if (input == QLatin1String("-")) {
            list.loadStream(STDIN_FILENO);
            return std::nullopt;
        }
        // A pipe given by name (as a shell's <(...) gives one) is read as
        // standard input is; anything else as the window loads a file.
        const QByteArray path = bytesOfText(input);
        struct stat st;
        const bool found = ::stat(path.constData(), &st) == 0;
        if (found && S_ISFIFO(st.st_mode)) {
            const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                throw FileError(QStringLiteral("Cannot open file %1").arg(input), errno);
            // Closes the pipe even when loadStream() throws.
            const auto closing = qScopeGuard([fd] { ::close(fd); });
            list.loadStream(fd);
            return std::nullopt;
        }
        // A device or a socket may never end: the window reads none.
        if (found && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
            return UsageError{QStringLiteral("Cannot open file %1: not a regular file").arg(input)};
        // Directories and names that stat() could not find come here too, so that loadFile()
        // reports them. The bytes open the file; the text is for messages.
        list.loadFile(path, input);
    } catch (const FileError &e) {
        return UsageError{described(e)};
    } catch (const Failure &e) {
        return UsageError{e.message()};
    } catch (const std::bad_alloc &) {
        return UsageError{QStringLiteral("Out of memory loading %1").arg(input)};
    }
    return std::nullopt;
}

// The output file: writes go to a FileSaver, whose failure the device
// reports as its error string.
class OutputFile::Saved : public QIODevice
{
public:
    // A FileError from making the saver leaves this constructor, and OutputFile turns it into an
    // OutputError.
    explicit Saved(const QString &path) : m_saver(bytesOfText(path), path)
    {
        open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    }
    void commit() { m_saver.commit(); }
    bool failed() const { return m_failed; }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 size) override
    {
        // An encoder sees only a QIODevice, so the exception becomes the -1 of a failed write,
        // with its text kept for describe().
        try {
            m_saver.write(data, size);
        } catch (const FileError &e) {
            setErrorString(described(e));
            m_failed = true;
            return -1;
        }
        return size;
    }

private:
    FileSaver m_saver;
    bool m_failed = false;
};

OutputFile::OutputFile(const QString &output) : m_name(output)
{
    // For standard output m_saved stays null, which is how commit() and describe() tell the two
    // cases apart.
    if (output == QLatin1String("-")) {
        if (!m_stdout.open(stdout, QIODevice::WriteOnly | QIODevice::Unbuffered))
            throw OutputError(QStringLiteral("cannot write to standard output"), true);
        m_device = &m_stdout;
        return;
    }
    try {
        m_saved = std::make_unique<Saved>(output);
    } catch (const FileError &e) {
        throw OutputError(described(e), true);
    }
    m_device = m_saved.get();
}

// Defined here because unique_ptr needs the complete type of Saved to destroy it.
OutputFile::~OutputFile() = default;

void OutputFile::commit()
{
    if (!m_saved)
        return;
    try {
        m_saved->commit();
    } catch (const FileError &e) {
        throw OutputError(described(e));
    }
}

QString OutputFile::describe(const OutputError &e) const
{
    if (e.whole())
        return e.message();
    // The device's error string is used only after a failed write; otherwise the error's own
    // message is the best there is.
    const QString why = m_saved && m_saved->failed() ? m_saved->errorString() : e.message();
    return QStringLiteral("%1: %2").arg(m_name, why);
}

int render(const Plan &plan, const PointList &list, QIODevice &out, Console &console, Plan *chosen)
{
    if (plan.maxSize)
        return encodeWithin(plan, list, out, console, chosen);
    const int problems = encode(plan, list, out, console);
    // Set after encode() returns, so an exception leaves `chosen` untouched.
    if (chosen)
        *chosen = plan;
    return problems;
}
