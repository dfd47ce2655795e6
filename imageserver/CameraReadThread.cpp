#include "imageserver/CameraReadThread.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "foundation/DiagnosticLog.h"
#include "foundation/Prefetch.h"
#include "imageserver/CommandResponseParser.h"
#include "imageserver/Responses.h"

using NmThread::CmAutoLock;

namespace
{

// How much of the buffer beyond what it keeps a read is expected to fill: a
// live frame of 40 ms of G.711 with its header.
const size_t PREFETCH_READ_BYTES = 512;

// The earliest position j with j + nMarkerLength <= nLimit where the marker
// starts, or -1.
int FindMarker(const char* pBuffer, int nLimit, const char* pMarker, int nMarkerLength)
{
    if (nLimit < nMarkerLength)
    {
        return -1;
    }
    const char* pEnd = pBuffer + nLimit;
    const char* pFound = std::search(pBuffer, pEnd, pMarker, pMarker + nMarkerLength);
    return pFound == pEnd ? -1 : static_cast<int>(pFound - pBuffer);
}

}  // namespace

CmCameraReadThread::CmCameraReadThread(NmSocket::CmStreamSocketConnection* pConnection, ImCameraThreadOwner* pOwner)
    : nTerminatorLength(4),
      nMediaMarkerLength(13),
      nMethodMarkerLength(16),
      nLiveMarkerLength(13),
      pOwner(pOwner),
      bRunning(false),
      bStopRequested(false),
      bEnded(false),
      pConnection(pConnection),
      pRegistration(nullptr),
      nFill(0),
      pParser(new CmCommandResponseParser),
      pPending(nullptr),
      nPendingReceived(0),
      nPendingTotal(0),
      llPendingDeadlineMs(0),
      evEnded(true, false)
{
    std::memcpy(terminator, "\r\n\r\n", sizeof(terminator));
    std::memcpy(mediaMarker, "ImageResponse", sizeof(mediaMarker));
    std::memcpy(methodMarker, "<methodresponse>", sizeof(methodMarker));
    std::memcpy(liveMarker, "<livepackage>", sizeof(liveMarker));
}

CmCameraReadThread::~CmCameraReadThread()
{
    // The reactor's calls use the buffer, the parser and the pending frame, so
    // they must be over first.
    RequestStop();
    delete pRegistration;
    delete pPending;
    delete pParser;
}

void CmCameraReadThread::Run(void*)
{
    if (pRegistration != nullptr)
    {
        throw NmError::CmIntegrityError(CM_ORIGIN, "The reading has started already!", 1);
    }
    // The reactor may call before the pointer is set; such a call takes
    // csState first (see AwaitRun), which is held here, so that it finds the
    // pointer set.
    CmAutoLock lock(csState);
    pRegistration = new NmReactor::CmReactorRegistration(pConnection->GetDescriptor(), this);
    bRunning.store(true, std::memory_order_release);
}

void CmCameraReadThread::AwaitRun()
{
    if (bRunning.load(std::memory_order_acquire))
    {
        return;
    }
    CmAutoLock lock(csState);
}

void CmCameraReadThread::RequestStop()
{
    bool bRemove = false;
    {
        CmAutoLock lock(csState);
        bStopRequested = true;
        // Once the reactor thread has removed the registration for a broken
        // connection, only its report can still be running.
        bRemove = pRegistration != nullptr && !bEnded;
    }
    if (bRemove)
    {
        // Waits for a call that is running, unless this is the reactor thread.
        pRegistration->Remove();
        evEnded.Set();
    }
    else if (pRegistration != nullptr && !NmReactor::CmReactorRegistration::IsReactorThread())
    {
        evEnded.Wait(NmThread::CmEvent::INFINITE_WAIT);
    }
}

bool CmCameraReadThread::Join()
{
    if (pRegistration != nullptr && !NmReactor::CmReactorRegistration::IsReactorThread())
    {
        evEnded.Wait(NmThread::CmEvent::INFINITE_WAIT);
    }
    return true;
}

