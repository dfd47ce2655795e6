#pragma once

// Support for the client tests: a listener that records what a connection
// object reports, an owner that records what the connection threads report,
// and a raw peer on 127.0.0.1 that plays the server byte by byte.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/Socket.h"
#include "imageserver/CameraThreadOwner.h"
#include "imageserver/ImageServerSignalling.h"
#include "tools/testserver/Listener.h"

// Generous bound for anything a test waits for; reaching it is a failure.
const int TEST_WAIT_MS = 30000;

// One report, in the order it arrived.
struct CmReport
{
    enum Kind
    {
        CONNECTED,
        CONNECTION_FAILED,
        CONNECTION_LOST,
        RESPONSE,
        LIVE_STATUS,
        MEDIA,
        DISCONNECTED,
        CONNECT_THREAD_FINISHED
    };
    Kind nKind;
    int32_t nType = 0;        // RESPONSE: the record's type code
    int32_t nRequestId = 0;   // RESPONSE, MEDIA
    int64_t llCurrentMs = 0;  // MEDIA
    int64_t llPrevMs = 0;     // MEDIA
    std::string sData;        // MEDIA: the payload; LIVE_STATUS: the block text
};

// A thread-safe list of reports with waits on it.
class CmReportLog
{
public:
    void Add(const CmReport& report);
    std::vector<CmReport> GetReports();
    size_t Count(CmReport::Kind nKind);
    // Waits until at least nCount reports of the kind have arrived.
    bool WaitFor(CmReport::Kind nKind, size_t nCount, int nTimeoutMs = TEST_WAIT_MS);
    void Clear();

private:
    std::mutex lock;
    std::condition_variable changed;
    std::vector<CmReport> reports;
};

// Records every listener call.
class CmRecordingSignalling : public CmImageServerSignalling, public CmReportLog
{
public:
    void OnConnected() override;
    void OnConnectionFailed() override;
    void OnConnectionLost() override;
    void OnResponse(CmResponseBase* pResponse) override;
    void OnLiveStatus(CmLiveStatusInfoResponse* pResponse) override;
    void OnMedia(CmMediaResponse* pResponse) override;
    void OnDisconnected() override;
};

// Records every report of the connection threads.
class CmRecordingOwner : public ImCameraThreadOwner, public CmReportLog
{
public:
    void OnConnectThreadFinished() override;
    void OnResponse(CmResponseBase* pResponse) override;
    void OnLiveStatus(CmLiveStatusInfoResponse* pResponse) override;
    void OnMedia(CmMediaResponse* pResponse) override;
    void OnConnectionBroken() override;
};

// The server end of a loopback TCP connection, driven by the test's thread.
class CmRawPeer
{
public:
    CmRawPeer();
    ~CmRawPeer();

    // Listens on 127.0.0.1 with a port of its own.
    bool Listen(int nBacklog = 16);
    uint16_t GetPort() const { return listener.GetPort(); }
    NmTestServer::CmTcpListener& GetListener() { return listener; }

    // Accepts the next client (closing the previous one).
    bool Accept(int nTimeoutMs = TEST_WAIT_MS);
    // Sends all bytes, in pieces of nPiece bytes (0: as few as possible).
    bool Send(const std::string& sBytes, size_t nPiece = 0);
    // Receives until what arrived since the last Take contains sNeedle.
    bool ReceiveUntil(const std::string& sNeedle, int nTimeoutMs = TEST_WAIT_MS);
    // Receives until the client closes its side; true when it did.
    bool WaitForClose(int nTimeoutMs = TEST_WAIT_MS);
    // Receives nBytes more and drops them, unless the time runs out or the
    // client closes; how many came. What arrived before stays to be taken.
    size_t Discard(size_t nBytes, int nTimeoutMs = TEST_WAIT_MS);
    // What arrived and has not been taken yet; takes it.
    std::string Take();
    // Only what has arrived so far, without waiting.
    std::string Peek();
    void CloseClient();

private:
    // One receive of what is there; false when the client closed or failed.
    bool ReceiveAvailable(int nTimeoutMs);

    NmTestServer::CmTcpListener listener;
    NmTestServer::ServerSocket nClient;
    std::string sReceived;
};

// A connected pair: a client connection of the product's socket to a raw
// peer on 127.0.0.1.
class CmLoopbackPair
{
public:
    CmLoopbackPair();
    ~CmLoopbackPair();
    bool Open();
    NmSocket::CmStreamSocketConnection* GetConnection() { return pConnection; }
    CmRawPeer& GetPeer() { return peer; }

private:
    CmRawPeer peer;
    NmSocket::CmStreamSocketClient client;
    NmSocket::CmStreamSocketConnection* pConnection;
};

// A method response text with its terminator.
std::string MethodResponse(const std::string& sBody);
std::string ConnectAccepted(int nRequestId, const std::string& sDisplayName);
// A media frame: header lines, payload, trailer (CR LF CR LF unless given).
std::string MediaFrame(int nRequestId, int64_t llCurrentMs, const std::string& sPayload,
                       const std::string& sTrailer = "\r\n\r\n");
