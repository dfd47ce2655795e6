/*
 * Drives one server connection through its states. Connect tears down what there was, stores the
 * parameters and starts a connect thread; that thread's report creates the writer and the reader
 * and queues the login, and the login's answer decides between connected and refused. After
 * construction, nState changes only under csState, and the reports that decide an attempt test it
 * first, so one that arrives after a teardown began has no effect on the state. DisconnectInternal
 * is the single teardown, used before each new attempt, on a change of listener and in the
 * destructor.
 */
#include "imageserver/ImageServerConnection.h"

#include <algorithm>
#include <chrono>
#include <exception>

#include "foundation/Prefetch.h"
#include "foundation/Reactor.h"
#include "foundation/Socket.h"
#include "foundation/Thread.h"
#include "imageserver/CameraConnectThread.h"
#include "imageserver/CameraReadThread.h"
#include "imageserver/CameraWriter.h"
#include "imageserver/Responses.h"

using NmThread::CmAutoLock;

namespace
{

// Request ids run from 0 (the connect request) to this value, then wrap.
const int REQUEST_ID_LIMIT = 10000;

// A port outside the TCP range cannot be reached; port 0 makes the attempt
// fail like any other unreachable server.
uint16_t ToTcpPort(int nPort)
{
    // A plain cast would wrap instead: 70000 would become 4464, a valid port that nobody asked
    // for.
    return nPort >= 1 && nPort <= 65535 ? static_cast<uint16_t>(nPort) : 0;
}

}  // namespace

CmImageServerConnection::CmImageServerConnection()
    : pSignalling(nullptr),
      nState(CONNECTION_STATE_DISCONNECTED),
      nFailureCode(CONNECTION_FAILURE_NONE),
      pStream(nullptr),
      pConnectThread(nullptr),
      nRequestIdCounter(0),
      nConnectRequestId(0),
      nPort(0),
      pWriter(nullptr),
      pReadThread(nullptr),
      bAlwaysStdJpeg(false),
      threadLink(*this)
{
}

// The teardown still reports OnDisconnected to an attached listener, so the listener must exist
// until the destructor has run, or be detached earlier with SetSignalling(nullptr).
CmImageServerConnection::~CmImageServerConnection()
{
    CmAutoLock lock(csOperation);
    DisconnectInternal();
    pSignalling = nullptr;
}

std::string CmImageServerConnection::GetDisplayName()
{
    return "Unknown";
}

bool CmImageServerConnection::ConnectWithParameters(const std::string& sUserName, const std::string& sPassword,
                                                    const std::string& sHostName, int nPort,
                                                    const std::string& sSourceGuid)
{
    CmAutoLock lock(csOperation);
    // With an empty configuration text, OnResponse later fills it with the camera markup from the
    // login's answer.
    return Connect(sUserName, sPassword, sHostName, nPort, sSourceGuid, std::string(), std::string(), false);
}

// Works on copies because Connect takes references, overwrites the members and reads its arguments
// again after releasing csState. Passing the members themselves would make those later reads run
// without the lock.
bool CmImageServerConnection::Reconnect()
{
    CmAutoLock lock(csOperation);
    std::string sStoredUserName, sStoredPassword, sStoredHostName, sStoredGuid;
    std::string sStoredConnectParam, sStoredConfigurationXml;
    int nStoredPort = 0;
    bool bStoredAlwaysStdJpeg = false;
    {
        CmAutoLock stateLock(csState);
        sStoredUserName = sUserName;
        sStoredPassword = sPassword;
        sStoredHostName = sHostName;
        nStoredPort = nPort;
        sStoredGuid = sSourceGuid;
        sStoredConnectParam = sConnectParam;
        sStoredConfigurationXml = sConfigurationXml;
        bStoredAlwaysStdJpeg = bAlwaysStdJpeg;
    }
    return Connect(sStoredUserName, sStoredPassword, sStoredHostName, nStoredPort, sStoredGuid, sStoredConnectParam,
                   sStoredConfigurationXml, bStoredAlwaysStdJpeg);
}