bool CmCameraReadThread::IsStopRequested()
{
    return bStopRequested.load(std::memory_order_acquire);
}

int CmCameraReadThread::FindBlock(char* pBuffer, int nLength, int nNewBytes, int& nBlockLength, int& nRest) const
{
    nBlockLength = 0;
    nRest = nLength;
    if (nLength < nTerminatorLength)
    {
        return BLOCK_INCOMPLETE;
    }
    // Only the new bytes, and the three before them, can complete a terminator:
    // everything earlier has been searched already.
    nNewBytes = std::min(std::max(nNewBytes, 0), nLength);
    const int nStart = std::max(0, nLength - nTerminatorLength - nNewBytes + 1);
    const int nTerminator = FindMarker(pBuffer + nStart, nLength - nStart, terminator, nTerminatorLength);
    if (nTerminator < 0)
    {
        return BLOCK_INCOMPLETE;
    }
    const int i = nStart + nTerminator;
    nRest = nLength - i - nTerminatorLength;

    // The first kind that has a marker before the terminator decides, wherever
    // the markers of the other kinds are.
    struct Marker
    {
        const char* pBytes;
        int nLength;
        int nKind;
    };
    const Marker markers[] = {
        {mediaMarker, nMediaMarkerLength, BLOCK_MEDIA},
        {methodMarker, nMethodMarkerLength, BLOCK_METHOD_RESPONSE},
        {liveMarker, nLiveMarkerLength, BLOCK_LIVE_PACKAGE},
    };
    for (const Marker& marker : markers)
    {
        const int j = FindMarker(pBuffer, i, marker.pBytes, marker.nLength);
        if (j >= 0)
        {
            if (j > 0)
            {
                std::memmove(pBuffer, pBuffer + j, static_cast<size_t>(nLength - j));
            }
            nBlockLength = i - j + nTerminatorLength;
            return marker.nKind;
        }
    }
    std::memmove(pBuffer, pBuffer + i + nTerminatorLength, static_cast<size_t>(nRest));
    return BLOCK_UNKNOWN;
}

bool CmCameraReadThread::Prefetch(int nStage)
{
    // Nothing where OnReadable would read nothing.
    if (!bRunning.load(std::memory_order_acquire) || IsStopRequested())
    {
        return false;
    }
    if (nStage > 0)
    {
        return pOwner->PrefetchMedia(nStage - 1);
    }
    // The fields, in front of the buffer, and the buffer where what is kept
    // lies and what comes next goes.
    const char* pThis = reinterpret_cast<const char*>(this);
    NmPrefetch::Range(pThis, static_cast<size_t>(receiveBuffer - pThis));
    NmPrefetch::Range(receiveBuffer,
                      std::min<size_t>(static_cast<size_t>(nFill) + PREFETCH_READ_BYTES, RECEIVE_BUFFER_SIZE));
    NmPrefetch::Line(pConnection);
    NmPrefetch::Line(pParser);
    NmPrefetch::Line(pOwner);  // for the next stage's call
    return true;
}

void CmCameraReadThread::OnReadable()
{
    AwaitRun();
    if (IsStopRequested())
    {
        return;
    }
    try
    {
        ReadStep();
    }
    catch (const NmError::CmError&)
    {
        EndReadingAfterFailure();
    }
    catch (const std::exception&)
    {
        EndReadingAfterFailure();
    }
}

void CmCameraReadThread::OnDeadline()
{
    AwaitRun();
    if (IsStopRequested())
    {
        return;
    }
    try
    {
        if (pPending == nullptr)
        {
            return;
        }
        if (NmReactor::Now() < llPendingDeadlineMs)
        {
            pRegistration->SetDeadline(llPendingDeadlineMs);
            return;
        }
        AbandonPayload();
        HandleBuffer(nFill);
    }
    catch (const NmError::CmError&)
    {
        EndReadingAfterFailure();
    }
    catch (const std::exception&)
    {
        EndReadingAfterFailure();
    }
}

