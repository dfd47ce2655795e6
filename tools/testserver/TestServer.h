#pragma once

// The test image server: serves the audio of one or more sources to clients
// over the image server protocol, on a loopback port of its own, with faults
// that tests switch on.
//
//   NmTestServer::CmTestServerConfig config;
//   config.sUser = "viewer";
//   config.sPassword = sPasswordFromTheTest;
//   config.sources.push_back(source);
//   NmTestServer::CmTestServer server(config);
//   server.Start();            // config.nPort 0: any free port
//   ... connect to 127.0.0.1:server.GetPort() ...
//   server.Stop();             // also done by the destructor

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/testserver/Listener.h"
#include "tools/testserver/MediaSource.h"

namespace NmTestServer
{

// Faults to inject. Frame numbers count the media frames sent on one
// connection, from 1; 0 switches a fault off.
struct CmFaultInjection
{
    bool bRefuseLogin = false;           // every login is answered "connected" no
    int nCloseAfterFrames = 0;           // close the connection after this many frames
    int64_t llCloseAfterMs = 0;          // close the connection this long after accepting it
    int nStallAfterFrames = 0;           // after this many frames send nothing more, stay connected
    bool bOneBytePieces = false;         // deliver every write one byte at a time, 1 ms apart
    int nDamagedTrailerFrame = 0;        // this frame's trailer is not CR LF CR LF
    bool bGarbageBetweenBlocks = false;  // bytes of no block before every block
    int nHugeLengthFrame = 0;            // this frame announces llHugeContentLength
    int64_t llHugeContentLength = 1LL << 30;

    // A server that answers, but wrongly. "Every Nth" counts on each
    // connection from 1 and hits N, 2N, 3N, ...; 0 switches a fault off.
    // Every Nth frame is a true frame of llHugePayloadBytes: its audio packet
    // carries that many coded bytes (its own, repeated), so that it is as
    // long as a frame may be and decodes as such.
    int nHugePayloadEvery = 0;
    int64_t llHugePayloadBytes = HUGE_PAYLOAD_BYTES;
    // Every Nth frame's audio packet claims nLyingChannels channels.
    int nLyingFormatEvery = 0;
    unsigned nLyingChannels = 255;
    // Every Nth "goto" is not answered at all (1: none is).
    int nIgnoreGotoEvery = 0;
    // Every Nth "goto" answer is preceded by a frame that answers nothing: it
    // carries a request id no request had (the true one plus
    // WRONG_REQUEST_ID_OFFSET) and the recording from WRONG_ANSWER_SHIFT_MS
    // later. The true answer follows it.
    int nWrongRequestIdEvery = 0;
    // Every Nth frame goes out nRepeatCount times in all, back to back.
    int nRepeatEvery = 0;
    int nRepeatCount = 2;
    // A "connect" is answered only llSilentLoginMs after it arrived (the
    // connection stays open meanwhile); -1: never. Only the first
    // nSilentLogins logins of the server are held so (0: every one).
    int64_t llSilentLoginMs = 0;
    int nSilentLogins = 0;

