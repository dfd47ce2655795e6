#pragma once
// A signed duration in 100-ns units, the unit CmDateTime counts in, so spans
// and instants combine without conversion. A plain value: two 32-bit halves,
// low half first.

#include <cstdint>

class CmTimeSpan
{
public:
    static const CmTimeSpan ZERO;

    constexpr CmTimeSpan()
        : m_nLow(0),
          m_nHigh(0)
    {
    }
    // ((days * 24 + hours) * 60 + minutes) * 60 + seconds in 32-bit arithmetic
    // (wrapping; callers stay within about 68 years), then in milliseconds plus
    // llMilliseconds. One second: CmTimeSpan(0, 0, 0, 0, 1000).
    CmTimeSpan(int nDays, int nHours, int nMinutes, int nSeconds, int64_t llMilliseconds);

    static constexpr CmTimeSpan FromTicks(int64_t llTicks) { return CmTimeSpan(static_cast<uint64_t>(llTicks)); }
    constexpr int64_t GetTicks() const { return static_cast<int64_t>((static_cast<uint64_t>(m_nHigh) << 32) | m_nLow); }

    // Truncating toward zero.
    int64_t GetTotalSeconds() const;
    int64_t GetTotalMilliseconds() const;

    bool operator==(const CmTimeSpan& other) const { return GetTicks() == other.GetTicks(); }
    bool operator!=(const CmTimeSpan& other) const { return GetTicks() != other.GetTicks(); }
    bool operator<(const CmTimeSpan& other) const { return GetTicks() < other.GetTicks(); }
    bool operator<=(const CmTimeSpan& other) const { return GetTicks() <= other.GetTicks(); }
    bool operator>(const CmTimeSpan& other) const { return GetTicks() > other.GetTicks(); }
    bool operator>=(const CmTimeSpan& other) const { return GetTicks() >= other.GetTicks(); }

    // Arithmetic wraps modulo 2^64.
    CmTimeSpan operator+(const CmTimeSpan& other) const;
    CmTimeSpan operator-(const CmTimeSpan& other) const;
    CmTimeSpan operator-() const;
    CmTimeSpan& operator+=(const CmTimeSpan& other);
    CmTimeSpan& operator-=(const CmTimeSpan& other);

private:
    explicit constexpr CmTimeSpan(uint64_t nValue)
        : m_nLow(static_cast<uint32_t>(nValue)),
          m_nHigh(static_cast<uint32_t>(nValue >> 32))
    {
    }
    constexpr uint64_t Raw() const { return (static_cast<uint64_t>(m_nHigh) << 32) | m_nLow; }

    uint32_t m_nLow;
    uint32_t m_nHigh;
};

inline constexpr CmTimeSpan CmTimeSpan::ZERO{};
