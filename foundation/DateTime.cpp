/*
 * Converts between the 100-ns tick count, milliseconds since 1970 and calendar text. The tick
 * count is split over two 32-bit halves: SetTicks writes both, GetTicks joins them, and arithmetic
 * works on the joined value. FormatUtc does its own calendar arithmetic, while ToString and
 * GetMillisecond depend on the platform's ToLocalTime, which can fail.
 */
#include "foundation/DateTime.h"

#include <cstdio>

CmDateTime::CmDateTime(int64_t llMillisecondsSince1970)
    : m_nLow(0),
      m_nHigh(0)
{
    int64_t llClamped = llMillisecondsSince1970;
    if (llClamped < MIN_MILLISECONDS_SINCE_1970)
        llClamped = MIN_MILLISECONDS_SINCE_1970;
    if (llClamped > MAX_MILLISECONDS_SINCE_1970)
        llClamped = MAX_MILLISECONDS_SINCE_1970;
    // The clamping above makes this sum at least 0 and at most 1844674407370955, whose product
    // with 10000 still fits in 64 unsigned bits.
    SetTicks(static_cast<uint64_t>(llClamped + MILLISECONDS_1601_TO_1970) * TICKS_PER_MILLISECOND);
}

void CmDateTime::SetTicks(uint64_t nTicks)
{
    m_nLow = static_cast<uint32_t>(nTicks);
    m_nHigh = static_cast<uint32_t>(nTicks >> 32);
}

void CmDateTime::SetToNow()
{
    SetTicks(ReadSystemClock());
}

int64_t CmDateTime::GetMillisecondsSince1970() const
{
    return static_cast<int64_t>(GetTicks() / TICKS_PER_MILLISECOND) - MILLISECONDS_1601_TO_1970;
}

int CmDateTime::GetMillisecond() const
{
    std::tm fields{};
    int nMillisecond = 0;
    // Time-zone offsets are whole seconds, so the UTC field stands in when the
    // platform cannot convert.
    if (!ToLocalTime(fields, nMillisecond))
        return static_cast<int>(GetTicks() / TICKS_PER_MILLISECOND % 1000);
    return nMillisecond;
}

namespace
{

// Days since 1970-01-01 to the date of the proleptic Gregorian calendar.
void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d)
{
    // Shifts the origin to 0000-03-01, so that the leap day ends each computed year and a 400-year
    // era has 146097 days. Day 0 becomes 719468: era 4, yoe 369, doy 306, mp 10, which gives 1
    // January, and the final (m <= 2) turns 1969 into 1970.
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

}  // namespace

std::string CmDateTime::FormatUtc(int64_t llMs)
{
    int64_t llDays = llMs / 86400000LL;
    int64_t llRest = llMs % 86400000LL;
    // Division truncates towards zero, so instants before 1970 need a borrowed day: -1 ms becomes
    // day -1 with 86399999 ms left, 1969-12-31T23:59:59.999Z.
    if (llRest < 0)
    {
        llRest += 86400000LL;
        --llDays;
    }
    int64_t llYear;
    unsigned nMonth, nDay;
    CivilFromDays(llDays, llYear, nMonth, nDay);
    char aText[40];
    std::snprintf(aText, sizeof(aText), "%04lld-%02u-%02uT%02lld:%02lld:%02lld.%03lldZ", static_cast<long long>(llYear),
                  nMonth, nDay, static_cast<long long>(llRest / 3600000), static_cast<long long>(llRest / 60000 % 60),
                  static_cast<long long>(llRest / 1000 % 60), static_cast<long long>(llRest % 1000));
    return aText;
}

std::string CmDateTime::ToString() const
{
    std::tm fields{};
    int nMillisecond = 0;
    if (!ToLocalTime(fields, nMillisecond))
        return std::string();
    // Lets the library decide daylight saving and fill in the weekday.
    if (fields.tm_isdst < 0)
        std::mktime(&fields);
    char aBuffer[256];
    const std::size_t nLength = std::strftime(aBuffer, sizeof aBuffer, "%c", &fields);
    return std::string(aBuffer, nLength);
}

CmTimeSpan CmDateTime::operator-(const CmDateTime& other) const
{
    return CmTimeSpan::FromTicks(static_cast<int64_t>(GetTicks() - other.GetTicks()));
}

CmDateTime CmDateTime::operator+(const CmTimeSpan& span) const
{
    // A negative span converts to its value modulo 2^64, so the unsigned addition moves back in
    // time.
    return FromTicks(GetTicks() + static_cast<uint64_t>(span.GetTicks()));
}

CmDateTime CmDateTime::operator-(const CmTimeSpan& span) const
{
    return FromTicks(GetTicks() - static_cast<uint64_t>(span.GetTicks()));
}

CmDateTime& CmDateTime::operator+=(const CmTimeSpan& span)
{
    return *this = *this + span;
}

CmDateTime& CmDateTime::operator-=(const CmTimeSpan& span)
{
    return *this = *this - span;
}
