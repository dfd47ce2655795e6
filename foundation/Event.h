#pragma once
// A waitable event, auto-reset or manual-reset. An auto-reset event stays set
// until one wait sees it, and that wait resets it; a manual-reset event stays
// set until Reset.

#include <cstdint>

namespace NmThread
{

class CmEvent
{
public:
    static constexpr uint32_t INFINITE_WAIT = 0xFFFFFFFFu;

    // Raises NmError::CmSystemError when the system cannot create the event.
    CmEvent(bool bManualReset, bool bInitiallySet);
    ~CmEvent();
    CmEvent(const CmEvent&) = delete;
    CmEvent& operator=(const CmEvent&) = delete;

    void Set();
    void Reset();
    // True when the event was (or became) set within nTimeoutMs milliseconds;
    // INFINITE_WAIT waits without a limit.
    bool Wait(uint32_t nTimeoutMs);
    // Waits until either event is set: 0 for a, 1 for b (a when both are), -1
    // on time-out. Only the event reported is consumed.
    static int WaitAny(CmEvent& a, CmEvent& b, uint32_t nTimeoutMs);

    // On Windows the event's HANDLE, for waits that must pump messages at the
    // same time (CoWaitForMultipleHandles); null elsewhere.
    void* GetNativeHandle();

private:
    // On Windows the event HANDLE; on POSIX the heap state (mutex, condition,
    // flag and the waiters of WaitAny).
    void* m_pNative;
};

}  // namespace NmThread
