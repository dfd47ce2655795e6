// A manual clock for tests that run a player thread on simulated time. Actions
// scheduled for a time (a server's answer, a live packet) run on the thread
// that waits on the clock, when the clock reaches their time; a wait that
// would time out moves the clock to its deadline at once. The clock runs up
// to a horizon that the test sets (RunUntil); a wait past it blocks, really,
// until its event is set, so that the test can look and stop the player there.
// Minutes of audio then take milliseconds.
#pragma once

#include "foundation/Clock.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace NmTestSupport
{

class CmSimulatedClock : public NmClock::ImClock
{
public:
    int64_t Now() const override { return m_clock.Now(); }
    bool Wait(NmThread::CmEvent& event, int64_t llTimeoutMs) override;
    void Sleep(int64_t llMs) override;

    // Runs fAction at llAtMs on the waiting thread (at once at the next wait
    // when that time has passed). Any thread.
    void At(int64_t llAtMs, std::function<void()> fAction);
    // Lets the clock run to llMs and waits (really, up to a minute) until the
    // waiting thread has got there; false when it did not.
    bool RunUntil(int64_t llMs);
    // The Sleep calls so far: a thread that waited without an event (a
    // player thread waiting for room in a full render).
    unsigned GetSleeps() const { return m_nSleeps; }

private:
    // Under m_mutex: the next action due by llLimit, moving the clock to it.
    bool TakeDue(int64_t llLimit, std::function<void()>& fAction);
    // Runs what is due up to llDeadline; true when it got there (else the
    // horizon came first).
    bool RunTo(int64_t llDeadline, NmThread::CmEvent* pEvent, bool& bSet);

    NmClock::CmManualClock m_clock;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::multimap<int64_t, std::function<void()>> m_actions;
    int64_t m_llHorizon = 0;
    bool m_bAtHorizon = false;
    std::atomic<unsigned> m_nSleeps{0};
};

}  // namespace NmTestSupport
