#pragma once

#include <QByteArray>
#include <QFile>
#include <QIODevice>

#include <cstddef>
#include <cstdint>
#include <vector>

// An unnamed file for the render's own use, beside `near` where it can be
// made there (a large one is best kept on its output's disk), else in a
// temporary folder; inherited by no program. Throws OutputError "cannot
// make a temporary file" with the reason. The second opens it in `file`
// for reading and writing.
int scratchFile(const QByteArray &near = {});
void scratchFile(QFile &file, const QByteArray &near = {});

// Bytes kept aside in a temporary file that has no name, so that nothing
// is left behind however the program ends; for what must be written after
// something known only at the end.
class Spool
{
public:
    Spool();
    ~Spool();
    Spool(const Spool &) = delete;
    Spool &operator=(const Spool &) = delete;

    void append(const void *data, std::size_t size);
    std::uint64_t size() const { return m_size; }
    // Everything from byte `from` on, written to `out`.
    void copyTo(QIODevice &out, std::uint64_t from);

private:
    void flush();
    void writeAll(const char *at, std::size_t left);

    int m_fd = -1;
    std::vector<char> m_buffer;
    std::uint64_t m_size = 0;
};
