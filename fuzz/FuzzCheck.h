// What every fuzz target shares: the check that ends the run with a message
// when a property does not hold, and the C-library number readers the
// protocol's texts are defined by.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

// A property that does not hold is a finding, like a crash: the input that
// shows it is kept in the target's corpus.
#define FUZZ_CHECK(condition)                                                                                          \
    do                                                                                                                 \
    {                                                                                                                  \
        if (!(condition))                                                                                              \
        {                                                                                                              \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);                         \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (0)

namespace NmFuzz
{

inline bool IsCSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// A decimal integer read like the C library's atoi: leading white space, an
// optional sign, then digits up to the first other character; no digits give
// 0. Reading stops at a NUL byte, as it does on a C string. False when the
// value has more digits than a 64-bit integer surely holds (where the C
// functions leave the result open).
inline bool ReadCInteger(std::string_view text, int64_t& llValue)
{
    size_t i = 0;
    while (i < text.size() && IsCSpace(text[i]))
        ++i;
    bool bNegative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
    {
        bNegative = text[i] == '-';
        ++i;
    }
    llValue = 0;
    int nDigits = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    {
        if (llValue == 0 && text[i] == '0')
            continue;
        if (++nDigits > 18)
            return false;
        llValue = llValue * 10 + (text[i] - '0');
    }
    if (bNegative)
        llValue = -llValue;
    return true;
}

inline std::string Lower(std::string_view text)
{
    std::string s(text);
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

}  // namespace NmFuzz
