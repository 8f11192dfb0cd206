// MP4 (H.264) and WebM (VP9) through the ffmpeg program: raw frames go
// down a pipe at a constant rate, a held frame repeated; ffmpeg writes an
// unnamed file of ours, copied out only once it has succeeded, and dies
// with this process.
#include "Formats.h"
#include "FrameSink.h"
#include "Pixels.h"
#include "Spool.h"

#include <QFile>
#include <QStandardPaths>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <csignal>
#include <vector>

#include <fcntl.h>
#include <sys/uio.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

std::atomic<pid_t> g_encoder{-1};

// A page of memory's alignment, for frames handed over by reference.
struct FreeAligned
{
    void operator()(QRgb *p) const { std::free(p); }
};
using Pixels = std::unique_ptr<QRgb[], FreeAligned>;

Pixels alignedPixels(std::size_t count, QRgb fill)
{
    const std::size_t bytes = (count * sizeof(QRgb) + 4095) & ~std::size_t(4095);
    auto *p = static_cast<QRgb *>(std::aligned_alloc(4096, bytes));
    if (!p)
        throw std::bad_alloc();
    std::fill_n(p, count, fill);
    return Pixels(p);
}

// The frames on their way to the encoder. Large frames go down the pipe
// by reference (vmsplice), not copied: a buffer is drawn into again only
// once the pipe has taken more than it holds since that buffer's last
// byte, so the encoder has read all of it; meanwhile the next buffer
// takes the frame, brought up to date from the one before. Small frames
// are written as they are.
class FrameRing
{
public:
    FrameRing(QSize size, QRgb fill, int pipe) : m_size(size), m_pipe(pipe)
    {
        const std::size_t count = std::size_t(size.width()) * std::size_t(size.height());
        m_bytes = count * sizeof(QRgb);
        // No more in the pipe than a frame, so that two buffers take turns.
        if (m_bytes >= SplicedFrom) {
            int pipeBytes = 1 << 20;
            while (std::size_t(pipeBytes) > m_bytes)
                pipeBytes /= 2;
            m_inPipe = std::size_t(std::max(::fcntl(pipe, F_SETPIPE_SZ, pipeBytes), 0));
            m_spliced = m_inPipe > 0 && m_inPipe <= m_bytes;
        } else {
            ::fcntl(pipe, F_SETPIPE_SZ, 1 << 20); // fewer wake-ups on either side
        }
        for (int k = 0; k < (m_spliced ? 2 : 1); ++k)
            m_buffers.push_back({alignedPixels(count, fill), QRect(), 0, false});
    }

    // The pixels to draw `changed` into (output pixels, rows of width()).
    QRgb *drawInto(const QRect &changed)
    {
        if (m_spliced && m_buffers[m_current].sent && m_pushed - m_buffers[m_current].endedAt < m_inPipe) {
            // Still being read: the other buffer takes this frame.
            Buffer &from = m_buffers[m_current];
            m_current = 1 - m_current;
            Buffer &to = m_buffers[m_current];
            copyArea(from.pixels.get(), to.pixels.get(), to.stale);
            to.stale = QRect();
            to.sent = false;
        }
        for (std::size_t k = 0; k < m_buffers.size(); ++k)
            if (k != m_current)
                m_buffers[k].stale |= changed;
        return m_buffers[m_current].pixels.get();
    }

    int width() const { return m_size.width(); }

    // The current frame down the pipe; false once the encoder has gone.
    bool send()
    {
        Buffer &b = m_buffers[m_current];
        const char *data = reinterpret_cast<const char *>(b.pixels.get());
        std::size_t left = m_bytes;
        while (left > 0) {
            iovec piece{const_cast<char *>(data), left};
            const ssize_t n = m_spliced ? ::vmsplice(m_pipe, &piece, 1, 0) : ::write(m_pipe, data, left);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            data += n;
            left -= std::size_t(n);
            m_pushed += std::size_t(n);
        }
        b.endedAt = m_pushed;
        b.sent = true;
        return true;
    }

private:
    static constexpr std::size_t SplicedFrom = 1 << 16;

    struct Buffer
    {
        Pixels pixels;
        QRect stale; // what changed since it was last drawn into
        std::size_t endedAt = 0;
        bool sent = false;
    };

