#ifndef QUORVEL_CONTROL_QUORVELCALLBACKS_H
#define QUORVEL_CONTROL_QUORVELCALLBACKS_H

#include "component/AudioPlayerComponentCallbacks.h"

#include <windows.h>

class CProxyIQuorvelEvents;

// The control's event delivery: applies the host's two event switches when
// an event is dispatched and fires the events through the control's
// connection point, on the delivery thread (which enters the COM
// multithreaded apartment; the connection point reaches each sink in its own
// apartment).
class CmQuorvelCallbacks : public NmAudioPlayerComponent::CmAudioPlayerComponentCallbacks
{
public:
    // pControl: the control's event proxy; not owned, outlives this object.
    explicit CmQuorvelCallbacks(CProxyIQuorvelEvents* pControl);
    ~CmQuorvelCallbacks() override;

    void EnableConnectionAttemptCompletedEvent(bool bEnable);
    void EnableConnectionLostEvent(bool bEnable);

    // Ends delivery from the host's thread. Events not yet begun are dropped;
    // the one being fired may be waiting for a sink in this very apartment,
    // so the wait for it services incoming calls.
    void Shutdown();

    // Drops the events not yet begun and stops the current firing before its
    // next sink, without waiting.
    void Abandon();

    // True once the delivery thread has ended or never started.
    bool HasDeliveryEnded() const;

    // The thread whose sink is being called right now (0: none).
    DWORD GetThreadOfSinkInCall() const;

protected:
    void OnThreadStart(void* pArgument) override;
    void OnThreadStop(void* pArgument) override;

    void OnConnectionAttemptCompleted(bool bConnectionSuccessful) override;
    void OnConnectionLost() override;
    void OnConnectionBegun(uint32_t nConnection) override;

private:
    CProxyIQuorvelEvents* const m_pControl;
    // Written by the host's thread, read on the delivery thread.
    volatile LONG m_bAttemptCompletedEnabled;
    volatile LONG m_bConnectionLostEnabled;
    // Manual reset; set by the delivery thread as its very last step.
    HANDLE m_hDeliveryEnded;
    volatile LONG m_bDeliveryStarted;
};

#endif
