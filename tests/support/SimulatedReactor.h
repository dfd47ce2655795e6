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

    // Registrations made so far, and deadlines that came.
    unsigned GetRegistrations() const { return m_nRegistrations; }
    unsigned GetDeadlinesRun() const { return m_nDeadlines; }

private:
    CmSimulatedClock& m_clock;
    std::atomic<unsigned> m_nRegistrations{0};
    std::atomic<unsigned> m_nDeadlines{0};
};

}  // namespace NmTestSupport