    // The largest true frame: the largest Content-length a client takes.
    static constexpr int64_t HUGE_PAYLOAD_BYTES = 16 * 1024 * 1024;
    static constexpr int WRONG_REQUEST_ID_OFFSET = 1000000;
    static constexpr int64_t WRONG_ANSWER_SHIFT_MS = 5000;
};

// The link between the server and its clients, played by the server itself:
// every request is taken up, and everything the server sends leaves, late by
// a fixed delay plus a random one drawn for each (uniform from 0 to the
// jitter); order is kept in each direction. The round trip grows by both
// directions' delays.
struct CmLinkShaping
{
    int64_t llRequestDelayMs = 0;  // client to server
    int64_t llRequestJitterMs = 0;
    int64_t llAnswerDelayMs = 0;  // server to client, live frames included
    int64_t llAnswerJitterMs = 0;
    // The answers to gotos go out in pairs, the later first; a goto that
    // finds no partner within GOTO_PARTNER_WAIT_MS is answered alone.
    bool bGotosOutOfOrder = false;
    uint32_t nSeed = 1;  // of the random delays; each connection adds its number
};

const int64_t GOTO_PARTNER_WAIT_MS = 100;

struct CmTestServerConfig
{
    std::string sAddress = "127.0.0.1";
    uint16_t nPort = 0;  // 0: any free port, see GetPort
    std::string sUser;
    std::string sPassword;  // kept in memory only; never shown or logged
    std::string sServerVersion = "2.1";
    int64_t llLivePackageIntervalMs = 1000;
    // Shared by all connections, which call a source one at a time; clients
    // streaming live from one source at once share its live sequence.
    std::vector<std::shared_ptr<ImMediaSource>> sources;
    CmFaultInjection faults;
    CmLinkShaping link;
    // Receives one line per event (connections, logins, requests) when set.
    std::function<void(const std::string&)> log;
};

// A request the server received; what tests look at. The password is not
// kept.
struct CmRequestRecord
{
    int nConnection = 0;  // 1 for the first connection accepted, and so on
    std::string sMethod;
    int nRequestId = -1;
    std::string sUser;      // connect
    std::string sCameraId;  // connect
    int64_t llTimeMs = 0;   // goto
};

class CmClientSession;

class CmTestServer
{
public:
    explicit CmTestServer(const CmTestServerConfig& config);
    ~CmTestServer();

    CmTestServer(const CmTestServer&) = delete;
    CmTestServer& operator=(const CmTestServer&) = delete;

    // Listens and starts accepting; false (and GetError) when it cannot listen.
    bool Start();
    // Closes every connection and joins every thread. Idempotent.
    void Stop();

    uint16_t GetPort() const { return m_nPort; }
    const std::string& GetError() const { return m_sError; }

    // Faults can change while clients are connected; sessions read them before
    // every step.
    void SetFaults(const CmFaultInjection& faults);
    CmFaultInjection GetFaults() const;
    // Holds every output of every connection while set (the connections stay).
    void SetStalled(bool bStalled);
    bool IsStalled() const;
    // Closes every connection now, sending what is already on its way first.
    void CloseConnections();

    std::vector<CmRequestRecord> GetRequests() const;
    // Waits until nCount requests of the method have arrived in all.
    bool WaitForRequests(const std::string& sMethod, size_t nCount, int nTimeoutMs) const;
    int GetOpenConnections() const;
    int GetAcceptedConnections() const;
    bool WaitForOpenConnections(int nCount, int nTimeoutMs) const;

    // For the sessions.
    const CmTestServerConfig& GetConfig() const { return m_config; }
    // The source with the GUID (letter case aside) and the lock its calls take,
    // or null.
    ImMediaSource* FindSource(const std::string& sGuid, std::mutex*& pLock);
    void RecordRequest(const CmRequestRecord& record);
    void NoteConnectionClosed();
    // Whether a login now is one of those the faults leave unanswered for a
    // while; counts it when it is.
    bool TakeSilentLogin(const CmFaultInjection& faults);
    void Log(const std::string& sLine) const;

private:
    struct CmSourceEntry
    {
        std::shared_ptr<ImMediaSource> source;
        std::mutex lock;  // one call at a time, whichever connection makes it
    };

    void AcceptLoop();
    void ReapFinishedSessions(bool bAll);

    const CmTestServerConfig m_config;
    std::vector<std::unique_ptr<CmSourceEntry>> m_sources;
    CmTcpListener m_listener;
    uint16_t m_nPort;
    std::string m_sError;
    std::thread m_acceptThread;
    std::atomic<bool> m_bStopping;
    std::atomic<bool> m_bStalled;

    // Lock order: m_sessionsLock, then m_stateLock.
    std::mutex m_sessionsLock;  // guards m_sessions
    std::list<std::unique_ptr<CmClientSession>> m_sessions;

    mutable std::mutex m_stateLock;  // guards what follows
    mutable std::condition_variable m_stateChanged;
    CmFaultInjection m_faults;
    std::vector<CmRequestRecord> m_requests;
    int m_nOpenConnections;
    int m_nAcceptedConnections;
    int m_nSilentLogins;
};

}  // namespace NmTestServer
