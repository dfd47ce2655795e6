/*
 * Keeps a record of the component events it is handed, for a caller that polls or waits for them.
 * Both event operations end in Record, which runs an optional handler, writes an optional line of
 * text and then appends the code, thread id and connection number. One lock guards the handler and
 * the record. Readers get copies, so they can look through them while delivery goes on.
 */
#include "component/RecordingCallbacks.h"

#include <chrono>
#include <ostream>

namespace NmAudioPlayerComponent
{

CmRecordingCallbacks::CmRecordingCallbacks(bool bThreaded, std::ostream* pOutput)
    : CmAudioPlayerComponentCallbacks(bThreaded),
      m_pOutput(pOutput),
      m_evRecorded(false, false)
{
}

CmRecordingCallbacks::~CmRecordingCallbacks()
{
    // Joins the delivery thread while the members that Record uses still exist.
    StopDelivery();
}

void CmRecordingCallbacks::SetHandler(std::function<void(int nCode)> fnHandler)
{
    NmThread::CmAutoLock lock(m_csEvents);
    // An event whose handler was already copied out still runs the old one; an empty function
    // turns handling off.
    m_fnHandler = std::move(fnHandler);
}

std::vector<CmRecordingCallbacks::SmDeliveredEvent> CmRecordingCallbacks::GetEvents() const
{
    NmThread::CmAutoLock lock(m_csEvents);
    return m_vecEvents;
}

std::vector<int> CmRecordingCallbacks::GetCodes() const
{
    NmThread::CmAutoLock lock(m_csEvents);
    std::vector<int> vecCodes;
    for (const SmDeliveredEvent& event : m_vecEvents)
        vecCodes.push_back(event.nCode);
    return vecCodes;
}

void CmRecordingCallbacks::Clear()
{
    NmThread::CmAutoLock lock(m_csEvents);
    m_vecEvents.clear();
}

bool CmRecordingCallbacks::WaitForEvents(size_t nCount, uint32_t nTimeoutMs) const
{
    const auto tDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
    for (;;)
    {
        {
            NmThread::CmAutoLock lock(m_csEvents);
            // Counts everything since the last Clear, so events recorded before the call count
            // too, and zero succeeds at once.
            if (m_vecEvents.size() >= nCount)
                return true;
        }
        const auto tNow = std::chrono::steady_clock::now();
        if (tNow >= tDeadline)
            return false;
        const auto nLeftMs = std::chrono::duration_cast<std::chrono::milliseconds>(tDeadline - tNow).count();
        // The cast cuts fractions off: with 0.4 ms left it gives 0, and the added 1 avoids
        // spinning on zero-length waits until the deadline.
        m_evRecorded.Wait(static_cast<uint32_t>(nLeftMs) + 1);
    }
}

const char* CmRecordingCallbacks::Describe(int nCode)
{
    switch (nCode)
    {
        case COMPONENT_EVENT_CONNECTION_SUCCEEDED:
            return "OnConnectionAttemptCompleted: connection successful";
        case COMPONENT_EVENT_CONNECTION_FAILED:
            return "OnConnectionAttemptCompleted: connection failed";
        case COMPONENT_EVENT_CONNECTION_LOST:
            return "OnConnectionLost";
        default:
            return "unknown event";
    }
}

void CmRecordingCallbacks::OnConnectionAttemptCompleted(bool bConnectionSuccessful)
{
    Record(bConnectionSuccessful ? COMPONENT_EVENT_CONNECTION_SUCCEEDED : COMPONENT_EVENT_CONNECTION_FAILED);
}

void CmRecordingCallbacks::OnConnectionLost()
{
    Record(COMPONENT_EVENT_CONNECTION_LOST);
}

void CmRecordingCallbacks::Record(int nCode)
{
    // Checked only here: an event superseded while its handler runs is still recorded.
    if (IsDispatchingSuperseded())
        return;
    const uint32_t nConnection = GetDispatchingConnection();
    std::function<void(int)> fnHandler;
    {
        NmThread::CmAutoLock lock(m_csEvents);
        fnHandler = m_fnHandler;
    }
    // The handler runs without the record lock, so that it may wait for
    // another thread that reads the record.
    if (fnHandler)
        fnHandler(nCode);
    if (m_pOutput)
        *m_pOutput << Describe(nCode) << std::endl;
    {
        NmThread::CmAutoLock lock(m_csEvents);
        // Appended last, so a waiter that sees the event knows its handler has returned.
        m_vecEvents.push_back(SmDeliveredEvent{nCode, std::this_thread::get_id(), nConnection});
    }
    m_evRecorded.Set();
}

}  // namespace NmAudioPlayerComponent
