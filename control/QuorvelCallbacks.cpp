/*
 * Turns the component's connection notifications into COM events on the delivery thread, and
 * tracks that thread to its end. A notification is fired only if the host's switch for it is on
 * and its connection has not been superseded. OnThreadStart and OnThreadStop record the thread's
 * life in a flag and an event, which HasDeliveryEnded polls and Shutdown waits for.
 */
#include "control/QuorvelCallbacks.h"

#include "control/ConnectionPoint.h"

#include <ole2.h>

CmQuorvelCallbacks::CmQuorvelCallbacks(CProxyIQuorvelEvents* pControl)
    : CmAudioPlayerComponentCallbacks(true),
      m_pControl(pControl),
      m_bAttemptCompletedEnabled(0),
      m_bConnectionLostEnabled(0),
      m_hDeliveryEnded(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      m_bDeliveryStarted(0)
{
}

CmQuorvelCallbacks::~CmQuorvelCallbacks()
{
    // Must run here: once the base destructor begins, virtual calls no longer reach this class's
    // overrides. The handle is closed afterwards because OnThreadStop signals it.
    Shutdown();
    if (m_hDeliveryEnded)
        CloseHandle(m_hDeliveryEnded);
}

void CmQuorvelCallbacks::EnableConnectionAttemptCompletedEvent(bool bEnable)
{
    InterlockedExchange(&m_bAttemptCompletedEnabled, bEnable ? 1 : 0);
}

void CmQuorvelCallbacks::EnableConnectionLostEvent(bool bEnable)
{
    InterlockedExchange(&m_bConnectionLostEnabled, bEnable ? 1 : 0);
}

void CmQuorvelCallbacks::OnThreadStart(void* /*pArgument*/)
{
    // HasDeliveryEnded takes a clear flag to mean that no thread ever started.
    InterlockedExchange(&m_bDeliveryStarted, 1);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
}

void CmQuorvelCallbacks::OnThreadStop(void* /*pArgument*/)
{
    CoUninitialize();
    SetEvent(m_hDeliveryEnded);
}

void CmQuorvelCallbacks::OnConnectionAttemptCompleted(bool bConnectionSuccessful)
{
    // Comparing with 0 and exchanging 0 changes nothing, so this is an atomic read. An event
    // queued while the switch was on is dropped if the switch is off by now.
    if (!m_pControl || !InterlockedCompareExchange(&m_bAttemptCompletedEnabled, 0, 0) || IsDispatchingSuperseded())
        return;
    m_pControl->SetFiringConnection(GetDispatchingConnection());
    m_pControl->Fire_OnConnectionAttemptCompleted(bConnectionSuccessful);
}

void CmQuorvelCallbacks::OnConnectionLost()
{
    if (!m_pControl || !InterlockedCompareExchange(&m_bConnectionLostEnabled, 0, 0) || IsDispatchingSuperseded())
        return;
    m_pControl->SetFiringConnection(GetDispatchingConnection());
    m_pControl->Fire_OnConnectionLost();
}

void CmQuorvelCallbacks::OnConnectionBegun(uint32_t nConnection)
{
    if (m_pControl)
        m_pControl->SetCurrentConnection(nConnection);
}

void CmQuorvelCallbacks::Abandon()
{
    RequestStop();
    if (m_pControl)
        m_pControl->CancelFiring();
}

bool CmQuorvelCallbacks::HasDeliveryEnded() const
{
    return !InterlockedCompareExchange(const_cast<volatile LONG*>(&m_bDeliveryStarted), 0, 0) ||
           WaitForSingleObject(m_hDeliveryEnded, 0) == WAIT_OBJECT_0;
}

DWORD CmQuorvelCallbacks::GetThreadOfSinkInCall() const
{
    return m_pControl ? m_pControl->GetThreadOfSinkInCall() : 0;
}

void CmQuorvelCallbacks::Shutdown()
{
    RequestStop();
    // The thread is started by the first post; it sets the flag first thing.
    if (IsRunning())
    {
        DWORD nIndex = 0;
        // In a single-threaded apartment this dispatches the call that the
        // delivery thread may be waiting for; elsewhere it simply waits.
        HRESULT hr = CoWaitForMultipleHandles(0, INFINITE, 1, &m_hDeliveryEnded, &nIndex);
        // The plain wait services no incoming calls, so it is only the fallback.
        if (FAILED(hr))
            WaitForSingleObject(m_hDeliveryEnded, INFINITE);
    }
    StopDelivery();
}
