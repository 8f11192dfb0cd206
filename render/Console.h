#pragma once

#include "Failure.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>

#include <cstdio>
#include <functional>

// Bytes as a terminal can show them without being steered by them:
// control characters (C0, DEL, C1) and bytes that are not UTF-8 become
// \xNN, everything else stays.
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

// Standard error for a render: messages, each a line of its own with the
// program's name, and a progress bar while it works on a terminal, as wide
// as the terminal, cleared before a message and at the end.
class Console
{
public:
    Console();
    ~Console() { clearBar(); }

    void say(const QString &message);
    void progress(double done);
    void clearBar();

    // Told every progress() as well, with the share done; a window's bar,
    // or a render's stop (it may throw OutputError).
    std::function<void(double)> onProgress;

private:
    bool m_terminal;
    bool m_shown = false;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
};
