#pragma once

#include <QString>

#include <stdexcept>

// Every failure the program reports is one of these; the message is shown
// to the user as it stands, so it must be the exact text.
class Failure : public std::runtime_error
{
public:
    explicit Failure(const QString &message)
        : std::runtime_error(message.toStdString())
    {
    }

    QString message() const { return QString::fromUtf8(what()); }
};

class ConvertError : public Failure
{
public:
    using Failure::Failure;
};

class FileError : public Failure
{
public:
    using Failure::Failure;
};