bool CmImageServerConnection::Connect(const std::string& sNewUserName, const std::string& sNewPassword,
                                      const std::string& sNewHostName, int nNewPort, const std::string& sNewSourceGuid,
                                      const std::string& sNewConnectParam, const std::string& sNewConfigurationXml,
                                      bool bNewAlwaysStdJpeg)
{
    // Must come before the new values are stored: the teardown uses the old thread pointers and
    // ends by setting the state to disconnected, which would wipe out the connecting state set
    // below. The listener therefore hears OnDisconnected at the start of an attempt, even when
    // there was nothing to tear down.
    DisconnectInternal();
    {
        CmAutoLock lock(csState);
        sUserName = sNewUserName;
        sPassword = sNewPassword;
        sHostName = sNewHostName;
        nPort = nNewPort;
        sSourceGuid = sNewSourceGuid;
        sConnectParam = sNewConnectParam;
        sConfigurationXml = sNewConfigurationXml;
        bAlwaysStdJpeg = bNewAlwaysStdJpeg;
        nState = CONNECTION_STATE_CONNECTING;
        nFailureCode = CONNECTION_FAILURE_NONE;
    }
    requestLog.Begin(sNewHostName, nNewPort);
    requestLog.Line("connecting as user \"" + sNewUserName + "\" to source " + sNewSourceGuid);
    llConnectRoundTripMs = -1;
    std::string sRequest;
    {
        CmAutoLock lock(csRequest);
        // The login takes id 0 directly, without NextRequestId, so the first request after it gets
        // id 1.
        nRequestIdCounter = 0;
        nConnectRequestId = 0;
        sRequest = requestBuilder.BuildConnectRequest(nConnectRequestId, sNewUserName, sNewPassword, sNewSourceGuid,
                                                      sNewConnectParam, bNewAlwaysStdJpeg);
    }

    CmCameraConnectThread* pThread = nullptr;
    bool bStarted = false;
    // An empty text means the login could not be written. No thread is started then, and the block
    // for failed starts below reports the attempt as refused, with bLoginSent left false.
    if (!sRequest.empty())
    {
        try
        {
            pThread = new CmCameraConnectThread(ToTcpPort(nNewPort), sNewHostName, &threadLink);
            CmAutoLock lock(csState);
            // OnConnectThreadFinished sends this text once the TCP connection is open, so it has
            // to be stored before the thread runs.
            sConnectRequest = sRequest;
            pConnectThread = pThread;
            // Started under the state lock, so that the thread's report, which
            // takes that lock, finds the pointer set.
            pThread->Run(nullptr);
            bStarted = true;
        }
        catch (const NmError::CmError&)
        {
        }
        catch (const std::exception&)
        {
        }
    }
    if (!bStarted)
    {
        // The attempt fails at once. A login that cannot be written would fail
        // again; a thread the system could not start may start next time.
        {
            CmAutoLock lock(csState);
            // Run may have thrown after the pointer was stored. It is cleared before the thread
            // object is deleted, so that a later teardown does not release it a second time.
            pConnectThread = nullptr;
            nState = CONNECTION_STATE_DISCONNECTED;
            nFailureCode = sRequest.empty() ? CONNECTION_FAILURE_REFUSED : CONNECTION_FAILURE_UNREACHABLE;
            lastFailure = SmConnectionFailureDetail();
            lastFailure.nFailureCode = nFailureCode;
        }
        // Never started, so deleting it waits for nothing.
        delete pThread;
        requestLog.Line(sRequest.empty() ? "failed: the login request cannot be written"
                                         : "failed: no thread for the attempt");
        if (pSignalling != nullptr)
        {
            // This call comes before Connect returns, with csOperation still held by the caller.
            // The listener can thus learn of the failure before the caller sees the result, which
            // is true in this case as well.
            pSignalling->OnConnectionFailed();
        }
    }
    return true;
}