    void copyArea(const QRgb *from, QRgb *to, const QRect &area) const
    {
        for (int y = area.top(); y <= area.bottom() && !area.isEmpty(); ++y)
            std::copy_n(from + std::ptrdiff_t(y) * width() + area.left(), area.width(),
                        to + std::ptrdiff_t(y) * width() + area.left());
    }

    QSize m_size;
    int m_pipe;
    std::size_t m_bytes = 0, m_inPipe = 0, m_pushed = 0;
    bool m_spliced = false;
    std::vector<Buffer> m_buffers;
    std::size_t m_current = 0;
};

class VideoWriter : public FrameSink
{
public:
    VideoWriter(QIODevice &out, const OutputOptions &options, const Format &format, const QByteArray &folder)
        : m_out(out), m_options(options), m_size(options.size)
    {
        const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
        if (ffmpeg.isEmpty())
            throw OutputError(QStringLiteral("writing .%1 needs the ffmpeg program (Debian package ffmpeg)")
                                  .arg(QLatin1String(format.name)),
                              true);

        // Beside the output where it can be, so that a long video does not
        // fill a small temporary folder.
        m_encoded = scratchFile(folder);
        m_messages = scratchFile();

        // The exact rate: whole frames a second would not add up.
        const QString rate = QStringLiteral("1000/%1").arg(options.frameMs);
        QStringList args{QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                         QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("rawvideo"),
                         QStringLiteral("-pix_fmt"), QStringLiteral("bgra"), QStringLiteral("-s"),
                         QStringLiteral("%1x%2").arg(m_size.width()).arg(m_size.height()), QStringLiteral("-framerate"),
                         rate, QStringLiteral("-i"), QStringLiteral("pipe:0"),
                         // BT.709 at TV range, converted so and tagged so.
                         QStringLiteral("-vf"), QStringLiteral("scale=out_color_matrix=bt709:out_range=tv,format=yuv420p"),
                         QStringLiteral("-colorspace"), QStringLiteral("bt709"), QStringLiteral("-color_primaries"),
                         QStringLiteral("bt709"), QStringLiteral("-color_trc"), QStringLiteral("bt709"),
                         QStringLiteral("-color_range"), QStringLiteral("tv"),
                         // Same frames, same bytes: no time or random id in the file.
                         QStringLiteral("-fflags"), QStringLiteral("+bitexact"), QStringLiteral("-flags:v"),
                         QStringLiteral("+bitexact")};
        // Constant quality alone: no bit-rate cap, whose buffer x264 keeps
        // differently on each run with several threads. A budget raises
        // the CRF instead.
        const QString crf = QString::number(options.quality);
        switch (format.codec) {
        case Codec::H264:
            args << QStringList{QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-tune"),
                                QStringLiteral("animation"), QStringLiteral("-crf"), crf,
                                QStringLiteral("-movflags"), QStringLiteral("+faststart"), QStringLiteral("-f"),
                                QStringLiteral("mp4")};
            break;
        case Codec::Vp9:
            args << QStringList{QStringLiteral("-c:v"), QStringLiteral("libvpx-vp9"), QStringLiteral("-crf"), crf,
                                QStringLiteral("-b:v"), QStringLiteral("0"), QStringLiteral("-row-mt"),
                                QStringLiteral("1"), QStringLiteral("-f"), QStringLiteral("webm")};
            break;
        case Codec::None: // not a video format
            break;
        }
        // The encoder's own descriptor 3, which it can seek and read back.
        args << QStringLiteral("/dev/fd/3");
        start(ffmpeg, args);
    }

