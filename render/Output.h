#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <stdexcept>

// The renderer's one failure: an output that cannot be made or written,
// or an encoder that is missing or fails. The message is said as it
// stands when `whole`, else after the output's name; a device that
// failed says why in its errorString(), which is said instead.
class OutputError : public std::runtime_error
{
public:
    explicit OutputError(const QString &message, bool whole = false)
        : std::runtime_error(message.toStdString()), m_message(message), m_whole(whole)
    {
    }

    const QString &message() const { return m_message; }
    bool whole() const { return m_whole; }

private:
    QString m_message;
    bool m_whole;
};

[[noreturn]] inline void writeFailed(const char *what)
{
    throw OutputError(QString::fromUtf8(what));
}

// What is left of `from`, written to `to`.
inline void copyRest(QIODevice &from, QIODevice &to)
{
    QByteArray piece;
    while (!(piece = from.read(1 << 20)).isEmpty())
        if (to.write(piece) != piece.size())
            writeFailed("write error");
}
