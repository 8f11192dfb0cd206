#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>

#include <stdexcept>

// Every failure the program reports is one of these; the message is shown
// to the user as it stands, so it must be the exact text.
class Failure : public std::runtime_error
{
public:
    explicit Failure(const QString &message) : std::runtime_error(message.toStdString()), m_message(message) {}

    // As given, every character kept (what() has it as UTF-8).
    const QString &message() const { return m_message; }

private:
    QString m_message;
};

// A text that is not an integer. It keeps the text's bytes, and the
// playback stepper notes which line of the list they were.
class ConvertError : public Failure
{
public:
    explicit ConvertError(QByteArrayView text)
        : Failure(messageFor(QString::fromUtf8(text))), m_text(text.toByteArray())
    {
    }

    // The message for a text as it is to be shown.
    static QString messageFor(const QString &shown)
    {
        return QStringLiteral("'%1' is not a valid integer value").arg(shown);
    }

    const QByteArray &text() const { return m_text; }
    std::int32_t line() const { return m_line; } // -1 when not from the list
    void setLine(std::int32_t line) { m_line = line; }

private:
    QByteArray m_text;
    std::int32_t m_line = -1;
};

// A file that could not be read or written. The message is the window's
// text; `reason` is the system's errno behind it (0 when none), which
// the renderer names as well.
class FileError : public Failure
{
public:
    explicit FileError(const QString &message, int reason = 0) : Failure(message), m_reason(reason) {}

    int reason() const { return m_reason; }

private:
    int m_reason;
};