void CmCameraReadThread::ReadStep()
{
    // A payload that keeps trickling in still has to be whole in time.
    if (pPending != nullptr && NmReactor::Now() >= llPendingDeadlineMs)
    {
        AbandonPayload();
        HandleBuffer(nFill);
    }
    int n = 0;
    try
    {
        if (pPending != nullptr)
        {
            // Straight into the frame, and no further than its trailer: what
            // follows is read into the buffer once the frame is done. A slice
            // a turn; the rest is read in the turns that follow.
            n = pConnection->Read(reinterpret_cast<char*>(pPending->pData) + nPendingReceived,
                                  std::min<int>(nPendingTotal - nPendingReceived, PAYLOAD_READ_SLICE),
                                  NmCommon::ImStreamTypes::STREAM_MODE_DEFAULT);
        }
        else
        {
            n = pConnection->Read(receiveBuffer + nFill, RECEIVE_BUFFER_SIZE - nFill,
                                  NmCommon::ImStreamTypes::STREAM_MODE_DEFAULT);
        }
    }
    catch (const NmError::CmError&)
    {
        // Includes the server closing the connection.
        EndReading();
        return;
    }
    if (n <= 0)
    {
        return;
    }
    if (pPending != nullptr)
    {
        nPendingReceived += n;
        if (nPendingReceived == nPendingTotal)
        {
            FinishPayload();
            HandleBuffer(nFill);
        }
        return;
    }
    nFill += n;
    HandleBuffer(n);
}

void CmCameraReadThread::HandleBuffer(int nNewBytes)
{
    int n = nNewBytes;
    while (n > 0 && pPending == nullptr && !IsStopRequested())
    {
        int nBlockLength = 0;
        int nRest = 0;
        const int nKind = FindBlock(receiveBuffer, nFill, n, nBlockLength, nRest);
        if (nKind == BLOCK_INCOMPLETE)
        {
            if (nFill == RECEIVE_BUFFER_SIZE)
            {
                // A block this long cannot be received; keep the newer half and
                // resynchronise on the next marker.
                Discard(RECEIVE_BUFFER_SIZE - RECEIVE_BUFFER_KEEP, RECEIVE_BUFFER_KEEP);
            }
            break;
        }
        if (nKind == BLOCK_UNKNOWN)
        {
            nFill = nRest;
        }
        else if (nKind == BLOCK_MEDIA)
        {
            CompleteMediaFrame(nBlockLength, nRest);
        }
        else
        {
            HandleTextBlock(nKind, nBlockLength, nRest);
        }
        // Whatever is left has not been looked at yet.
        n = nFill;
    }
}

void CmCameraReadThread::HandleTextBlock(int nKind, int nBlockLength, int nRest)
{
    if (nKind == BLOCK_METHOD_RESPONSE)
    {
        CmResponseBase* pResponse = pParser->ParseMethodResponse(receiveBuffer, nBlockLength);
        if (pResponse != nullptr)
        {
            pOwner->OnResponse(pResponse);
        }
    }
    else
    {
        CmLiveStatusInfoResponse* pResponse = pParser->ParseLiveStatus(receiveBuffer, nBlockLength);
        if (pResponse != nullptr)
        {
            pOwner->OnLiveStatus(pResponse);
        }
    }
    Discard(nBlockLength, nRest);
}

