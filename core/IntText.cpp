/*
 * Converts between 32-bit integers and their text. strToInt skips leading blanks, lets the prefix
 * choose decimal or hexadecimal, then demands a digit in every remaining byte; anything else,
 * trailing blanks included, throws a ConvertError built from the whole input.
 */
#include "IntText.h"

#include "Failure.h"

#include <charconv>

QByteArray intToStr(std::int32_t value)
{
    // The longest result, "-2147483648", takes 11 characters, so to_chars cannot run out of room.
    char digits[16];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    return QByteArray(digits, result.ptr - digits);
}

namespace {

[[noreturn]] void notAnInteger(QByteArrayView s)
{
    throw ConvertError(s);
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::int32_t strToInt(QByteArrayView s)
{
    qsizetype i = 0;
    const qsizetype n = s.size();
    while (i < n && s[i] == ' ')
        ++i;

    bool negative = false;
    bool hex = false;
    if (i < n && (s[i] == '-' || s[i] == '+')) {
        negative = s[i] == '-';
        ++i;
    } else if (i < n && (s[i] == '$' || s[i] == 'x' || s[i] == 'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < n && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }

    // Catches empty or blank text and a lone sign or prefix, such as "-" or "0x".
    if (i == n)
        notAnInteger(s);

    if (hex) {
        std::uint32_t value = 0;
        for (; i < n; ++i) {
            const int d = hexDigit(s[i]);
            // Above 0x0FFFFFFF another digit would push the top one out of 32 bits. Leading zeros
            // cost nothing.
            if (d < 0 || value > 0x0FFFFFFFu)
                notAnInteger(s);
            value = value * 16 + static_cast<std::uint32_t>(d);
        }
        // The bits are taken as they are: "$FFFFFFFF" gives -1.
        return static_cast<std::int32_t>(value);
    }

    // Accumulate the magnitude in 64 bits so the range test is exact.
    std::int64_t magnitude = 0;
    const std::int64_t limit = negative ? 2147483648LL : 2147483647LL;
    for (; i < n; ++i) {
        const char c = s[i];
        if (c < '0' || c > '9')
            notAnInteger(s);
        magnitude = magnitude * 10 + (c - '0');
        // Tested after each digit, so the magnitude stays below 21474836490 however long the input
        // is.
        if (magnitude > limit)
            notAnInteger(s);
    }
    return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}
