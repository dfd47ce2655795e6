// A stand-in for the process's reactor that drives a player's live loop on a
// simulated clock: a deadline is an action of the clock at its time, run on
// the thread that waits on the clock, as the reactor runs the loop's deadline
// on its own thread. With the packets scheduled on the same clock, the live
// loop's hand-over between the player thread and the reactor runs through
// minutes of audio in milliseconds, in the same order in every run.
#pragma once

#include "audio/LiveLoopDriver.h"
#include "tests/support/SimulatedClock.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace NmTestSupport
{

class CmSimulatedReactor : public NmGenericAudio::ImLiveReactor
{
public:
    explicit CmSimulatedReactor(CmSimulatedClock& clock)
        : m_clock(clock)
    {
    }

    ImRegistration* Register(NmReactor::ImReactorClient* pClient) override;

    // From llFromMs the reactor takes no turn for llMs, as one that has
    // fallen behind: the deadlines due meanwhile come at the end, after what
    // was delivered meanwhile (the reactor reads its sockets first). Set
    // before the run.
    void Busy(int64_t llFromMs, int64_t llMs);
    // Runs fAction (a packet that the reactor reads) at llAtMs, or at the end
    // of the busy time that llAtMs falls in.
    void Deliver(int64_t llAtMs, std::function<void()> fAction);
    // When the reactor takes the turn due at llAtMs.
    int64_t TurnAt(int64_t llAtMs) const;

    // Registrations made so far, and deadlines that came.
    unsigned GetRegistrations() const { return m_nRegistrations; }
    unsigned GetDeadlinesRun() const { return m_nDeadlines; }

private:
    CmSimulatedClock& m_clock;
    std::atomic<unsigned> m_nRegistrations{0};
    std::atomic<unsigned> m_nDeadlines{0};
    // The busy times, as (from, to); not changed once the run has begun.
    std::vector<std::pair<int64_t, int64_t>> m_busy;
};

}  // namespace NmTestSupport