    ~VideoWriter() override
    {
        if (m_pipe >= 0)
            ::close(m_pipe);
        if (m_pid > 0) {
            int status = 0;
            while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
            }
            g_encoder = -1;
        }
        for (int fd : {m_encoded, m_messages})
            if (fd >= 0)
                ::close(fd);
    }

    void frame(const QImage &image, const QRect &changed, const QImage &, std::int64_t durationMs) override
    {
        ScaledArea rows(image, changed, m_options.scale);
        const QRect at = rows.scaledRect();
        const bool mapped = m_options.paper != m_options.background;
        QRgb *pixels = m_ring->drawInto(at);
        for (int y = 0; y < at.height(); ++y) {
            const QRgb *row = rows.row(y);
            QRgb *to = pixels + std::ptrdiff_t(at.top() + y) * m_size.width() + at.left();
            if (mapped)
                std::transform(row, row + at.width(), to, [this](QRgb p) { return m_options.written(p); });
            else
                std::copy_n(row, at.width(), to);
        }
        m_shownMs += durationMs;
        const std::int64_t due = std::llround(double(m_shownMs) / m_options.frameMs);
        for (; m_frames < due && m_pipe >= 0; ++m_frames)
            send();
    }

    void finish() override
    {
        if (m_frames == 0 && m_pipe >= 0)
            send(); // one frame at least
        ::close(std::exchange(m_pipe, -1));
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
        g_encoder = -1;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            throw OutputError(QStringLiteral("ffmpeg: %1").arg(lastMessage()), true);
        struct stat written;
        if (::fstat(m_encoded, &written) != 0 || written.st_size == 0)
            throw OutputError(QStringLiteral("ffmpeg ended without writing a video"), true);
        QFile encoded;
        if (!encoded.open(m_encoded, QIODevice::ReadOnly) || !encoded.seek(0))
            writeFailed("cannot read the encoded video");
        copyRest(encoded, m_out);
    }

private:
    void start(const QString &program, const QStringList &args)
    {
        std::vector<QByteArray> bytes{QFile::encodeName(program)};
        for (const QString &a : args)
            bytes.push_back(QFile::encodeName(a));
        std::vector<char *> argv;
        for (QByteArray &b : bytes)
            argv.push_back(b.data());
        argv.push_back(nullptr);
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            throw OutputError(QStringLiteral("cannot start ffmpeg"), true);
        const pid_t parent = ::getpid();
        m_pid = ::fork();
        if (m_pid == 0)
            becomeEncoder(parent, ends[0], argv.data());
        ::close(ends[0]);
        m_pipe = ends[1];
        if (m_pid < 0) {
            ::close(std::exchange(m_pipe, -1));
            throw OutputError(QStringLiteral("cannot start ffmpeg"), true);
        }
        g_encoder = m_pid;
        m_ring = std::make_unique<FrameRing>(m_size, m_options.background | 0xFF000000, m_pipe);
    }

    // In the child: only calls that are safe after fork().
    [[noreturn]] void becomeEncoder(pid_t parent, int input, char **argv)
    {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL); // it ends with us, however we end
        if (::getppid() != parent)
            ::_exit(127);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        const int null = ::open("/dev/null", O_WRONLY);
        if (::dup2(input, 0) < 0 || null < 0 || ::dup2(null, 1) < 0 || ::dup2(m_messages, 2) < 0
            || (m_encoded == 3 ? ::fcntl(3, F_SETFD, 0) : ::dup2(m_encoded, 3)) < 0)
            ::_exit(127);
        ::execve(argv[0], argv, environ);
        ::_exit(127);
    }

    // One frame down the pipe; if ffmpeg has gone, what it said is read
    // at the end.
    void send()
    {
        if (!m_ring->send())
            ::close(std::exchange(m_pipe, -1));
    }

    QString lastMessage()
    {
        QFile messages;
        if (!messages.open(m_messages, QIODevice::ReadOnly) || !messages.seek(0))
            return QStringLiteral("failed");
        const QList<QByteArray> lines = messages.readAll().trimmed().split('\n');
        const QString last = QString::fromUtf8(lines.last()).trimmed();
        return last.isEmpty() ? QStringLiteral("failed") : last;
    }

    QIODevice &m_out;
    OutputOptions m_options;
    QSize m_size;
    std::unique_ptr<FrameRing> m_ring;
    int m_encoded = -1, m_messages = -1; // unnamed files
    pid_t m_pid = -1;
    int m_pipe = -1;
    std::int64_t m_shownMs = 0, m_frames = 0;
};

} // namespace

void stopEncoderNow()
{
    const pid_t encoder = g_encoder;
    if (encoder > 0)
        ::kill(encoder, SIGKILL);
}

std::unique_ptr<FrameSink> videoWriter(QIODevice &out, const OutputOptions &options, const Format &format,
                                       const QByteArray &folder)
{
    return std::make_unique<VideoWriter>(out, options, format, folder);
}
