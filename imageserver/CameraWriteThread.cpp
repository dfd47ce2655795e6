#include "imageserver/CameraWriteThread.h"

#include <algorithm>

using NmThread::CmAutoLock;

CmCameraWriteThread::CmCameraWriteThread(NmSocket::CmStreamSocketConnection* pConnection)
    : bStopRequested(false),
      pConnection(pConnection),
      pQueue(new CmRequestQueue(QUEUE_CAPACITY, false)),
      hSendEvent(false, false)
{
}

CmCameraWriteThread::~CmCameraWriteThread()
{
    // The thread body uses the queue and the event, so it must be over first.
    RequestStop();
    try
    {
        Join();
    }
    catch (const NmError::CmError&)
    {
    }
    pQueue->Clear();
    delete pQueue;
}

bool CmCameraWriteThread::Enqueue(const std::string& sText, bool bWaitForResponse, int32_t nRequestId, bool bPipelined)
{
    CmPendingRequest request;
    request.sText = sText;
    request.nRequestId = nRequestId;
    // A pipelined request is waited for through pipelinedInFlight, not by
    // holding back what follows.
    request.bWaitForResponse = bWaitForResponse && !bPipelined;
    request.bPipelined = bPipelined;
    if (!pQueue->Push(request))
    {
        return false;
    }
    CmAutoLock lock(csCurrent);
    if (!current.bWaitForResponse)
    {
        hSendEvent.Set();
    }
    return true;
}

void CmCameraWriteThread::OnResponseReceived(int32_t nRequestId)
{
    CmAutoLock lock(csCurrent);
    if (current.bWaitForResponse && current.nRequestId == nRequestId)
    {
        current.bWaitForResponse = false;
        // Also with nothing queued: a stopping thread may wait for this answer.
        hSendEvent.Set();
    }
    const auto answered = std::find(pipelinedInFlight.begin(), pipelinedInFlight.end(), nRequestId);
    if (answered != pipelinedInFlight.end())
    {
        // Answers come in the order of the requests: one sent earlier and
        // still unanswered will not come any more.
        pipelinedSentAt.erase(pipelinedSentAt.begin(),
                              pipelinedSentAt.begin() + (answered - pipelinedInFlight.begin()) + 1);
        pipelinedInFlight.erase(pipelinedInFlight.begin(), answered + 1);
        if (pipelinedInFlight.empty())
        {
            hSendEvent.Set();
        }
    }
}

int32_t CmCameraWriteThread::GetPipelinedInFlight()
{
    CmAutoLock lock(csCurrent);
    return static_cast<int32_t>(pipelinedInFlight.size());
}

void CmCameraWriteThread::RequestStop()
{
    CmAutoLock lock(csState);
    if (!bStopRequested)
    {
        tStopDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(STOP_DRAIN_MS);
    }
    bStopRequested = true;
    hSendEvent.Set();
}

std::chrono::steady_clock::time_point CmCameraWriteThread::GetStopDeadline()
{
    CmAutoLock lock(csState);
    return tStopDeadline;
}

int32_t CmCameraWriteThread::GetQueuedCount()
{
    return pQueue->GetCount();
}

bool CmCameraWriteThread::IsStopRequested()
{
    CmAutoLock lock(csState);
    return bStopRequested;
}

bool CmCameraWriteThread::TakeNext()
{
    CmAutoLock lock(csCurrent);
    // A wake-up can be left over from an Enqueue that saw the previous request
    // before it was taken; it must not let a request overtake one that waits.
    if (current.bWaitForResponse)
    {
        return false;
    }
    CmPendingRequest next;
    if (!pQueue->Front(next))
    {
        return false;
    }
    // Only a pipelined request may follow pipelined ones still in flight.
    if (!next.bPipelined && !pipelinedInFlight.empty())
    {
        return false;
    }
    if (!pQueue->Pop(current))
    {
        return false;
    }
    tCurrentTaken = std::chrono::steady_clock::now();
    if (current.bPipelined)
    {
        pipelinedInFlight.push_back(current.nRequestId);
        pipelinedSentAt.push_back(tCurrentTaken);
        // Bounded, should a server leave many of them unanswered.
        if (pipelinedInFlight.size() > MAX_PIPELINED_REMEMBERED)
        {
            pipelinedInFlight.pop_front();
            pipelinedSentAt.pop_front();
        }
    }
    return true;
}

