/*
 * Turns bytes into text and back, makes text fit to print on a terminal, words the messages on bad
 * lines and draws the progress bar on standard error. textOfBytes() and printable() share one
 * strict UTF-8 decoder, so they agree on which bytes are characters. For the bar, Parts set the
 * share of the run that the current work takes, progress() maps its fraction into that share and
 * draws, and say() and print() clear the bar before they write. That a bar is up is recorded both
 * in the object and in a global flag, because eraseNow() has no object to ask.
 */
#include "Console.h"

#include <QChar>

#include <algorithm>
#include <atomic>
#include <cmath>

#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// The length of the UTF-8 sequence at `i` if it is whole, shortest and
// no surrogate, with its code point; else 0.
int sequenceAt(QByteArrayView bytes, qsizetype i, std::uint32_t &code)
{
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
        code = c;
        return 1;
    }
    // The lead byte gives the length. 80 to BF only continue a sequence, C0 and C1 could only
    // start overlong forms, and F5 upward would pass U+10FFFF, so these give 0.
    const int length = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 && c < 0xF0 ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
    if (length == 0 || i + length > bytes.size())
        return 0;
    // The shift leaves the lead byte's own bits: masks 1F, 0F and 07 for lengths 2, 3 and 4. E2 82
    // AC gives 2, then 0x82, then 0x20AC.
    code = std::uint32_t(c) & (0x7Fu >> length);
    for (int k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(bytes[i + k]);
        if ((next & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (next & 0x3F);
    }
    // Refuses overlong forms, surrogates and values past the end of Unicode. Two bytes need no
    // test, since a lead of C2 or more already gives at least 0x80.
    if ((length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF)))
        || (length == 4 && (code < 0x10000 || code > 0x10FFFF)))
        return 0;
    return length;
}

// A character a terminal shows as nothing, or that moves the line.
bool showsNothing(std::uint32_t code)
{
    const QChar::Category c = QChar::category(char32_t(code));
    return c == QChar::Other_Format || c == QChar::Separator_Line || c == QChar::Separator_Paragraph;
}

// Atomic because eraseNow() may read and reset it from a signal handler.
std::atomic<bool> g_barShown{false};

} // namespace

QString textOfBytes(QByteArrayView bytes)
{
    QString text;
    text.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size();) {
        std::uint32_t code = 0;
        const int length = sequenceAt(bytes, i, code);
        if (length == 0) {
            // A byte below 0x80 always decodes, so only 80 to FF come here and land on U+DC80 to
            // U+DCFF. The decoder refuses surrogates, so real characters cannot be mistaken for
            // these marks.
            text += QChar(char16_t(0xDC00 | static_cast<unsigned char>(bytes[i])));
            ++i;
            continue;
        }
        const char32_t c = code;
        text += QString::fromUcs4(&c, 1);
        i += length;
    }
    return text;
}

QByteArray bytesOfText(const QString &text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // Pairs must be tested first: U+1F480 is D83D DC80, and its second half alone would be
        // taken for the raw byte 80.
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            bytes += text.mid(i, 2).toUtf8();
            ++i;
        } else if (c.unicode() >= 0xDC80 && c.unicode() <= 0xDCFF) {
            bytes += char(c.unicode() & 0xFF);
        } else {
            bytes += QString(c).toUtf8();
        }
    }
    return bytes;
}

QByteArray printable(QByteArrayView bytes)
{
    QByteArray out;
    out.reserve(bytes.size());
    auto escape = [&out](qsizetype from, qsizetype n, QByteArrayView b) {
        // Padded to two digits, so that byte 7 becomes \x07.
        for (qsizetype k = from; k < from + n; ++k)
            out += QByteArray("\\x") + QByteArray::number(static_cast<unsigned char>(b[k]), 16).rightJustified(2, '0');
    };
    for (qsizetype i = 0; i < bytes.size();) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x20 || c == 0x7F) {
            escape(i, 1, bytes);
            ++i;
            continue;
        }
        // One UTF-8 sequence, whole and shortest, and not a C1 control
        // nor a character that shows nothing.
        std::uint32_t code = 0;
        const int length = sequenceAt(bytes, i, code);
        const bool valid = length > 0 && !(code >= 0x80 && code <= 0x9F) && !showsNothing(code);
        // A whole character that must not be shown is escaped in one go: U+200B becomes
        // \xe2\x80\x8b. Where no whole sequence starts, only one byte is escaped, and decoding
        // starts afresh at the next.
        if (length > 1 && !valid) {
            escape(i, length, bytes);
            i += length;
            continue;
        }
        if (!valid) {
            escape(i, 1, bytes); // and what follows on its own
            ++i;
            continue;
        }
        out.append(bytes.sliced(i, length).data(), length);
        i += length;
    }
    return out;
}

QString badNumberMessage(const ConvertError &error)
{
    return ConvertError::messageFor(QString::fromUtf8(printable(error.text())));
}

