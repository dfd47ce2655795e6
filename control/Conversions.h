#ifndef QUORVEL_CONTROL_CONVERSIONS_H
#define QUORVEL_CONTROL_CONVERSIONS_H

// Conversions of the host's Automation arguments into the component's types.

#include <windows.h>
#include <oleauto.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <string>

namespace NmQuorvelConversions
{

// Any non-zero VARIANT_BOOL is true.
inline bool BoolFromVariantBool(VARIANT_BOOL bValue)
{
    return bValue != VARIANT_FALSE;
}

inline VARIANT_BOOL VariantBoolFromBool(bool bValue)
{
    return bValue ? VARIANT_TRUE : VARIANT_FALSE;
}

// A BSTR as a narrow string in the system's ANSI code page; a null BSTR is
// empty. Raises std::bad_alloc when memory runs out.
inline std::string NarrowFromBstr(BSTR bstrValue)
{
    const int nWide = bstrValue ? static_cast<int>(SysStringLen(bstrValue)) : 0;
    if (nWide == 0)
        return std::string();
    const int nBytes = WideCharToMultiByte(CP_ACP, 0, bstrValue, nWide, nullptr, 0, nullptr, nullptr);
    if (nBytes <= 0)
        return std::string();
    std::string sResult(static_cast<size_t>(nBytes), '\0');
    WideCharToMultiByte(CP_ACP, 0, bstrValue, nWide, &sResult[0], nBytes, nullptr, nullptr);
    // A BSTR may hold embedded nulls; the component takes zero-terminated
    // strings, so the text ends at the first one.
    sResult.resize(std::char_traits<char>::length(sResult.c_str()));
    return sResult;
}

// Milliseconds as the host passes them, truncated toward zero. A value that
// is not a number gives 0 (which every time operation rejects); values
// beyond the 64-bit range are held at its ends.
inline int64_t MillisecondsFromDouble(double dMilliseconds)
{
    if (std::isnan(dMilliseconds))
        return 0;
    // 2^63 as a double; every double below it converts exactly.
    const double dLimit = 9223372036854775808.0;
    if (dMilliseconds >= dLimit)
        return std::numeric_limits<int64_t>::max();
    if (dMilliseconds < -dLimit)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(dMilliseconds);
}

// The low 32 bits of the host's 64-bit render parameter.
inline int32_t RenderParamFromInt64(LONGLONG llRenderParam)
{
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(llRenderParam)));
}

// 16-bit arguments widened with their sign.
inline int IntFromShort(short nValue)
{
    return nValue;
}

// The port a host passes as the only 16-bit integer it has (VBScript's
// Integer, C's short): a negative value is the unsigned port it encodes
// (-25536 is 40000). 0 stays 0, which no connection accepts.
inline int PortFromShort(short nPort)
{
    return static_cast<int>(static_cast<unsigned short>(nPort));
}

// The playback direction: non-zero is forward.
inline bool ForwardFromDirection(short nPlaybackDirection)
{
    return nPlaybackDirection != 0;
}

}  // namespace NmQuorvelConversions

#endif
