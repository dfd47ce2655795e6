#pragma once
// An instant in UTC: the count of 100-ns intervals since 1601-01-01T00:00:00Z,
// unsigned (the FILETIME layout: two 32-bit halves, low half first). A plain
// value. The host and the server protocol count milliseconds since 1970 instead;
// the millisecond constructor and GetMillisecondsSince1970 convert.

#include <cstdint>
#include <ctime>
#include <string>

#include "foundation/TimeSpan.h"

class CmDateTime
{
public:
    // 100-ns units per millisecond.
    static constexpr uint64_t TICKS_PER_MILLISECOND = 10000;
    // Milliseconds from 1601-01-01 to 1970-01-01.
    static constexpr int64_t MILLISECONDS_1601_TO_1970 = 11644473600000LL;
    // The range the millisecond constructor clamps to: 1601-01-01T00:00:00Z
    // (value 0) and the largest whole number of milliseconds in 64 unsigned bits.
    static constexpr int64_t MIN_MILLISECONDS_SINCE_1970 = -11644473600000LL;
    static constexpr int64_t MAX_MILLISECONDS_SINCE_1970 = 1833029933770955LL;

    // 1970-01-01T00:00:00Z.
    static const CmDateTime NULL_TIME;

    // 1970-01-01T00:00:00Z.
    constexpr CmDateTime()
        : CmDateTime(static_cast<uint64_t>(MILLISECONDS_1601_TO_1970) * TICKS_PER_MILLISECOND, TicksTag())
    {
    }
    // Milliseconds since 1970-01-01T00:00:00Z, clamped to the accepted range.
    explicit CmDateTime(int64_t llMillisecondsSince1970);

    static constexpr CmDateTime FromTicks(uint64_t nTicks) { return CmDateTime(nTicks, TicksTag()); }
    constexpr uint64_t GetTicks() const { return (static_cast<uint64_t>(m_nHigh) << 32) | m_nLow; }

    // The current UTC time of the system clock, to the millisecond.
    void SetToNow();
    int64_t GetMillisecondsSince1970() const;
    // The millisecond field (0..999) of the instant in local time.
    int GetMillisecond() const;
    // The instant in local time in the C library's "%c" form; empty when the
    // platform cannot convert it.
    std::string ToString() const;
    // Milliseconds since 1970 as ISO 8601 UTC with milliseconds
    // ("2023-11-14T22:13:20.250Z"); no platform call, the same on every build
    // and thread-safe.
    static std::string FormatUtc(int64_t llMillisecondsSince1970);

    // Comparisons of the unsigned values: 0 is the earliest instant.
    bool operator==(const CmDateTime& other) const { return GetTicks() == other.GetTicks(); }
    bool operator!=(const CmDateTime& other) const { return GetTicks() != other.GetTicks(); }
    bool operator<(const CmDateTime& other) const { return GetTicks() < other.GetTicks(); }
    bool operator<=(const CmDateTime& other) const { return GetTicks() <= other.GetTicks(); }
    bool operator>(const CmDateTime& other) const { return GetTicks() > other.GetTicks(); }
    bool operator>=(const CmDateTime& other) const { return GetTicks() >= other.GetTicks(); }

    // Arithmetic wraps modulo 2^64; a difference is read as signed.
    CmTimeSpan operator-(const CmDateTime& other) const;
    CmDateTime operator+(const CmTimeSpan& span) const;
    CmDateTime operator-(const CmTimeSpan& span) const;
    CmDateTime& operator+=(const CmTimeSpan& span);
    CmDateTime& operator-=(const CmTimeSpan& span);

private:
    // Keeps the raw constructor apart from the millisecond one in overload
    // resolution.
    struct TicksTag
    {
    };
    constexpr CmDateTime(uint64_t nTicks, TicksTag)
        : m_nLow(static_cast<uint32_t>(nTicks)),
          m_nHigh(static_cast<uint32_t>(nTicks >> 32))
    {
    }
    void SetTicks(uint64_t nTicks);

    // The local calendar fields of the instant (tm_isdst -1 when the platform
    // does not tell) and its local millisecond; false when the platform cannot
    // convert it. Implemented per platform.
    bool ToLocalTime(std::tm& rFields, int& nMillisecond) const;
    // The current UTC time in 100-ns units, to the millisecond. Per platform.
    static uint64_t ReadSystemClock();

    uint32_t m_nLow;
    uint32_t m_nHigh;
};

inline constexpr CmDateTime CmDateTime::NULL_TIME{};