void CmImageServerConnection::Disconnect()
{
    CmAutoLock lock(csOperation);
    DisconnectInternal();
}

bool CmImageServerConnection::SetSignalling(CmImageServerSignalling* pNewSignalling)
{
    // The order matters: received data is passed on through pSignalling without a lock, so the
    // pointer changes only after the teardown has joined the reader. The old listener hears
    // OnDisconnected from the teardown, the new one from the call below.
    CmAutoLock lock(csOperation);
    DisconnectInternal();
    pSignalling = pNewSignalling;
    if (pSignalling != nullptr)
    {
        pSignalling->OnDisconnected();
    }
    return true;
}

bool CmImageServerConnection::StartLive(int nCompressionRate, const std::string& sAttributes)
{
    // Held from taking the id to queueing the text, so that requests from several threads enter
    // the queue in the order of their ids. An id is used up even if its request is then not sent.
    CmAutoLock lock(csRequest);
    const int nRequestId = NextRequestId();
    const std::string sText = requestBuilder.BuildLiveRequest(nRequestId, nCompressionRate, sAttributes);
    return !sText.empty() && SendRequest(sText, false, nRequestId);
}

bool CmImageServerConnection::Stop()
{
    CmAutoLock lock(csRequest);
    const int nRequestId = NextRequestId();
    const std::string sText = requestBuilder.BuildStopRequest(nRequestId);
    // Sent as a request that waits for its response, unlike the live request. A teardown that
    // follows at once therefore gives the server a short time to answer the stop before the reader
    // ends.
    return !sText.empty() && SendRequest(sText, true, nRequestId);
}

// Decides the race with the login's answer under csState: whichever changes the state from
// connecting first wins. If the answer was first, this returns false and leaves the connection as
// it is.
bool CmImageServerConnection::FailUndecidedAttempt()
{
    CmAutoLock lock(csOperation);
    {
        CmAutoLock stateLock(csState);
        if (nState != CONNECTION_STATE_CONNECTING)
        {
            return false;
        }
        // From here on a late answer to the login changes nothing.
        nState = CONNECTION_STATE_BROKEN;
    }
    DisconnectInternal();
    {
        CmAutoLock stateLock(csState);
        // Set after the teardown, which resets the code to CONNECTION_FAILURE_NONE. The listener
        // hears OnDisconnected from the teardown first and OnConnectionFailed after it.
        nFailureCode = CONNECTION_FAILURE_UNANSWERED;
    }
    if (pSignalling != nullptr)
    {
        pSignalling->OnConnectionFailed();
    }
    return true;
}

int64_t CmImageServerConnection::GetUnansweredMs()
{
    CmAutoLock lock(csState);
    // While connected the writer exists; during a teardown the state
    // is no longer connected.
    std::chrono::steady_clock::time_point since;
    if (nState != CONNECTION_STATE_CONNECTED || pWriter == nullptr || !pWriter->GetAwaitedSince(since))
    {
        return 0;
    }
    // The later of the two times counts, so a server that keeps sending is not taken for silent.
    // With a request sent at 1000, a packet at 1400 and the clock at 2000, the result is 600, not
    // 1000.
    const int64_t llSinceMs =
        std::max(std::chrono::duration_cast<std::chrono::milliseconds>(since.time_since_epoch()).count(),
                 llLastReceivedMs.load(std::memory_order_relaxed));
    return std::max<int64_t>(SteadyMs() - llSinceMs, 0);
}

void CmImageServerConnection::NoteReceived()
{
    // On the reactor thread, with every packet: its batch's time, not the
    // clock's, and no lock (see llLastReceivedMs). Relaxed: a time alone,
    // which orders nothing else, and a plain store, which does not wait for
    // the line as an ordered exchange would.
    llLastReceivedMs.store(NmReactor::BatchNow(), std::memory_order_relaxed);
}

