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
    CmSimulatedRegistration(CmSimulatedClock& clock, NmReactor::ImReactorClient* pClient,
                            std::atomic<unsigned>& nDeadlines)
        : m_clock(clock),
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
        m_clock.At(llAtMs, [pState, nGeneration, pDeadlines] {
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
    CmSimulatedClock& m_clock;
    std::shared_ptr<SmDeadlineState> m_pState;
    std::atomic<unsigned>& m_nDeadlines;
};

}  // namespace

NmGenericAudio::ImLiveReactor::ImRegistration* CmSimulatedReactor::Register(NmReactor::ImReactorClient* pClient)
{
    ++m_nRegistrations;
    return new CmSimulatedRegistration(m_clock, pClient, m_nDeadlines);
}

}  // namespace NmTestSupport