QString badLineMessage(std::int32_t line, const ConvertError &error)
{
    if (line == 1 && error.text().startsWith("\xEF\xBB\xBF"))
        return QStringLiteral("line 1: %1: the file starts with a UTF-8 byte-order mark (\\xef\\xbb\\xbf), which "
                              "no number takes, as in the window: save it without one")
            .arg(badNumberMessage(error));
    if (line == 1 && error.text() == "Memo1")
        return QStringLiteral("line 1: not a number, as in a file saved before any recording began: %1")
            .arg(badNumberMessage(error));
    // The number goes in first and the quoted text last, so a "%1" within that text is not taken
    // for a place to fill.
    return QStringLiteral("line %1: %2").arg(line).arg(badNumberMessage(error));
}

// Standard error is asked, not standard output, since the bar is drawn there; it still shows when
// the output is redirected.
Console::Console() : m_terminal(::isatty(STDERR_FILENO) == 1)
{
    m_clock.start();
}

void Console::clearBar()
{
    if (!m_shown)
        return;
    // Erased before the flags are cleared: a signal in between then erases twice, which does no
    // harm, while the other order could leave the bar standing.
    std::fputs("\r\x1b[K", stderr);
    std::fflush(stderr);
    m_shown = false;
    g_barShown = false;
}

void Console::eraseNow()
{
    // The exchange reads and clears the flag in one step. write() is used because stdio must not
    // be called from a signal handler.
    if (g_barShown.exchange(false)) {
        const ssize_t ignored = ::write(STDERR_FILENO, "\r\x1b[K", 4);
        (void)ignored;
    }
}

void Console::print(const QByteArray &line)
{
    clearBar();
    std::fwrite(line.constData(), 1, std::size_t(line.size()), stdout);
    std::fflush(stdout);
}

// Takes the console's present share as the range to divide, so Parts can be nested; the destructor
// gives the share back, so inner ones must end before outer ones.
Console::Parts::Parts(Console &console) : m_console(console), m_from(console.m_from), m_to(console.m_to) {}

Console::Parts::~Parts()
{
    m_console.m_from = m_from;
    m_console.m_to = m_to;
}

void Console::Parts::next(double weight, double rest)
{
    // The part before counts as done once the next begins. For weights 1 and 3, next(1, 3) takes 0
    // to 0.25 of the range and next(3) takes 0.25 to 1. The tiny minimum avoids dividing by zero
    // when all weights are 0.
    m_done += m_weight;
    m_weight = weight;
    const double total = std::max(m_done + weight + rest, 1e-9);
    m_console.m_from = m_from + (m_to - m_from) * m_done / total;
    m_console.m_to = m_from + (m_to - m_from) * (m_done + weight) / total;
}

void Console::say(const QString &message)
{
    if (quiet)
        return;
    clearBar();
    // The original bytes are restored before escaping, so a stray byte in a file name shows as
    // \xff. A newline within the message is escaped too, which keeps it to one line.
    const QByteArray line = "risuem-render: " + printable(bytesOfText(message)) + "\n";
    std::fwrite(line.constData(), 1, std::size_t(line.size()), stderr);
    std::fflush(stderr);
}

void Console::progress(double done)
{
    // Of the whole run; a part that turns out longer than foreseen holds
    // the bar where it was.
    m_reached = std::max(m_reached, m_from + (m_to - m_from) * std::clamp(done, 0.0, 1.0));
    done = std::min(m_reached, 1.0);
    // Called ahead of the tests below, so it is told even when quiet or off a terminal. If it
    // throws, nothing has been drawn for this call.
    if (onProgress)
        onProgress(done);
    // No bar in the first second, then at most one drawing each 100 ms.
    if (quiet || !m_terminal || m_clock.elapsed() < 1000 || m_clock.elapsed() - m_last < 100)
        return;
    m_last = m_clock.elapsed();
    winsize size{};
    const int columns = ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
    QByteArray text = QByteArray::number(int(done * 100)).rightJustified(3, ' ') + '%';
    if (done > 0.001) {
        // Assumes the pace so far holds: 30 s at 0.25 done leaves 30 * 0.75 / 0.25 = 90 s, shown
        // as 1:30. The test above also keeps `done` from being zero here.
        const auto left = std::int64_t(double(m_clock.elapsed()) / 1000 * (1 - done) / done);
        text += ' ' + QByteArray::number(left / 60) + ':' + QByteArray::number(left % 60).rightJustified(2, '0') + " left";
    }
    // Never the last column: some terminals wrap there.
    const int room = columns - 1 - int(text.size()) - 3;
    QByteArray line;
    // The 3 taken off are the brackets and a space. With 80 columns and the 14 characters of " 25%
    // 1:30 left", room is 62, of which 15 are filled, and the line is 79 long.
    if (room >= 5) {
        const int filled = int(done * room);
        line = '[' + QByteArray(filled, '#') + QByteArray(room - filled, ' ') + "] " + text;
    } else {
        line = text.left(std::max(0, columns - 1));
    }
    std::fputs("\r", stderr);
    std::fwrite(line.constData(), 1, std::size_t(line.size()), stderr);
    // Removes the tail of a longer line drawn before.
    std::fputs("\x1b[K", stderr);
    std::fflush(stderr);
    m_shown = true;
    g_barShown = true;
}