// Waits for a connect or teardown in progress, as that holds csOperation. It must not be called
// from a listener call that delivers received data: a teardown joins the reader while holding
// csOperation, and each side would wait for the other. GetState, GetFailureCode and
// GetLastFailureDetail take the same lock.
bool CmImageServerConnection::IsConnected()
{
    CmAutoLock lock(csOperation);
    CmAutoLock stateLock(csState);
    return nState == CONNECTION_STATE_CONNECTED;
}

int CmImageServerConnection::GetState()
{
    CmAutoLock lock(csOperation);
    CmAutoLock stateLock(csState);
    // A teardown replaces its own CONNECTION_STATE_BROKEN before it releases csOperation, so that
    // value, when seen here, comes from OnConnectionBroken.
    return nState;
}

int CmImageServerConnection::GetFailureCode()
{
    CmAutoLock lock(csOperation);
    CmAutoLock stateLock(csState);
    return nState == CONNECTION_STATE_DISCONNECTED ? nFailureCode : CONNECTION_FAILURE_NONE;
}

SmConnectionFailureDetail CmImageServerConnection::GetLastFailureDetail()
{
    CmAutoLock lock(csOperation);
    CmAutoLock stateLock(csState);
    return lastFailure;
}

int64_t CmImageServerConnection::SteadyMs()
{
    return NmReactor::Now();
}

int64_t CmImageServerConnection::GetConnectRoundTripMs() const
{
    return llConnectRoundTripMs;
}

int CmImageServerConnection::NextRequestId()
{
    ++nRequestIdCounter;
    // From 9999 the increment gives 10000, which becomes 0, the id the login had. Ids are
    // therefore unique only within a run of 10000 requests.
    if (nRequestIdCounter >= REQUEST_ID_LIMIT)
    {
        nRequestIdCounter = 0;
    }
    return nRequestIdCounter;
}

bool CmImageServerConnection::SendRequest(const std::string& sText, bool bWaitForResponse, int nRequestId,
                                          bool bPipelined)
{
    // The state test and the queueing share one hold of csState with the teardown's change to
    // broken. A request is thus either queued before the writer is told to finish, or refused; the
    // test also keeps this method off a writer that is being deleted.
    CmAutoLock lock(csState);
    if (nState != CONNECTION_STATE_CONNECTED || pWriter == nullptr)
    {
        return false;
    }
    if (!pWriter->Enqueue(sText, bWaitForResponse, nRequestId, bPipelined))
    {
        requestLog.Line("request " + std::to_string(nRequestId) + " \"" + CmRequestLog::MethodOf(sText) +
                        "\" dropped: the write queue is full");
        return false;
    }
    requestLog.Sent(nRequestId, sText);
    return true;
}

CmDomDocument CmImageServerConnection::GetConfigurationDocument(CmDomWrapper& wrapper)
{
    // Only the copy is made under csState. Parsing happens after its release, so the connection
    // threads do not wait for it.
    std::string sXml;
    {
        CmAutoLock lock(csState);
        if (nState != CONNECTION_STATE_CONNECTED)
        {
            return CmDomDocument();
        }
        sXml = sConfigurationXml;
    }
    return sXml.empty() ? CmDomDocument() : wrapper.LoadDocument(sXml);
}

// Both values change in one hold of csState, so Reconnect cannot copy a new parameter with an old
// document. While connected, GetConfigurationDocument uses the new text at once; the parameter
// takes effect with the next Reconnect.
void CmImageServerConnection::SetConnectParamAndConfiguration(const std::string& sNewConnectParam,
                                                              const std::string& sNewConfigurationXml)
{
    CmAutoLock lock(csState);
    sConnectParam = sNewConnectParam;
    sConfigurationXml = sNewConfigurationXml;
}

