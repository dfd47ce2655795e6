#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "tools/testserver/Listener.h"
#include "tools/testserver/MediaSource.h"
#include "tools/testserver/ServerProtocol.h"
#include "tools/testserver/TestServer.h"

namespace NmTestServer
{

// One client connection of the test server, served by a thread of its own:
// it reads requests, answers them, streams live frames at the pace of their
// recording times and applies the server's faults. Started, stopped and
// joined by the server.
class CmClientSession
{
public:
    CmClientSession(CmTestServer& server, ServerSocket nSocket, int nConnection);
    ~CmClientSession();

    CmClientSession(const CmClientSession&) = delete;
    CmClientSession& operator=(const CmClientSession&) = delete;

    void Start();
    // Ends the session at its next step, without a goodbye.
    void RequestStop();
    // Ends the session at its next step with an orderly close.
    void RequestClose();
    bool IsFinished() const { return m_bFinished; }
    void Join();

private:
    typedef std::chrono::steady_clock Clock;

    struct CmOutput
    {
        std::string sBytes;
        bool bFrame;
        Clock::time_point due;  // not sent before
    };
    struct CmDelayedRequest
    {
        CmRequest request;
        Clock::time_point due;
    };

    void Run();
    void Serve();
    void HandleInput(const CmFaultInjection& faults);
    // The link's delays: when a request received now, or a block queued
    // now, is due (never before the one before it).
    Clock::time_point DrawDue(int64_t llDelayMs, int64_t llJitterMs, Clock::time_point& last);
    void HandleDueRequests(const CmFaultInjection& faults, Clock::time_point now);
    void ReleaseHeldGoto(Clock::time_point now, bool bAlways);
    void HandleRequest(const CmRequest& request, const CmFaultInjection& faults);
    void HandleConnect(const CmRequest& request, const CmFaultInjection& faults);
    void HandleGoto(const CmRequest& request, const CmFaultInjection& faults);
    // True when the login's answer is held back (or never to come).
    bool HoldLogin(const CmRequest& request, const CmFaultInjection& faults);
    // Whether the nCount-th one is hit by a fault of every nEvery-th.
    static bool IsEvery(int nEvery, int nCount);
    void StartLive(int nRequestId);
    void ProduceLive(const CmFaultInjection& faults, Clock::time_point now);
    void QueueBlock(std::string sBlock, const CmFaultInjection& faults);
    void QueueFrame(int nRequestId, const CmMediaFrame& frame, const CmFaultInjection& faults);
    bool IsStalled(const CmFaultInjection& faults) const;
    // False when the connection failed or the session is to stop.
    bool FlushOutput(const CmFaultInjection& faults);
    bool SendAll(const std::string& sBytes, bool bOneBytePieces);
    void CloseGracefully();
    int ComputeWaitMs(Clock::time_point now) const;

    CmTestServer& m_server;
    const ServerSocket m_nSocket;
    const int m_nConnection;
    std::thread m_thread;
    std::atomic<bool> m_bStop;
    std::atomic<bool> m_bCloseRequested;
    std::atomic<bool> m_bFinished;

    // Everything below belongs to the session's thread.
    std::string m_sInput;
    std::deque<CmOutput> m_output;
    std::deque<CmDelayedRequest> m_requests;  // received, not taken up yet
    Clock::time_point m_lastRequestDue;
    Clock::time_point m_lastOutputDue;
    std::mt19937 m_random;
    // A goto answer held back to go out after the next one's.
    std::deque<CmOutput> m_heldGoto;
    Clock::time_point m_heldSince;
    bool m_bClosing;  // close once what is queued before has gone
    int m_nFramesQueued;
    int m_nFramesSent;
    int m_nGotos;  // "goto" requests received
    bool m_bLoginHeld;
    CmRequest m_heldLogin;  // its password is kept in memory only, until answered
    Clock::time_point m_loginDue;

    ImMediaSource* m_pSource;  // set by a successful login
    std::mutex* m_pSourceLock;
    std::string m_sGuid;

    bool m_bLive;
    int m_nLiveRequestId;
    bool m_bLiveExhausted;
    bool m_bHaveLiveFrame;
    CmMediaFrame m_liveFrame;  // the next live frame, waiting for its time
    Clock::time_point m_liveFrameDue;
    bool m_bScheduled;
    Clock::time_point m_scheduleStart;  // when the frame at m_llScheduleStartMs is due
    int64_t m_llScheduleStartMs;
    int64_t m_llLastLiveMs;
    // The server stalled since the last live frame: the stream it comes back
    // to is today's.
    bool m_bStalledSinceLiveFrame;
    Clock::time_point m_nextLivePackage;
};

}  // namespace NmTestServer
