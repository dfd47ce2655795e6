/*
 * Converts between the date's 100-ns ticks since 1601 and the system's seconds since 1970, for
 * local time and for the current clock.
 */
#include <time.h>

#include "foundation/DateTime.h"

namespace
{

// Seconds from 1601-01-01 to 1970-01-01.
const int64_t SECONDS_1601_TO_1970 = CmDateTime::MILLISECONDS_1601_TO_1970 / 1000;
const uint64_t TICKS_PER_SECOND = CmDateTime::TICKS_PER_MILLISECOND * 1000;

}  // namespace

bool CmDateTime::ToLocalTime(std::tm& rFields, int& nMillisecond) const
{
    const uint64_t nTicks = GetTicks();
    // The subtraction is signed, so instants before 1970 become negative seconds instead of huge
    // ones.
    const time_t nSeconds = static_cast<time_t>(static_cast<int64_t>(nTicks / TICKS_PER_SECOND) - SECONDS_1601_TO_1970);
    if (localtime_r(&nSeconds, &rFields) == nullptr)
        return false;
    // localtime_r fills tm_isdst itself, and zone offsets are whole seconds.
    nMillisecond = static_cast<int>(nTicks / TICKS_PER_MILLISECOND % 1000);
    return true;
}

uint64_t CmDateTime::ReadSystemClock()
{
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    // Drops what is below a millisecond: 1,999,999 ns count as 1 ms.
    const int64_t llMilliseconds = static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    return static_cast<uint64_t>(llMilliseconds + MILLISECONDS_1601_TO_1970) * TICKS_PER_MILLISECOND;
}