// The caller holds csOperation, which keeps two teardowns from deleting the same objects. The
// state lock is held only in short blocks, never across the waits, because OnResponse needs it to
// pass on the answer for which the writer may be waiting.
void CmImageServerConnection::DisconnectInternal()
{
    CmCameraReadThread* pRead = nullptr;
    CmCameraWriter* pWrite = nullptr;
    {
        CmAutoLock lock(csState);
        // From here on the threads' reports change nothing and no request is
        // accepted.
        nState = CONNECTION_STATE_BROKEN;
        // Only copied here: the members stay set until the threads are done, since OnResponse must
        // still find pWriter to report an answer during the wait.
        pRead = pReadThread;
        pWrite = pWriter;
    }
    // The writer goes first: it sends what is still queued (a "stop", say)
    // and waits, briefly, for the answer, which the reader still reads. The
    // reader reports to the writer, so the writer object outlives it.
    if (pWrite != nullptr)
    {
        pWrite->Finish();
    }
    if (pRead != nullptr)
    {
        pRead->RequestStop();
        try
        {
            pRead->Join();
        }
        catch (const NmError::CmError&)
        {
        }
    }
    // Deleted while the members still point to them. By now the reader, which uses pWriter without
    // testing the state, has been joined, and the broken state keeps SendRequest and
    // GetUnansweredMs away from it.
    delete pRead;
    delete pWrite;

    CmCameraConnectThread* pConnect = nullptr;
    NmSocket::CmStreamSocketConnection* pOpened = nullptr;
    {
        CmAutoLock lock(csState);
        pReadThread = nullptr;
        pWriter = nullptr;
        pConnect = pConnectThread;
        pConnectThread = nullptr;
        pOpened = pStream;
        pStream = nullptr;
    }
    // The stream belongs to the connect thread's client, so it is closed through that client,
    // before the thread is released and after the reader and writer built on it are gone.
    if (pOpened != nullptr && pConnect != nullptr)
    {
        try
        {
            pConnect->GetSocketClient().Disconnect(pOpened);
        }
        catch (const NmError::CmError&)
        {
        }
    }
    // A connect thread still in its TCP attempt is abandoned, not waited for;
    // it ends by itself without reporting here.
    CmCameraConnectThread::Release(pConnect);
    // A teardown that found neither thread, such as the one that opens a first attempt, writes no
    // line.
    if (pRead != nullptr || pWrite != nullptr)
    {
        requestLog.Line("disconnected");
    }

    {
        CmAutoLock lock(csState);
        nState = CONNECTION_STATE_DISCONNECTED;
        nFailureCode = CONNECTION_FAILURE_NONE;
    }
    if (pSignalling != nullptr)
    {
        pSignalling->OnDisconnected();
    }
}

