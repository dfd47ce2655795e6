/*
 * Moves simulated time from inside the calls of the waiting thread: Wait and Sleep go through
 * RunTo, which runs due actions in time order until the deadline or the horizon. RunUntil, on the
 * test's thread, sets the horizon and is woken once nothing is left to run before it. The actions,
 * the horizon and m_bAtHorizon are shared under m_mutex.
 */
#include "tests/support/SimulatedClock.h"

#include <chrono>
#include <climits>
#include <thread>

namespace NmTestSupport
{

bool CmSimulatedClock::TakeDue(int64_t llLimit, std::function<void()>& fAction)
{
    if (m_actions.empty() || m_actions.begin()->first > llLimit)
        return false;
    m_clock.AdvanceTo(m_actions.begin()->first);
    fAction = m_actions.begin()->second;
    m_actions.erase(m_actions.begin());
    return true;
}

bool CmSimulatedClock::RunTo(int64_t llDeadline, NmThread::CmEvent* pEvent, bool& bSet)
{
    for (;;)
    {
        // Polled before each action, so an event that an action sets ends the wait at that
        // action's time, not at the deadline.
        if (pEvent != nullptr && pEvent->Wait(0))
        {
            bSet = true;
            return true;
        }
        std::function<void()> fAction;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // With a deadline of 500 and a horizon of 300, the clock stops at 300 and the result
            // is false.
            const int64_t llLimit = llDeadline < m_llHorizon ? llDeadline : m_llHorizon;
            if (!TakeDue(llLimit, fAction))
            {
                m_clock.AdvanceTo(llLimit);
                if (llDeadline <= m_llHorizon)
                    return true;
                m_bAtHorizon = true;
                m_changed.notify_all();
                return false;
            }
        }
        // Run without the lock, as an action may call At, which takes m_mutex.
        fAction();
    }
}

bool CmSimulatedClock::Wait(NmThread::CmEvent& event, int64_t llTimeoutMs)
{
    const int64_t llDeadline = llTimeoutMs < 0 ? INT64_MAX : Now() + llTimeoutMs;
    for (;;)
    {
        bool bSet = false;
        if (RunTo(llDeadline, &event, bSet))
            return bSet;
        // At the horizon: the test looks, and may stop the thread.
        const bool bWoken = event.Wait(1);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bAtHorizon = false;
        if (bWoken)
            return true;
    }
}

void CmSimulatedClock::Sleep(int64_t llMs)
{
    ++m_nSleeps;
    bool bSet = false;
    if (RunTo(Now() + (llMs > 0 ? llMs : 0), nullptr, bSet))
        return;
    // At the horizon time stands still; the caller looks at its flags again.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bAtHorizon = false;
}

void CmSimulatedClock::At(int64_t llAtMs, std::function<void()> fAction)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Actions for the same time run in the order they were added.
    m_actions.emplace(llAtMs, std::move(fAction));
}

bool CmSimulatedClock::RunUntil(int64_t llMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_llHorizon = llMs;
    m_bAtHorizon = false;
    return m_changed.wait_for(lock, std::chrono::minutes(1), [&] { return m_bAtHorizon && Now() >= m_llHorizon; });
}

}  // namespace NmTestSupport
