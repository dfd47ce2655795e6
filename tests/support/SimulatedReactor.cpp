#include "tests/support/SimulatedReactor.h"

#include <cstdint>
#include <memory>
#include <mutex>

namespace NmTestSupport
{

namespace
{

// What a scheduled deadline finds when it comes: only the last one set runs,
// and none once the registration is gone.
struct SmDeadlineState
{
    std::mutex mutex;
    NmReactor::ImReactorClient* pClient = nullptr;  // null once removed
    uint64_t nGeneration = 0;
};

class CmSimulatedRegistration : public NmGenericAudio::ImLiveReactor::ImRegistration
{
public:
    CmSimulatedRegistration(const CmSimulatedReactor& reactor, CmSimulatedClock& clock,
                            NmReactor::ImReactorClient* pClient, std::atomic<unsigned>& nDeadlines)
        : m_reactor(reactor),
          m_clock(clock),
          m_pState(std::make_shared<SmDeadlineState>()),
          m_nDeadlines(nDeadlines)
    {
        m_pState->pClient = pClient;
    }

    ~CmSimulatedRegistration() override
    {
        // The callbacks run on the thread that deletes the registration (the
        // one waiting on the clock), so none is running now.
        std::lock_guard<std::mutex> lock(m_pState->mutex);
        m_pState->pClient = nullptr;
    }

    void SetDeadline(int64_t llAtMs) override
    {
        uint64_t nGeneration = 0;
        {
            std::lock_guard<std::mutex> lock(m_pState->mutex);
            nGeneration = ++m_pState->nGeneration;
        }
        if (llAtMs < 0)
            return;
        std::shared_ptr<SmDeadlineState> pState = m_pState;
        std::atomic<unsigned>* pDeadlines = &m_nDeadlines;
        m_clock.At(m_reactor.TurnAt(llAtMs), [pState, nGeneration, pDeadlines] {
            NmReactor::ImReactorClient* pClient = nullptr;
            {
                std::lock_guard<std::mutex> lock(pState->mutex);
                if (pState->nGeneration != nGeneration || pState->pClient == nullptr)
                    return;
                // Cleared before the call, as the reactor does.
                ++pState->nGeneration;
                pClient = pState->pClient;
            }
            ++*pDeadlines;
            pClient->OnDeadline();
        });
    }

private:
    const CmSimulatedReactor& m_reactor;
    CmSimulatedClock& m_clock;
    std::shared_ptr<SmDeadlineState> m_pState;
    std::atomic<unsigned>& m_nDeadlines;
};

}  // namespace

NmGenericAudio::ImLiveReactor::ImRegistration* CmSimulatedReactor::Register(NmReactor::ImReactorClient* pClient)
{
    ++m_nRegistrations;
    return new CmSimulatedRegistration(*this, m_clock, pClient, m_nDeadlines);
}

void CmSimulatedReactor::Busy(int64_t llFromMs, int64_t llMs)
{
    m_busy.emplace_back(llFromMs, llFromMs + llMs);
}

void CmSimulatedReactor::Deliver(int64_t llAtMs, std::function<void()> fAction)
{
    m_clock.At(TurnAt(llAtMs), std::move(fAction));
}

int64_t CmSimulatedReactor::TurnAt(int64_t llAtMs) const
{
    for (const std::pair<int64_t, int64_t>& busy : m_busy)
    {
        if (llAtMs >= busy.first && llAtMs < busy.second)
            return busy.second;
    }
    return llAtMs;
}

}  // namespace NmTestSupport