// Takes the attempt from an open TCP connection to a queued login. The state stays connecting when
// this succeeds; OnResponse makes the decision when the answer arrives.
void CmImageServerConnection::OnConnectThreadFinished()
{
    bool bFailed = false;
    {
        CmAutoLock lock(csState);
        // A teardown or FailUndecidedAttempt came first; the attempt is no longer wanted, so
        // nothing is created and the listener is not called.
        if (nState != CONNECTION_STATE_CONNECTING || pConnectThread == nullptr)
        {
            return;
        }
        pStream = pConnectThread->GetConnection();
        if (pStream != nullptr)
        {
            try
            {
                // The writer is stored and started before the reader, because OnMedia reads
                // pWriter without a lock as soon as the reader runs.
                pWriter = new CmCameraWriter(pStream);
                pWriter->Start();
                pReadThread = new CmCameraReadThread(pStream, &threadLink);
                pReadThread->Run(nullptr);
                llConnectSentMs = SteadyMs();
                // Queued directly, since SendRequest refuses everything until the login is
                // accepted. The send time is taken just before, so the round trip includes the
                // time in the queue.
                pWriter->Enqueue(sConnectRequest, true, nConnectRequestId);
                llLastReceivedMs.store(SteadyMs(), std::memory_order_relaxed);
                requestLog.Line("TCP connected");
                requestLog.Sent(nConnectRequestId, sConnectRequest);
            }
            catch (const NmError::CmError&)
            {
                bFailed = true;
            }
            catch (const std::exception&)
            {
                bFailed = true;
            }
        }
        else
        {
            bFailed = true;
        }
        if (bFailed)
        {
            requestLog.Line(pStream != nullptr ? "failed: the connection threads did not start"
                                               : "failed: the server cannot be reached");
            // Threads that did start are stopped by the next teardown.
            nState = CONNECTION_STATE_DISCONNECTED;
            nFailureCode = CONNECTION_FAILURE_UNREACHABLE;
            lastFailure = SmConnectionFailureDetail();
            lastFailure.nFailureCode = nFailureCode;
            // Only a failed TCP attempt has a cause to copy. When the stream opened but the
            // threads did not start, the code is the same, with bHostNotFound false and a system
            // error of 0.
            if (pStream == nullptr)
            {
                lastFailure.bHostNotFound = pConnectThread->IsHostNotFound();
                lastFailure.nSystemErrorCode = pConnectThread->GetSystemErrorCode();
            }
        }
    }
    if (bFailed && pSignalling != nullptr)
    {
        pSignalling->OnConnectionFailed();
    }
}

// Takes ownership of pResponse: it goes to the listener when connected and is deleted otherwise,
// including the login's own answer, of which the listener learns through OnConnected or
// OnConnectionFailed. Decisions are made under csState and kept in two local variables, so that
// the listener can be called after the lock is released.
void CmImageServerConnection::OnResponse(CmResponseBase* pResponse)
{
    enum
    {
        UNDECIDED,
        ACCEPTED,
        REFUSED
    } nOutcome = UNDECIDED;
    bool bForward = false;
    {
        CmAutoLock lock(csState);
        NoteReceived();
        if (nState == CONNECTION_STATE_CONNECTED)
        {
            bForward = true;
            requestLog.Answered(pResponse->nRequestId, "a response");
        }
        else if (nState == CONNECTION_STATE_CONNECTING && pResponse->nType == RESPONSE_TYPE_CONNECT)
        {
            // The test of nType above is what makes this cast valid.
            const CmConnectResponse* pConnect = static_cast<const CmConnectResponse*>(pResponse);
            if (pConnect->bConnected)
            {
                // A document given by the host takes precedence. Markup stored here is among the
                // values Reconnect passes on, so it stays in use over reconnects until other
                // configuration text replaces it.
                if (sConfigurationXml.empty())
                {
                    sConfigurationXml = pConnect->sCameraXml;
                }
                nState = CONNECTION_STATE_CONNECTED;
                nOutcome = ACCEPTED;
                requestLog.Answered(pResponse->nRequestId, "the server");
                requestLog.Line("login accepted, server version " + std::to_string(pConnect->nServerVersionMajor) +
                                "." + std::to_string(pConnect->nServerVersionMinor));
                // Stored before OnConnected is called below, so that a listener asking from there
                // gets the time and not -1.
                llConnectRoundTripMs = SteadyMs() - llConnectSentMs;
            }
            else
            {
                // The threads keep running until the next teardown. If the server now closes the
                // connection, OnConnectionBroken finds the state already disconnected and reports
                // no loss after the refusal.
                nState = CONNECTION_STATE_DISCONNECTED;
                nFailureCode = CONNECTION_FAILURE_REFUSED;
                lastFailure = SmConnectionFailureDetail();
                lastFailure.nFailureCode = nFailureCode;
                lastFailure.bLoginSent = true;
                lastFailure.sServerReason = pConnect->sErrorReason;
                nOutcome = REFUSED;
                requestLog.Answered(pResponse->nRequestId, "the server");
                requestLog.Line("login refused by the server: " + (pConnect->sErrorReason.empty()
                                                                       ? std::string("no reason given")
                                                                       : pConnect->sErrorReason));
            }
        }
        // Also during a teardown: the writer then waits for the answer to a
        // "stop" it has just sent, and would otherwise wait out its time.
        if (pWriter != nullptr)
        {
            pWriter->OnResponseReceived(pResponse->nRequestId);
        }
    }
    if (bForward && pSignalling != nullptr)
    {
        pSignalling->OnResponse(pResponse);
    }
    else
    {
        delete pResponse;
    }
    // From here on pResponse may no longer be used: the listener owns it or it has been deleted.
    // Only nOutcome is read, and it stays undecided whenever the response was forwarded.
    if (pSignalling != nullptr)
    {
        if (nOutcome == ACCEPTED)
        {
            pSignalling->OnConnected();
        }
        else if (nOutcome == REFUSED)
        {
            pSignalling->OnConnectionFailed();
        }
    }
}