void CmCameraReadThread::CompleteMediaFrame(int nBlockLength, int nRest)
{
    // The parser refuses a header without request id or content length, and
    // one whose content length is negative or implausibly large, before it
    // allocates anything.
    CmMediaResponse* pMedia = pParser->ParseMediaHeader(receiveBuffer, nBlockLength, TRAILER_LENGTH);
    const int nTotal = pMedia != nullptr ? pMedia->nContentLength + TRAILER_LENGTH : 0;
    if (pMedia == nullptr || pMedia->nContentLength < 0 || pMedia->pData == nullptr ||
        pMedia->nDataSize < static_cast<size_t>(nTotal))
    {
        // Nothing beyond the header is consumed: what follows it is scanned as
        // ordinary stream bytes.
        if (NmDiagnosticLog::IsOn())
            NmDiagnosticLog::Write(std::string("read: frame dropped: ") +
                                   (pMedia == nullptr ? "its header has no request id or an implausible length"
                                                      : "no memory for its payload"));
        delete pMedia;
        Discard(nBlockLength, nRest);
        return;
    }

    // The part of the payload that came with the header.
    const int nTaken = std::min(nTotal, nRest);
    std::memcpy(pMedia->pData, receiveBuffer + nBlockLength, static_cast<size_t>(nTaken));
    if (nTaken == nTotal)
    {
        if (std::memcmp(pMedia->pData + pMedia->nContentLength, terminator, TRAILER_LENGTH) == 0)
        {
            pOwner->OnMedia(pMedia);
            Discard(nBlockLength + nTaken, nRest - nTaken);
        }
        else
        {
            // The frame is lost, but not what came after its header, which is
            // still in the buffer right behind it.
            NmDiagnosticLog::Write("read: frame dropped: no block end after its payload");
            delete pMedia;
            Discard(nBlockLength, nRest);
        }
        return;
    }

    // The whole buffered rest went into the payload; the frame waits for the
    // rest of it, which is read straight into the record.
    pPending = pMedia;
    nPendingReceived = nTaken;
    nPendingTotal = nTotal;
    llPendingDeadlineMs = NmReactor::Now() + PAYLOAD_TIMEOUT_MS;
    nFill = 0;
    pRegistration->SetDeadline(llPendingDeadlineMs);
}

void CmCameraReadThread::FinishPayload()
{
    CmMediaResponse* pMedia = pPending;
    if (std::memcmp(pMedia->pData + pMedia->nContentLength, terminator, TRAILER_LENGTH) != 0)
    {
        AbandonPayload();
        return;
    }
    pPending = nullptr;
    pRegistration->SetDeadline(-1);
    pOwner->OnMedia(pMedia);
}

void CmCameraReadThread::AbandonPayload()
{
    // The frame is lost, but not the bytes read for it: they go back to the
    // buffer, which was empty, in stream order. More can have been read than
    // the buffer holds; the newest bytes are kept then.
    NmDiagnosticLog::Write("read: frame of " + std::to_string(pPending->nContentLength) +
                           " bytes dropped: incomplete or without a block end");
    const int nKeep = std::min<int>(nPendingReceived, RECEIVE_BUFFER_SIZE);
    std::memcpy(receiveBuffer, pPending->pData + (nPendingReceived - nKeep), static_cast<size_t>(nKeep));
    nFill = nKeep;
    delete pPending;
    pPending = nullptr;
    pRegistration->SetDeadline(-1);
}

void CmCameraReadThread::EndReading()
{
    // What a pending frame swallowed is still stream bytes, and may hold whole
    // blocks; a frame begun among them cannot be completed either.
    while (pPending != nullptr && !IsStopRequested())
    {
        AbandonPayload();
        HandleBuffer(nFill);
    }
    ReportBroken();
}

void CmCameraReadThread::EndReadingAfterFailure()
{
    delete pPending;
    pPending = nullptr;
    nFill = 0;
    ReportBroken();
}

void CmCameraReadThread::ReportBroken()
{
    {
        CmAutoLock lock(csState);
        if (bStopRequested || bEnded)
        {
            // A stop on another thread removes the registration; it waits for
            // this call to end.
            return;
        }
        // On the reactor thread this does not wait, and no call comes after
        // this one. Under csState, so that a stop sees either the registration
        // in place or the report about to be made.
        pRegistration->Remove();
        bEnded = true;
    }
    try
    {
        pOwner->OnConnectionBroken();
    }
    catch (const NmError::CmError&)
    {
    }
    catch (const std::exception&)
    {
    }
    // Last: a stop or a join waiting for this may destroy the reader at once.
    evEnded.Set();
}

void CmCameraReadThread::Discard(int nFrom, int nCount)
{
    if (nCount > 0 && nFrom > 0)
    {
        std::memmove(receiveBuffer, receiveBuffer + nFrom, static_cast<size_t>(nCount));
    }
    nFill = nCount > 0 ? nCount : 0;
}
