#pragma once

#include "Failure.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>

#include <cstdio>
#include <functional>

// Bytes as a terminal can show them without being steered by them and
// without hiding any: control characters (C0, DEL, C1), characters that
// show nothing (format characters such as a byte-order mark or a
// zero-width space, line and paragraph separators) and bytes that are not
// UTF-8 become \xNN, everything else stays.
QByteArray printable(QByteArrayView bytes);

// A command line's bytes as text that keeps every one of them: UTF-8 as
// the characters it spells, any other byte as a lone surrogate (U+DC80
// to U+DCFF, as Python's surrogateescape has it); and the text back to
// the same bytes. File names pass through these.
QString textOfBytes(QByteArrayView bytes);
QByteArray bytesOfText(const QString &text);

// What is said of a text that is no number: the window's message, with
// the text printable.
QString badNumberMessage(const ConvertError &error);

// What is said of line `line` (from 1) that is no number; a first line
// that the window's empty memo left, or that starts with a byte-order
// mark, says so.
QString badLineMessage(std::int32_t line, const ConvertError &error);

// Standard error for a render: messages, each a line of its own with the
// program's name, and a progress bar while it works on a terminal, as wide
// as the terminal, cleared before a message, before a line of standard
// output and at the end. The bar covers the whole run, which Parts divide.
class Console
{
public:
    Console();
    ~Console() { clearBar(); }

    void say(const QString &message);
    // A line to standard output (which may be the same terminal).
    void print(const QByteArray &line);
    // How far the work at hand is, from 0 to 1.
    void progress(double done);
    void clearBar();
    // Erases the bar if one is shown; async-signal-safe.
    static void eraseNow();

    // The work at hand cut into parts of known weights, each in turn the
    // work at hand: the bar and its time left go over all of them.
    class Parts
    {
    public:
        explicit Parts(Console &console);
        ~Parts();
        Parts(const Parts &) = delete;
        Parts &operator=(const Parts &) = delete;
        // The next part, of `weight`, with about `rest` more to come.
        void next(double weight, double rest = 0);

    private:
        Console &m_console;
        double m_from, m_to; // the share of the run these parts take
        double m_done = 0, m_weight = 0;
    };

    // Told every progress() as well, with the share of the whole run
    // done; a window's bar, or a render's stop (it may throw OutputError).
    std::function<void(double)> onProgress;
    // Says nothing and shows no bar: for work in the background, whose
    // caller tells what matters in its own way.
    bool quiet = false;

private:
    bool m_terminal;
    bool m_shown = false;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    double m_from = 0, m_to = 1; // the share of the run the work at hand takes
    double m_reached = 0;        // the most of the run shown done
};
