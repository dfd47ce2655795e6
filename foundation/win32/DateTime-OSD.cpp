#include <windows.h>

#include "foundation/DateTime.h"

namespace
{

FILETIME FileTimeOf(uint64_t nTicks)
{
    FILETIME fileTime;
    fileTime.dwLowDateTime = static_cast<DWORD>(nTicks);
    fileTime.dwHighDateTime = static_cast<DWORD>(nTicks >> 32);
    return fileTime;
}

uint64_t TicksOf(const FILETIME& fileTime)
{
    return (static_cast<uint64_t>(fileTime.dwHighDateTime) << 32) | fileTime.dwLowDateTime;
}

}  // namespace

bool CmDateTime::ToLocalTime(std::tm& rFields, int& nMillisecond) const
{
    // UTC calendar time, local calendar time under the current zone's rules for
    // that date, and back through the 100-ns count to read the fields.
    const FILETIME utcFileTime = FileTimeOf(GetTicks());
    SYSTEMTIME utc;
    SYSTEMTIME local;
    FILETIME localFileTime;
    SYSTEMTIME fields;
    if (!FileTimeToSystemTime(&utcFileTime, &utc))
        return false;
    if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local))
        return false;
    if (!SystemTimeToFileTime(&local, &localFileTime))
        return false;
    if (!FileTimeToSystemTime(&localFileTime, &fields))
        return false;
    rFields = std::tm{};
    rFields.tm_year = fields.wYear - 1900;
    rFields.tm_mon = fields.wMonth - 1;
    rFields.tm_mday = fields.wDay;
    rFields.tm_hour = fields.wHour;
    rFields.tm_min = fields.wMinute;
    rFields.tm_sec = fields.wSecond;
    rFields.tm_isdst = -1;
    nMillisecond = fields.wMilliseconds;
    return true;
}

uint64_t CmDateTime::ReadSystemClock()
{
    SYSTEMTIME now;
    GetSystemTime(&now);
    FILETIME fileTime;
    if (!SystemTimeToFileTime(&now, &fileTime))
        return 0;
    return TicksOf(fileTime);
}