// Takes ownership of the package and, unlike OnResponse, does not test the state, so a package
// read during a teardown still reaches the listener. It is not reported to the writer as the
// answer to a request.
void CmImageServerConnection::OnLiveStatus(CmLiveStatusInfoResponse* pResponse)
{
    NoteReceived();
    if (pSignalling != nullptr)
    {
        pSignalling->OnLiveStatus(pResponse);
    }
    else
    {
        delete pResponse;
    }
}

// Runs for each frame without csState: pWriter is set before the reader starts and cleared after
// it is joined, and the listener changes only after a teardown. The request id is read for the
// writer and the log before the frame is handed over, because the listener owns it afterwards.
void CmImageServerConnection::OnMedia(CmMediaResponse* pResponse)
{
    NoteReceived();
    // The writer outlives the reader that makes this call.
    if (pWriter != nullptr)
    {
        pWriter->OnResponseReceived(pResponse->nRequestId);
    }
    requestLog.Answered(pResponse->nRequestId, "a frame");
    if (pSignalling != nullptr)
    {
        pSignalling->OnMedia(pResponse);
    }
    else
    {
        delete pResponse;
    }
}

// Works in stages because each one follows pointers that the stage before has fetched: first the
// members, then the objects they point to, then the listener's own data. The listener counts its
// stages from 0, so stage 3 here is its stage 1. False means that there is nothing further to
// fetch.
bool CmImageServerConnection::PrefetchMedia(int nStage)
{
    // What OnMedia reads, read as it reads it: without a lock, as neither
    // the writer nor the listener changes while the reader runs.
    if (nStage == 0)
    {
        NmPrefetch::Line(&pSignalling);
        NmPrefetch::Line(&pWriter);
        NmPrefetch::Line(&llLastReceivedMs);
        return true;
    }
    if (nStage == 1)
    {
        if (pWriter != nullptr)
            NmPrefetch::Line(pWriter->AnswerMark());
        NmPrefetch::Line(pSignalling);
        return pSignalling != nullptr;
    }
    return pSignalling != nullptr && pSignalling->PrefetchMedia(nStage - 2);
}

// Reports a loss at most once per attempt, as the first call leaves the state broken. A connection
// that ends before the login is answered also counts as lost, not as failed, and sets no failure
// code. During a teardown the state is already broken, so the end of its own stream is not
// reported. The threads and the stream stay until the next teardown.
void CmImageServerConnection::OnConnectionBroken()
{
    bool bLost = false;
    {
        CmAutoLock lock(csState);
        if (nState == CONNECTION_STATE_CONNECTED || nState == CONNECTION_STATE_CONNECTING)
        {
            nState = CONNECTION_STATE_BROKEN;
            bLost = true;
        }
    }
    // Made after the state lock is released: the listener may stop a player
    // whose thread is just asking for data, which takes that lock.
    if (bLost)
    {
        requestLog.Line("connection lost");
    }
    if (bLost && pSignalling != nullptr)
    {
        pSignalling->OnConnectionLost();
    }
}