bool CmCameraWriteThread::GetAwaitedSince(std::chrono::steady_clock::time_point& since)
{
    CmAutoLock lock(csCurrent);
    // The oldest pipelined goto still in flight waits longest.
    if (!pipelinedSentAt.empty())
    {
        since = pipelinedSentAt.front();
        return true;
    }
    if (!current.bWaitForResponse)
    {
        return false;
    }
    since = tCurrentTaken;
    return true;
}

bool CmCameraWriteThread::ThreadFunction(void*)
{
    for (;;)
    {
        if (IsStopRequested())
        {
            SendRemaining();
            return true;
        }
        hSendEvent.Wait(NmThread::CmEvent::INFINITE_WAIT);
        if (IsStopRequested())
        {
            SendRemaining();
            return true;
        }
        if (!TakeNext())
        {
            continue;
        }
        WriteCurrent();
        // A request that needs no answer must not strand the ones queued behind
        // it until the next Enqueue: wake again while there is more to send.
        CmAutoLock lock(csCurrent);
        if (!current.bWaitForResponse && !pQueue->IsEmpty())
        {
            hSendEvent.Set();
        }
    }
}

void CmCameraWriteThread::SendRemaining()
{
    // A request that waits for its answer holds nothing back any more; the
    // last one that needs an answer (the "stop") is given until the deadline
    // to get it, so that the server has read it before the connection closes
    // (it closes with a reset, which may discard what the server has not read).
    bool bAwaitAnswer = false;
    for (;;)
    {
        if (std::chrono::steady_clock::now() >= GetStopDeadline())
        {
            return;
        }
        {
            CmAutoLock lock(csCurrent);
            if (!pQueue->Pop(current))
            {
                break;
            }
            bAwaitAnswer = current.bWaitForResponse;
        }
        if (!WriteCurrent())
        {
            return;
        }
    }
    while (bAwaitAnswer)
    {
        const auto now = std::chrono::steady_clock::now();
        const auto deadline = GetStopDeadline();
        if (now >= deadline)
        {
            return;
        }
        hSendEvent.Wait(
            static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1));
        CmAutoLock lock(csCurrent);
        bAwaitAnswer = current.bWaitForResponse;
    }
}

bool CmCameraWriteThread::WriteCurrent()
{
    // A copy, so that the lock is not held while the socket takes the bytes.
    std::string sText;
    {
        CmAutoLock lock(csCurrent);
        sText = current.sText;
    }
    const int nTotal = static_cast<int>(sText.size());
    int nSent = 0;
    try
    {
        while (nSent < nTotal)
        {
            if (IsStopRequested())
            {
                // Once stopping, a write goes on only while the socket takes the
                // bytes before the deadline.
                const auto now = std::chrono::steady_clock::now();
                const auto deadline = GetStopDeadline();
                if (now >= deadline)
                {
                    return false;
                }
                const int64_t llLeftMs =
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
                bool bRead = false;
                bool bWrite = true;
                bool bError = false;
                pConnection->WaitForActivity(bRead, bWrite, bError, CmTimeSpan(0, 0, 0, 0, llLeftMs));
                if (!bWrite)
                {
                    continue;
                }
            }
            nSent +=
                pConnection->Write(sText.data() + nSent, nTotal - nSent, NmCommon::ImStreamTypes::STREAM_MODE_DEFAULT);
        }
    }
    catch (const NmError::CmError&)
    {
        // The reader meets the broken connection and reports it.
        return false;
    }
    return true;
}
