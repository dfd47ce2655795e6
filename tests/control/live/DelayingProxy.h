#ifndef QUORVEL_TESTS_CONTROL_LIVE_DELAYINGPROXY_H
#define QUORVEL_TESTS_CONTROL_LIVE_DELAYINGPROXY_H

#include <winsock2.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A TCP proxy on 127.0.0.1 that passes everything on, in both directions,
// nDelayMs after it arrived, closes included: a slow link between the
// control and a loopback server, which otherwise answers in well under a
// millisecond and hides every race that a real network opens.
class CmDelayingProxy
{
public:
    CmDelayingProxy(uint16_t nTargetPort, int nDelayMs);
    ~CmDelayingProxy();
    CmDelayingProxy(const CmDelayingProxy&) = delete;
    CmDelayingProxy& operator=(const CmDelayingProxy&) = delete;

    // 0 when the proxy could not listen.
    uint16_t GetPort() const { return m_nPort; }

private:
    struct SmChunk
    {
        std::chrono::steady_clock::time_point tDue;
        std::string sBytes;  // empty: the sender closed
    };
    // One direction of one connection.
    struct SmPipe
    {
        SOCKET from = INVALID_SOCKET;
        SOCKET to = INVALID_SOCKET;
        std::mutex lock;
        std::condition_variable changed;
        std::deque<SmChunk> chunks;
        bool bStop = false;
        std::thread reader;
        std::thread writer;
    };

    void AcceptLoop();
    void StartPipe(SmPipe& pipe);
    void Read(SmPipe& pipe);
    void Write(SmPipe& pipe);

    const uint16_t m_nTargetPort;
    const int m_nDelayMs;
    bool m_bWinsock = false;
    SOCKET m_listener = INVALID_SOCKET;
    uint16_t m_nPort = 0;
    std::thread m_acceptThread;
    std::mutex m_pipesLock;
    std::vector<std::unique_ptr<SmPipe>> m_vecPipes;
    std::vector<SOCKET> m_vecSockets;
    bool m_bStopping = false;
};

#endif
