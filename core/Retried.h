#pragma once

#include <cerrno>

// A system call made again for as long as a signal cuts it short (EINTR):
// `call` returns a negative value and sets errno on failure.
template <typename Call>
auto retried(Call call)
{
    decltype(call()) result;
    do
        result = call();
    while (result < 0 && errno == EINTR);
    return result;
}
