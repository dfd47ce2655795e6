#pragma once

#include <chrono>
#include <atomic>
#include <cstdint>
#include <string>

#include "foundation/DomWrapper.h"
#include "foundation/ThreadMutex.h"
#include "imageserver/CameraThreadOwner.h"
#include "imageserver/CommandRequestBuilder.h"
#include "imageserver/ImageServerSignalling.h"
#include "imageserver/RequestLog.h"

class CmCameraConnectThread;
class CmCameraReadThread;
class CmCameraWriter;

namespace NmSocket
{
class CmStreamSocketConnection;
}

enum
{
    CONNECTION_STATE_DISCONNECTED = 1,
    CONNECTION_STATE_CONNECTING = 2,
    CONNECTION_STATE_CONNECTED = 3,
    CONNECTION_STATE_BROKEN = 4
};

enum
{
    CONNECTION_FAILURE_NONE = 0,
    CONNECTION_FAILURE_UNREACHABLE = 1,  // the TCP connection did not open
    CONNECTION_FAILURE_REFUSED = 2,      // the server answered the login with no
    CONNECTION_FAILURE_UNANSWERED = 3    // the login had no answer in time
};

// What a host can tell its user about a failed attempt.
struct SmConnectionFailureDetail
{
    int nFailureCode = CONNECTION_FAILURE_NONE;
    // CONNECTION_FAILURE_UNREACHABLE: the host name did not resolve, or the
    // system's error number of the TCP attempt (0 when it gave none).
    bool bHostNotFound = false;
    int nSystemErrorCode = 0;
    // CONNECTION_FAILURE_REFUSED: the server's reason (its errorreason); empty
    // when the login could not even be written and so was never sent.
    bool bLoginSent = false;
    std::string sServerReason;
};

// The client side of one image server connection: it stores the connection
// parameters, opens the TCP connection on a connect thread, logs in, sends
// live, goto and stop requests through its writer, and passes what its
// reader receives on to one listener.
//
// Locks, in this order: csOperation (held by the public operations that
// connect, disconnect or query, for their whole duration, and across the
// teardown, which joins the connection threads); csRequest (the request
// builder and the request-id counter; the request operations take it instead
// of csOperation so that a request made during a teardown fails at once
// instead of waiting for the threads to end); csState (the state, the failure
// code, the stored parameters and the thread pointers). The connection
// threads take only csState, and no listener call is made while it is held.
class CmImageServerConnection
{
public:
    CmImageServerConnection();
    virtual ~CmImageServerConnection();

    CmImageServerConnection(const CmImageServerConnection&) = delete;
    CmImageServerConnection& operator=(const CmImageServerConnection&) = delete;

    virtual std::string GetDisplayName();

    // Starts an attempt with an empty connect parameter and no configuration
    // XML; true once it has started (the outcome reaches the listener).
    bool ConnectWithParameters(const std::string& sUserName, const std::string& sPassword, const std::string& sHostName,
                               int nPort, const std::string& sSourceGuid);
    // Starts an attempt with the stored parameters.
    bool Reconnect();
    void Disconnect();
    // Disconnects, then attaches the listener (or none) and tells it
    // OnDisconnected.
    bool SetSignalling(CmImageServerSignalling* pSignalling);

    // Requests; false when not connected, when the text cannot be built, or
    // when the write queue is full.
    bool StartLive(int nCompressionRate, const std::string& sAttributes);
    bool Stop();

    // Ends an attempt that is still connecting (its TCP connect or its login
    // still waits) as failed, with CONNECTION_FAILURE_UNANSWERED and
    // OnConnectionFailed. False when the attempt was decided meanwhile.
    bool FailUndecidedAttempt();

