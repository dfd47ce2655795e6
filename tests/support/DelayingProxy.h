// A loopback proxy for tests: a client connects to the proxy's port instead of
// the server's, and everything the server sends reaches the client late, by a
// delay drawn for each block the proxy reads (order kept). What the client
// sends goes through at once. A server that answers in well under a
// millisecond hides every race a real link has; this puts the link back.
//
//   NmTestSupport::CmDelayingProxy proxy(server.GetPort(), {15, 20});
//   ASSERT_TRUE(proxy.Start());
//   ... connect the client to 127.0.0.1:proxy.GetPort() ...
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tools/testserver/Listener.h"

namespace NmTestSupport
{

// Each block from the server is held back for a delay drawn uniformly from
// [nMinMs, nMaxMs]; a block never overtakes the one before it. {15, 20} is a
// slow link, {0, 30} a jittery one.
struct CmLinkDelay
{
    int nMinMs;
    int nMaxMs;
};

class CmDelayingProxy
{
public:
    // Forwards to 127.0.0.1:nServerPort. nSeed makes the drawn delays repeat.
    CmDelayingProxy(uint16_t nServerPort, const CmLinkDelay& delay, uint32_t nSeed = 1);
    ~CmDelayingProxy();  // Stop

    CmDelayingProxy(const CmDelayingProxy&) = delete;
    CmDelayingProxy& operator=(const CmDelayingProxy&) = delete;

    // Listens on a free loopback port; false (with the reason in GetError) when
    // it cannot.
    bool Start();
    // Closes every forwarded connection and the listener.
    void Stop();

    uint16_t GetPort() const { return m_listener.GetPort(); }
    const std::string& GetError() const { return m_sError; }

    // Connections accepted so far.
    int GetConnectionCount() const { return m_nConnections; }

    // What the proxy saw of one connection (numbered from 1 in the order of
    // accepting): when it was accepted, when the last bytes from the server
    // went to the client, and when the client closed its side.
    struct CmLinkTimes
    {
        std::chrono::steady_clock::time_point accepted;
        std::chrono::steady_clock::time_point lastToClient;  // accepted, before any
        std::chrono::steady_clock::time_point clientClosed;
        bool bClientClosed = false;
    };
    // False when there is no such connection (yet).
    bool GetLinkTimes(int nConnection, CmLinkTimes& times) const;
    // Wait for the nth connection, or for its client to close; false when that
    // did not happen within nTimeoutMs.
    bool WaitForConnection(int nConnection, int nTimeoutMs) const;
    bool WaitForClientClose(int nConnection, int nTimeoutMs) const;
    // The longest time a block took from the server's side of the proxy to the
    // client's so far, in milliseconds.
    int64_t GetLongestDelayMs() const { return m_llLongestDelayMs; }

    // Draws the next block's delay; used by the links.
    int DrawDelayMs();
    void NoteDelay(int64_t llDelayMs);
    void NoteSentToClient(int nConnection);
    void NoteClientClosed(int nConnection);

private:
    class CmLink;

    void Accept();

    const uint16_t m_nServerPort;
    const CmLinkDelay m_delay;
    NmTestServer::CmTcpListener m_listener;
    std::string m_sError;
    std::thread m_acceptThread;
    std::atomic<bool> m_bStop;
    std::atomic<int> m_nConnections;
    std::atomic<int64_t> m_llLongestDelayMs;
    std::mutex m_lock;  // guards the links and the random engine
    std::list<std::unique_ptr<CmLink>> m_links;
    std::mt19937 m_random;
    mutable std::mutex m_timesLock;  // guards m_times
    mutable std::condition_variable m_timesChanged;
    std::vector<CmLinkTimes> m_times;  // per connection
};

}  // namespace NmTestSupport
