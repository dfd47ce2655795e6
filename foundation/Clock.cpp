/*
 * Implements one clock on std::chrono::steady_clock with real waits and one on an atomic counter.
 * In the second, Sleep and a timed-out Wait both go through Advance, so a loop that paces itself
 * runs at once while its readings of Now still move as if time had passed.
 */
#include "foundation/Clock.h"

#include <chrono>
#include <thread>

namespace NmClock
{

int64_t CmSystemClock::Now() const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool CmSystemClock::Wait(NmThread::CmEvent& event, int64_t llTimeoutMs)
{
    if (llTimeoutMs < 0)
        return event.Wait(NmThread::CmEvent::INFINITE_WAIT);
    // The longest finite wait the event takes; longer ones end early, which a
    // caller that reads the clock afterwards takes as a time-out.
    const int64_t llMax = static_cast<int64_t>(NmThread::CmEvent::INFINITE_WAIT) - 1;
    return event.Wait(static_cast<uint32_t>(llTimeoutMs < llMax ? llTimeoutMs : llMax));
}

void CmSystemClock::Sleep(int64_t llMs)
{
    if (llMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(llMs));
}

ImClock& SystemClock()
{
    static CmSystemClock clock;
    return clock;
}

CmManualClock::CmManualClock(int64_t llStartMs)
    : m_llNow(llStartMs)
{
}

int64_t CmManualClock::Now() const
{
    return m_llNow.load();
}

bool CmManualClock::Wait(NmThread::CmEvent& event, int64_t llTimeoutMs)
{
    if (llTimeoutMs < 0)
        return event.Wait(NmThread::CmEvent::INFINITE_WAIT);
    // The event is polled first, so one that is already set wins and leaves the clock where it is.
    if (event.Wait(0))
        return true;
    Advance(llTimeoutMs);
    return false;
}

void CmManualClock::Sleep(int64_t llMs)
{
    Advance(llMs);
}

void CmManualClock::Advance(int64_t llMs)
{
    if (llMs > 0)
        m_llNow.fetch_add(llMs);
}

void CmManualClock::AdvanceTo(int64_t llMs)
{
    int64_t llNow = m_llNow.load();
    // A failed exchange reloads llNow, so the loop also ends when another thread has already moved
    // the clock to llMs or beyond.
    while (llMs > llNow && !m_llNow.compare_exchange_weak(llNow, llMs))
    {
    }
}

}  // namespace NmClock
