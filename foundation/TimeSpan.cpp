/*
 * Builds spans from days down to milliseconds, converts them back and does their arithmetic on the
 * raw unsigned value, where wrapping is well defined.
 */
#include "foundation/TimeSpan.h"

namespace
{

// 100-ns units per millisecond.
const uint64_t TICKS_PER_MILLISECOND = 10000;

}  // namespace

CmTimeSpan::CmTimeSpan(int nDays, int nHours, int nMinutes, int nSeconds, int64_t llMilliseconds)
    : m_nLow(0),
      m_nHigh(0)
{
    // The whole seconds wrap in 32 bits, as the callers rely on nothing beyond
    // that range; unsigned arithmetic gives the wrap without overflow.
    const uint32_t nUnsignedSeconds =
        static_cast<uint32_t>(nSeconds) +
        60u * (static_cast<uint32_t>(nMinutes) +
               60u * (static_cast<uint32_t>(nHours) + 24u * static_cast<uint32_t>(nDays)));
    // The signed cast restores negative totals before widening: -1 second is 0xFFFFFFFF here and
    // becomes -1, not 4294967295.
    const int64_t llSeconds = static_cast<int32_t>(nUnsignedSeconds);
    const uint64_t nMilliseconds = static_cast<uint64_t>(llSeconds) * 1000u + static_cast<uint64_t>(llMilliseconds);
    *this = CmTimeSpan(nMilliseconds * TICKS_PER_MILLISECOND);
}

int64_t CmTimeSpan::GetTotalSeconds() const
{
    // Both divisions cut toward zero: -15,000,000 ticks give -1500 ms, then -1 second.
    return GetTicks() / static_cast<int64_t>(TICKS_PER_MILLISECOND) / 1000;
}

int64_t CmTimeSpan::GetTotalMilliseconds() const
{
    return GetTicks() / static_cast<int64_t>(TICKS_PER_MILLISECOND);
}

CmTimeSpan CmTimeSpan::operator+(const CmTimeSpan& other) const
{
    return CmTimeSpan(Raw() + other.Raw());
}

CmTimeSpan CmTimeSpan::operator-(const CmTimeSpan& other) const
{
    return CmTimeSpan(Raw() - other.Raw());
}

CmTimeSpan CmTimeSpan::operator-() const
{
    // One tick turns into all ones, which reads as -1; zero and the most negative span stay as
    // they are.
    return CmTimeSpan(0u - Raw());
}

CmTimeSpan& CmTimeSpan::operator+=(const CmTimeSpan& other)
{
    return *this = *this + other;
}

CmTimeSpan& CmTimeSpan::operator-=(const CmTimeSpan& other)
{
    return *this = *this - other;
}
