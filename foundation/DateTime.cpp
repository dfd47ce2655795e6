#include "foundation/DateTime.h"

CmDateTime::CmDateTime(int64_t llMillisecondsSince1970)
    : m_nLow(0),
      m_nHigh(0)
{
    int64_t llClamped = llMillisecondsSince1970;
    if (llClamped < MIN_MILLISECONDS_SINCE_1970)
        llClamped = MIN_MILLISECONDS_SINCE_1970;
    if (llClamped > MAX_MILLISECONDS_SINCE_1970)
        llClamped = MAX_MILLISECONDS_SINCE_1970;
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
