#pragma once

#include "Console.h"
#include "FileSaver.h"
#include "Output.h"
#include "Plan.h"

#include <QFile>
#include <QIODevice>

#include <memory>
#include <optional>

inline constexpr int UsageOrIoError = 2, InputProblems = 1;

// Whether the output names the recording itself (through links too).
bool isTheRecording(const QString &input, const QString &output);

// Reads the recording from a file, or from standard input for "-".
std::optional<UsageError> loadRecording(PointList &list, const QString &input);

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

// The plan's output written to `out`: within its --max-size where it
// has one (Budget.h), else as it comes; `chosen` (if any) is told the plan
// written, its frame length and quality as the budget chose them. Returns
// how many lines were no number (each said once). Throws OutputError and
// std::bad_alloc.
int render(const Plan &plan, const PointList &list, QIODevice &out, Console &console, Plan *chosen = nullptr);
