#pragma once

#include "Console.h"
#include "FileSaver.h"
#include "Options.h"
#include "Output.h"

#include <QFile>
#include <QIODevice>

#include <memory>
#include <optional>

inline constexpr int UsageOrIoError = 2, InputProblems = 1;

// Whether the output names the recording itself (through links too).
bool isTheRecording(const QString &input, const QString &output);

// Reads the recording from a file, or from standard input for "-".
std::optional<UsageError> loadRecording(PointList &list, const QString &input);

// The output's folder, where a large temporary file is best kept (empty
// for standard output).
QByteArray outputFolder(const Plan &plan);

// Prints the description --check gives; returns the exit code.
int check(const PointList &list, const Plan &plan, Console &console);

// Where the output goes: standard output, or a file by the window's save
// rules, which nothing reaches before commit().
class OutputFile
{
public:
    // Throws a whole OutputError when the file cannot be made.
    explicit OutputFile(const QString &output);
    ~OutputFile();

    QIODevice &device() { return *m_device; }
    // Throws OutputError.
    void commit();
    // What to say of a failure: the file's own reason where it has one.
    QString describe(const OutputError &e) const;

private:
    class Saved;
    QString m_name;
    QFile m_stdout;
    std::unique_ptr<Saved> m_saved;
    QIODevice *m_device = nullptr;
};

// Plays the plan's replay into `out`; returns how many lines were no
// number (each said once, when `sayBadLines`). Throws OutputError and
// std::bad_alloc.
int render(const Plan &plan, const PointList &list, QIODevice &out, Console &console, bool sayBadLines = true);

// The same within --max-size: tries frame lengths (animations) or bit
// rates (video) until the output fits, then writes it to `out`; where
// nothing fits, throws a whole OutputError that says the smallest size
// reached and what else would fit.
int renderWithin(const Plan &plan, const PointList &list, QIODevice &out, Console &console);

// The bytes each format would take (--check), one line each.
void sayEncodedSizes(const Plan &plan, const PointList &list, Console &console);