    bool IsConnected();
    int GetState();
    // While connected and a request sent waits for its answer: the
    // milliseconds since that request was sent or since anything last
    // arrived from the server, whichever is later. 0 otherwise.
    int64_t GetUnansweredMs();
    // The reason of the last failed attempt while disconnected; 0 otherwise.
    int GetFailureCode();
    // Why the last attempt that failed did, kept after the teardown that
    // follows a failure (which clears GetFailureCode) until the next failure;
    // a failure code of 0 before any.
    SmConnectionFailureDetail GetLastFailureDetail();
    // How long the login of the current connection took from its request to
    // its answer, in milliseconds; -1 before the answer. Takes no lock (the
    // listener may ask from OnConnected).
    int64_t GetConnectRoundTripMs() const;

protected:
    // Under csOperation (held by the caller): tears down what there is, stores
    // the eight values and starts a connect thread. True.
    bool Connect(const std::string& sUserName, const std::string& sPassword, const std::string& sHostName, int nPort,
                 const std::string& sSourceGuid, const std::string& sConnectParam, const std::string& sConfigurationXml,
                 bool bAlwaysStdJpeg);
    // Hands a built request to the writer; false when not connected or
    // the queue is full. Under csRequest.
    // A pipelined request may be in flight together with other pipelined
    // ones (see CmCameraWriter).
    bool SendRequest(const std::string& sText, bool bWaitForResponse, int nRequestId, bool bPipelined = false);
    // Under csRequest: 1, 2, ..., 9999, 0, 1, ... after a connect.
    int NextRequestId();
    // The configuration XML as a document while connected; null otherwise.
    CmDomDocument GetConfigurationDocument(CmDomWrapper& wrapper);
    void SetConnectParamAndConfiguration(const std::string& sConnectParam, const std::string& sConfigurationXml);

    NmThread::CmCriticalSection csOperation;
    NmThread::CmCriticalSection csRequest;
    CmCommandRequestBuilder requestBuilder;  // under csRequest

private:
    // What the connection threads call; a member of its own so that its
    // target never changes while the object is being destroyed.
    class CmThreadLink : public ImCameraThreadOwner
    {
    public:
        explicit CmThreadLink(CmImageServerConnection& connection)
            : connection(connection)
        {
        }
        void OnConnectThreadFinished() override { connection.OnConnectThreadFinished(); }
        void OnResponse(CmResponseBase* pResponse) override { connection.OnResponse(pResponse); }
        void OnLiveStatus(CmLiveStatusInfoResponse* pResponse) override { connection.OnLiveStatus(pResponse); }
        void OnMedia(CmMediaResponse* pResponse) override { connection.OnMedia(pResponse); }
        bool PrefetchMedia(int nStage) override { return connection.PrefetchMedia(nStage); }
        void OnConnectionBroken() override { connection.OnConnectionBroken(); }

    private:
        CmImageServerConnection& connection;
    };

    static int64_t SteadyMs();
    void DisconnectInternal();
    void OnConnectThreadFinished();
    void OnResponse(CmResponseBase* pResponse);
    void OnLiveStatus(CmLiveStatusInfoResponse* pResponse);
    void OnMedia(CmMediaResponse* pResponse);
    bool PrefetchMedia(int nStage);
    void OnConnectionBroken();
    void NoteReceived();

    std::string sUserName;
    std::string sPassword;  // needed to log in again; never logged or shown
    std::string sConnectParam;
    std::string sConfigurationXml;
    CmImageServerSignalling* pSignalling;  // not owned
    NmThread::CmCriticalSection csState;
    int nState;
    int nFailureCode;
    SmConnectionFailureDetail lastFailure;        // under csState
    NmSocket::CmStreamSocketConnection* pStream;  // owned by the connect thread's client
    CmCameraConnectThread* pConnectThread;
    int nRequestIdCounter;  // under csRequest
    int nConnectRequestId;
    std::string sConnectRequest;
    std::string sHostName;
    int nPort;
    std::string sSourceGuid;
    CmCameraWriter* pWriter;
    CmCameraReadThread* pReadThread;
    // When a response, a frame or a live package last arrived, or the
    // connection opened, in milliseconds of the steady clock (NmReactor::Now).
    // Written by the reactor with every packet and read by the supervision:
    // one atomic value, which a lock would add nothing to.
    std::atomic<int64_t> llLastReceivedMs{0};
    bool bAlwaysStdJpeg;
    CmRequestLog requestLog;  // the diagnostic log's lines of this connection
    std::atomic<int64_t> llConnectSentMs{0};
    std::atomic<int64_t> llConnectRoundTripMs{-1};
    CmThreadLink threadLink;
};
