// Conversion never crashes, and on decimal text agrees with a plain
// reference parser.
#include "Failure.h"
#include "IntText.h"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

// Accepts leading spaces, one optional sign and then digits to the very end; anything else, or a
// value outside 32 bits, gives no result.
std::optional<std::int64_t> referenceDecimal(const std::string &s)
{
    std::size_t i = s.find_first_not_of(' ');
    if (i == std::string::npos)
        return std::nullopt;
    bool negative = false;
    if (s[i] == '+' || s[i] == '-') {
        negative = s[i] == '-';
        ++i;
    }
    if (i == s.size())
        return std::nullopt;
    std::int64_t v = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9')
            return std::nullopt;
        v = v * 10 + (s[i] - '0');
        // Stops long before 64 bits overflow, yet lets 2147483648 through, so that "-2147483648"
        // is accepted below while the same digits without the minus are refused.
        if (v > 3000000000LL)
            return std::nullopt;
    }
    v = negative ? -v : v;
    if (v < INT32_MIN || v > INT32_MAX)
        return std::nullopt;
    return v;
}

bool looksHex(const std::string &s)
{
    const std::size_t i = s.find_first_not_of(' ');
    return i != std::string::npos && (s[i] == '$' || s[i] == 'x' || s[i] == 'X' || s.compare(i, 2, "0x") == 0 || s.compare(i, 2, "0X") == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string s(reinterpret_cast<const char *>(data), size);
    std::optional<std::int32_t> got;
    try {
        got = strToInt(QByteArrayView(s.data(), static_cast<qsizetype>(s.size())));
    } catch (const ConvertError &) {
    }
    // Hex forms are outside the reference's grammar; for them the run only shows that strToInt()
    // ends in a value or a ConvertError.
    if (looksHex(s))
        return 0;
    const auto want = referenceDecimal(s);
    if (want.has_value() != got.has_value() || (want && *want != *got))
        std::abort();
    // Compared with the number, not the input, since " +7" has to print as "7".
    if (got && intToStr(*got) != QByteArray::number(*got))
        std::abort();
    return 0;
}
