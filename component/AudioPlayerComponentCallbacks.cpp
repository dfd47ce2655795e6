/*
 * Hands connection outcomes to the host's handlers, either at once on the posting thread or, in
 * threaded mode, through a queue that one delivery thread empties in order. Each queued event
 * carries the number of the connection current when it was posted, and beginning a new connection
 * discards what still waits. The delivery lock guards the queue, the connection number and the
 * stop flag. Once a stop is requested, further events are refused, and StopDelivery then waits for
 * the thread to end.
 */
#include "component/AudioPlayerComponentCallbacks.h"

#include "foundation/Error.h"

namespace NmAudioPlayerComponent
{

CmAudioPlayerComponentCallbacks::CmAudioPlayerComponentCallbacks(bool bThreaded)
    : m_bThreaded(bThreaded),
      m_bDeliveryStarted(false),
      m_bStopRequested(false),
      m_nConnection(0),
      m_nDispatchingConnection(0),
      m_evWake(false, false)
{
}

CmAudioPlayerComponentCallbacks::~CmAudioPlayerComponentCallbacks()
{
    // Normally done by the subclass already; joining here is only a safety
    // net, as the subclass part no longer exists.
    StopDelivery();
}

bool CmAudioPlayerComponentCallbacks::NotifyConnectionAttemptCompleted(bool bConnectionSuccessful)
{
    return PostEvent(bConnectionSuccessful ? COMPONENT_EVENT_CONNECTION_SUCCEEDED : COMPONENT_EVENT_CONNECTION_FAILED);
}

bool CmAudioPlayerComponentCallbacks::NotifyConnectionLost()
{
    return PostEvent(COMPONENT_EVENT_CONNECTION_LOST);
}

bool CmAudioPlayerComponentCallbacks::PostEvent(int nCode)
{
    // ThreadFunction uses 0 to mean that nothing was taken from the queue, so a code let through
    // here must not be 0.
    if (nCode < COMPONENT_EVENT_CONNECTION_SUCCEEDED || nCode > COMPONENT_EVENT_CONNECTION_LOST)
        return false;

    NmThread::CmAutoLock lock(m_csDelivery);
    if (m_bStopRequested)
        return false;
    if (!m_bThreaded)
    {
        // Without threading the handler runs on the caller's thread, with the delivery lock held,
        // before PostEvent returns.
        m_nDispatchingConnection = m_nConnection;
        try
        {
            return DispatchEvent(nCode);
        }
        catch (...)
        {
            // A handler's failure is the handler's; the event was delivered.
            return true;
        }
    }

    // Consecutive failed attempts of one connection reach the host as one.
    if (nCode == COMPONENT_EVENT_CONNECTION_FAILED && !m_queEvents.empty() &&
        m_queEvents.back().nCode == COMPONENT_EVENT_CONNECTION_FAILED &&
        m_queEvents.back().nConnection == m_nConnection)
        return true;
    // The thread starts with the first event that needs it. The lock is held here, so the new
    // thread cannot look at the queue before the event is in it. After a failed start the flag
    // stays false and the next event tries again.
    if (!m_bDeliveryStarted)
    {
        try
        {
            Run(nullptr);
        }
        catch (const NmError::CmError&)
        {
            return false;
        }
        m_bDeliveryStarted = true;
    }
    try
    {
        m_queEvents.push_back(SmPendingEvent{nCode, m_nConnection});
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    m_evWake.Set();
    return true;
}

uint32_t CmAudioPlayerComponentCallbacks::BeginConnection()
{
    uint32_t nConnection;
    {
        NmThread::CmAutoLock lock(m_csDelivery);
        nConnection = ++m_nConnection;
        // Everything queued so far belongs to superseded connections.
        m_queEvents.clear();
    }
    // Called after the lock's scope has ended, so an override does not run under the delivery
    // lock.
    OnConnectionBegun(nConnection);
    return nConnection;
}

uint32_t CmAudioPlayerComponentCallbacks::GetConnectionNumber() const
{
    NmThread::CmAutoLock lock(m_csDelivery);
    return m_nConnection;
}

size_t CmAudioPlayerComponentCallbacks::GetPendingCount() const
{
    // An event whose handler is running no longer counts, as it leaves the queue before dispatch.
    NmThread::CmAutoLock lock(m_csDelivery);
    return m_queEvents.size();
}

uint32_t CmAudioPlayerComponentCallbacks::GetDispatchingConnection() const
{
    return m_nDispatchingConnection;
}

// Clearing the queue cannot recall an event already taken from it. If connection 5 begins while a
// handler runs for connection 4, this compares 4 with 5 and returns true.
bool CmAudioPlayerComponentCallbacks::IsDispatchingSuperseded() const
{
    return GetDispatchingConnection() != GetConnectionNumber();
}

void CmAudioPlayerComponentCallbacks::OnConnectionBegun(uint32_t /*nConnection*/) {}

// Does not wait: a handler already running finishes, while queued events are dropped.
void CmAudioPlayerComponentCallbacks::RequestStop()
{
    NmThread::CmAutoLock lock(m_csDelivery);
    m_bStopRequested = true;
    m_queEvents.clear();
    m_evWake.Set();
}

bool CmAudioPlayerComponentCallbacks::IsStopRequested() const
{
    NmThread::CmAutoLock lock(m_csDelivery);
    return m_bStopRequested;
}

void CmAudioPlayerComponentCallbacks::StopDelivery()
{
    RequestStop();
    bool bStarted;
    {
        // The answer cannot turn true after this, because PostEvent refuses events before it
        // reaches the thread's start. A second call finds false and returns without joining.
        NmThread::CmAutoLock lock(m_csDelivery);
        bStarted = m_bDeliveryStarted;
    }
    if (!bStarted)
        return;
    // Joined without the delivery lock: the thread takes it between events.
    try
    {
        Join();
    }
    catch (const NmError::CmError&)
    {
        // The thread cannot be waited for; nothing more can be done here.
    }
    NmThread::CmAutoLock lock(m_csDelivery);
    m_bDeliveryStarted = false;
}

bool CmAudioPlayerComponentCallbacks::ThreadFunction(void* /*pArgument*/)
{
    for (;;)
    {
        int nCode = 0;
        {
            NmThread::CmAutoLock lock(m_csDelivery);
            if (m_bStopRequested)
                return true;
            if (!m_queEvents.empty())
            {
                nCode = m_queEvents.front().nCode;
                m_nDispatchingConnection = m_queEvents.front().nConnection;
                m_queEvents.pop_front();
            }
        }
        if (nCode != 0)
        {
            try
            {
                DispatchEvent(nCode);
            }
            catch (...)
            {
                // A failing handler must not end delivery of later events.
            }
            // Looks at the queue again before waiting, so one wake-up is enough for several queued
            // events.
            continue;
        }
        try
        {
            m_evWake.Wait(NmThread::CmEvent::INFINITE_WAIT);
        }
        catch (const NmError::CmError&)
        {
            // Without its wake-up the thread can only end.
            return false;
        }
    }
}

// The result tells whether the code is known, not how the handler fared.
bool CmAudioPlayerComponentCallbacks::DispatchEvent(int nCode)
{
    switch (nCode)
    {
        case COMPONENT_EVENT_CONNECTION_SUCCEEDED:
            OnConnectionAttemptCompleted(true);
            return true;
        case COMPONENT_EVENT_CONNECTION_FAILED:
            OnConnectionAttemptCompleted(false);
            return true;
        case COMPONENT_EVENT_CONNECTION_LOST:
            OnConnectionLost();
            return true;
        default:
            return false;
    }
}

}  // namespace NmAudioPlayerComponent
