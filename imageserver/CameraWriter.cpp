#include "imageserver/CameraWriter.h"

#include <algorithm>

using NmThread::CmAutoLock;

namespace
{

// Every connection's writes share one thread: requests are a few hundred
// bytes and a few a second, and no write waits for the socket.
NmSharedWorker::CmSharedWorker& Writers()
{
    // Never destroyed: a turn may still run while static destructors do.
    static NmSharedWorker::CmSharedWorker* pWorker = new NmSharedWorker::CmSharedWorker();
    return *pWorker;
}

}  // namespace

CmCameraWriter::CmCameraWriter(NmSocket::CmStreamSocketConnection* pConnection)
    : bStopRequested(false),
      pConnection(pConnection),
      pQueue(new CmRequestQueue(QUEUE_CAPACITY, false)),
      nCurrentWritten(0),
      bFailed(false),
      bAwaitLast(false),
      hFinished(true, false),
      turns(Writers(), this)
{
}

CmCameraWriter::~CmCameraWriter()
{
    // The turns use the queue, so they must be over first.
    Finish();
    pQueue->Clear();
    delete pQueue;
}

void CmCameraWriter::Start()
{
    pConnection->SetMode(NmCommon::ImStreamTypes::STREAM_MODE_NONBLOCKING);
    // What was queued before the start goes at once.
    turns.Register(NmSharedWorker::Now());
}

bool CmCameraWriter::IsStarted()
{
    return turns.IsRegistered();
}

bool CmCameraWriter::Enqueue(const std::string& sText, bool bWaitForResponse, int32_t nRequestId, bool bPipelined)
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
        turns.Wake();
    }
    return true;
}

void CmCameraWriter::OnResponseReceived(int32_t nRequestId)
{
    // The frames of a live stream answer a request answered long ago: while
    // nothing waits they have nothing to settle, and take no lock. A request
    // is marked awaited before it is written, so its answer, which comes
    // after the write, finds the mark.
    if (!bAnswerAwaited.load(std::memory_order_acquire))
    {
        return;
    }
    CmAutoLock lock(csCurrent);
    if (current.bWaitForResponse && current.nRequestId == nRequestId)
    {
        current.bWaitForResponse = false;
        // Also with nothing queued: a stopping writer may wait for this answer.
        turns.Wake();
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
            turns.Wake();
        }
    }
    NoteAwaited();
}

void CmCameraWriter::NoteAwaited()
{
    bAnswerAwaited.store(current.bWaitForResponse || !pipelinedInFlight.empty());
}

int32_t CmCameraWriter::GetPipelinedInFlight()
{
    CmAutoLock lock(csCurrent);
    return static_cast<int32_t>(pipelinedInFlight.size());
}

void CmCameraWriter::Finish()
{
    {
        CmAutoLock lock(csState);
        if (!bStopRequested)
        {
            tStopDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(STOP_DRAIN_MS);
        }
        bStopRequested = true;
    }
    if (!turns.IsRegistered())
    {
        return;
    }
    turns.Wake();
    // The turns keep to the deadline; the margin covers a turn that is late
    // because another connection's ran.
    hFinished.Wait(STOP_DRAIN_MS + 100);
    turns.Remove();
}

std::chrono::steady_clock::time_point CmCameraWriter::GetStopDeadline()
{
    CmAutoLock lock(csState);
    return tStopDeadline;
}

int32_t CmCameraWriter::GetQueuedCount()
{
    return pQueue->GetCount();
}

bool CmCameraWriter::IsStopRequested()
{
    CmAutoLock lock(csState);
    return bStopRequested;
}

bool CmCameraWriter::TakeNext()
{
    CmAutoLock lock(csCurrent);
    // A turn can be left over from an Enqueue that saw the previous request
    // before it was taken; it must not let a request overtake one that waits.
    if (current.bWaitForResponse || nCurrentWritten < current.sText.size())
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
    nCurrentWritten = 0;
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
    NoteAwaited();
    return true;
}

bool CmCameraWriter::GetAwaitedSince(std::chrono::steady_clock::time_point& since)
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

int64_t CmCameraWriter::OnTurn()
{
    if (IsStopRequested())
    {
        return DrainTurn();
    }
    for (;;)
    {
        if (!WriteCurrent())
        {
            return NmSharedWorker::Now() + RETRY_MS;
        }
        if (bFailed || !TakeNext())
        {
            return -1;
        }
    }
}

int64_t CmCameraWriter::DrainTurn()
{
    // A request that waits for its answer holds nothing back any more; the
    // last one that needs an answer (the "stop") is given until the deadline
    // to get it, so that the server has read it before the connection closes
    // (it closes with a reset, which may discard what the server has not read).
    const auto deadline = GetStopDeadline();
    for (;;)
    {
        if (bFailed || std::chrono::steady_clock::now() >= deadline)
        {
            SetFinished();
            return -1;
        }
        if (!WriteCurrent())
        {
            return NmSharedWorker::Now() + RETRY_MS;
        }
        CmAutoLock lock(csCurrent);
        if (bFailed || !pQueue->Pop(current))
        {
            break;
        }
        nCurrentWritten = 0;
        bAwaitLast = current.bWaitForResponse;
        NoteAwaited();
    }
    bool bAwaiting = false;
    {
        CmAutoLock lock(csCurrent);
        bAwaiting = bAwaitLast && current.bWaitForResponse;
    }
    if (!bAwaiting)
    {
        SetFinished();
        return -1;
    }
    // The answer wakes the writer; the deadline ends the wait.
    const int64_t llLeftMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    return NmSharedWorker::Now() + std::max<int64_t>(llLeftMs, 0) + 1;
}

void CmCameraWriter::SetFinished()
{
    hFinished.Set();
}

bool CmCameraWriter::WriteCurrent()
{
    // Only the turns change current's text, so the turn reads it unlocked
    // while the socket takes the bytes.
    size_t nWritten = 0;
    {
        CmAutoLock lock(csCurrent);
        if (bFailed || nCurrentWritten >= current.sText.size())
        {
            return true;
        }
        nWritten = nCurrentWritten;
    }
    const std::string& sText = current.sText;
    int nSent = 0;
    try
    {
        nSent = pConnection->Write(sText.data() + nWritten, static_cast<int>(sText.size() - nWritten),
                                   NmCommon::ImStreamTypes::STREAM_MODE_DEFAULT);
    }
    catch (const NmError::CmError&)
    {
        // The reader meets the broken connection and reports it.
        bFailed = true;
        return true;
    }
    CmAutoLock lock(csCurrent);
    nCurrentWritten = nWritten + static_cast<size_t>(std::max(nSent, 0));
    return nCurrentWritten >= sText.size();
}
