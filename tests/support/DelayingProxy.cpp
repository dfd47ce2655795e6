/*
 * Accepts loopback clients, opens a connection to the server for each, and passes bytes both ways,
 * holding back those that come from the server. The accept thread creates the links and clears
 * away ended ones; each link runs three threads that meet at a queue of blocks stamped with the
 * time they may leave. A link's m_queueLock may be held when the proxy's m_lock is taken, so code
 * holding m_lock must not take m_queueLock or join a link's threads. Ending is cooperative: a flag
 * is set, waiters are woken, and socket waits are kept short enough to notice it.
 */
#include "tests/support/DelayingProxy.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>

#include "foundation/Error.h"
#include "foundation/Socket.h"
#include "foundation/TimeSpan.h"

namespace NmTestSupport
{

namespace
{

typedef std::chrono::steady_clock Clock;

// How long a thread of a link waits for its socket before it looks whether
// the link is to end.
const int POLL_MS = 10;

// After the client has gone, what it sent last is given this long to reach
// the server before the connection to the server is closed (that close
// resets, and a reset may discard what the server has not read yet).
const int LINGER_MS = 300;

}  // namespace

// One forwarded connection: the client's socket, the proxy's connection to the
// server, and three threads (client to server; server to the queue; the queue
// to the client when each block is due).
class CmDelayingProxy::CmLink
{
public:
    CmLink(CmDelayingProxy& proxy, NmTestServer::ServerSocket nClient, int nNumber)
        : m_proxy(proxy),
          m_nNumber(nNumber),
          m_nClient(nClient),
          m_pServer(nullptr),
          m_bEnd(false),
          m_bServerClosed(false)
    {
    }

    ~CmLink() { Close(); }

    // The threads start only after the connection stands, since they use m_pServer. On failure
    // none is running, and the destructor still closes the client's socket.
    bool Open(uint16_t nServerPort)
    {
        try
        {
            m_socketClient.Open();
            m_pServer = m_socketClient.Connect(nServerPort, "127.0.0.1");
        }
        catch (const NmError::CmError&)
        {
            return false;
        }
        m_up = std::thread([this] { ForwardUp(); });
        m_downRead = std::thread([this] { ReadDown(); });
        m_downWrite = std::thread([this] { WriteDown(); });
        return true;
    }

    // Reads the atomic flag without m_queueLock, because Accept calls this while holding the
    // proxy's m_lock.
    bool IsEnded() const { return m_bEnd; }

    void End()
    {
        {
            // The flag is atomic, yet it is set under the lock: otherwise a thread that had just
            // tested it and was about to sleep would miss the notification.
            std::lock_guard<std::mutex> guard(m_queueLock);
            m_bEnd = true;
        }
        m_queueChanged.notify_all();
    }

    // Joins before closing, because the threads still use both sockets. It must not run on one of
    // the link's own threads, which would then join itself, nor under the proxy's m_lock, which
    // ReadDown may be waiting for.
    void Close()
    {
        End();
        for (std::thread* pThread : {&m_up, &m_downRead, &m_downWrite})
        {
            if (pThread->joinable())
            {
                pThread->join();
            }
        }
        try
        {
            m_socketClient.Close();
        }
        catch (const NmError::CmError&)
        {
            // Nothing is left to tell; the descriptors are released either way.
        }
        NmTestServer::NmServerSocket::CloseSocket(m_nClient);
        m_nClient = NmTestServer::INVALID_SERVER_SOCKET;
    }

private:
    struct CmBlock
    {
        // Kept beside the due time so that the delay reported is the one measured, including any
        // wait behind earlier blocks.
        Clock::time_point received;
        Clock::time_point due;
        std::string sBytes;
    };

    // The client's bytes go to the server as they come.
    void ForwardUp()
    {
        char buffer[4096];
        while (!m_bEnd)
        {
            NmTestServer::WaitResult result = NmTestServer::NmServerSocket::WaitReadable(m_nClient, POLL_MS);
            if (result == NmTestServer::SOCKET_TIMED_OUT)
            {
                continue;
            }
            // A failed wait is treated like a failed receive, so both end the link by the same
            // path.
            int nReceived = result == NmTestServer::SOCKET_READY
                                ? NmTestServer::NmServerSocket::Receive(m_nClient, buffer, sizeof(buffer))
                                : NmTestServer::NmServerSocket::RECEIVE_FAILED;
            // Tested before the check for zero or less, so that a socket with nothing to read is
            // not noted as a client that closed.
            if (nReceived == NmTestServer::NmServerSocket::RECEIVE_NOTHING_YET)
            {
                continue;
            }
            if (nReceived <= 0)
            {
                // Noted only when the client's side ended; a failed write to the server also ends
                // the link but leaves no close time.
                m_proxy.NoteClientClosed(m_nNumber);
            }
            if (nReceived <= 0 || !SendToServer(buffer, nReceived))
            {
                // The client has gone: give its last bytes time to be read.
                WaitForEnd(LINGER_MS);
                // This stops the other direction too: blocks still queued when the linger is over
                // are not delivered.
                End();
                return;
            }
        }
    }

    bool SendToServer(const char* pData, int nSize)
    {
        try
        {
            while (nSize > 0)
            {
                int nSent = m_pServer->Write(pData, nSize, NmCommon::ImStreamTypes::STREAM_MODE_DEFAULT);
                // A write may take only part of the data, so the rest is offered again from where
                // it stopped.
                pData += nSent;
                nSize -= nSent;
            }
        }
        catch (const NmError::CmError&)
        {
            return false;
        }
        return true;
    }

    // The server's bytes are queued with the time each may leave.
    void ReadDown()
    {
        char buffer[4096];
        const CmTimeSpan tsPoll(0, 0, 0, 0, POLL_MS);
        while (!m_bEnd)
        {
            int nReceived = 0;
            try
            {
                bool bRead = true;
                bool bWrite = false;
                bool bError = false;
                m_pServer->WaitForActivity(bRead, bWrite, bError, tsPoll);
                if (!bRead)
                {
                    continue;
                }
                nReceived = m_pServer->Read(buffer, sizeof(buffer), NmCommon::ImStreamTypes::STREAM_MODE_DEFAULT);
            }
            catch (const NmError::CmError&)
            {
                nReceived = -1;  // the server closed or the connection failed
            }
            {
                std::lock_guard<std::mutex> guard(m_queueLock);
                if (nReceived <= 0)
                {
                    // The close is not queued as a block. WriteDown acts on it only once the queue
                    // is empty, so it cannot overtake data.
                    m_bServerClosed = true;
                }
                else
                {
                    // Takes the proxy's m_lock while m_queueLock is held, which fixes the order of
                    // the two locks.
                    const int nDelayMs = m_proxy.DrawDelayMs();
                    const Clock::time_point received = Clock::now();
                    Clock::time_point due = received + std::chrono::milliseconds(nDelayMs);
                    if (!m_queue.empty())
                    {
                        // A block due at 20 followed by one received at 5 with a delay of 10 would
                        // leave at 15; it is raised to 20. Comparing with the last block is
                        // enough, as due times in the queue never fall.
                        due = std::max(due, m_queue.back().due);  // order kept
                    }
                    m_queue.push_back(CmBlock{received, due, std::string(buffer, static_cast<size_t>(nReceived))});
                }
            }
            m_queueChanged.notify_all();
            if (nReceived <= 0)
            {
                return;
            }
        }
    }

    // Each block leaves when it is due; once the server has closed and all has
    // left, the client is told the end of the stream.
    void WriteDown()
    {
        std::unique_lock<std::mutex> lock(m_queueLock);
        for (;;)
        {
            m_queueChanged.wait(lock, [this] { return m_bEnd || m_bServerClosed || !m_queue.empty(); });
            // Checked before the queue, so an ended link drops its remaining blocks instead of
            // waiting for them to fall due.
            if (m_bEnd)
            {
                return;
            }
            if (m_queue.empty())
            {
                // The server has closed and everything it sent has left.
                lock.unlock();
                // Only the sending half is shut, so the client reads the end of the stream while
                // ForwardUp can still carry what it sends. The lock was released first because
                // WaitForEnd and End take it themselves.
                NmTestServer::NmServerSocket::ShutdownSend(m_nClient);
                WaitForEnd(LINGER_MS);
                End();
                return;
            }
            const Clock::time_point due = m_queue.front().due;
            if (Clock::now() < due)
            {
                // Only the end of the link cuts this wait short. New blocks go to the back and
                // this thread alone removes them, so the front block stays the same.
                m_queueChanged.wait_until(lock, due, [this] { return m_bEnd.load(); });
                continue;
            }
            // The block is taken out of the queue so that it can be sent without the lock; a slow
            // client then does not keep ReadDown from stamping new arrivals.
            CmBlock block = std::move(m_queue.front());
            m_queue.pop_front();
            lock.unlock();
            // Noted before the bytes leave: a client that has read them may
            // ask for the delay at once.
            m_proxy.NoteDelay(
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - block.received).count());
            if (!SendToClient(block.sBytes))
            {
                End();
                return;
            }
            m_proxy.NoteSentToClient(m_nNumber);
            lock.lock();
        }
    }

    bool SendToClient(const std::string& sBytes)
    {
        size_t nOffset = 0;
        while (nOffset < sBytes.size())
        {
            // Looked at in each round, so a client that has stopped reading cannot hold up Close.
            if (m_bEnd)
            {
                return false;
            }
            int nSent = NmTestServer::NmServerSocket::Send(m_nClient, sBytes.data() + nOffset,
                                                           static_cast<int>(sBytes.size() - nOffset));
            if (nSent < 0)
            {
                return false;
            }
            // Zero means nothing was taken: wait briefly for room, then try the same bytes again.
            if (nSent == 0)
            {
                NmTestServer::NmServerSocket::WaitWritable(m_nClient, POLL_MS);
            }
            nOffset += static_cast<size_t>(nSent);
        }
        return true;
    }

    // Returns early once the link ends. The caller must not hold m_queueLock.
    void WaitForEnd(int nMs)
    {
        std::unique_lock<std::mutex> lock(m_queueLock);
        m_queueChanged.wait_for(lock, std::chrono::milliseconds(nMs), [this] { return m_bEnd.load(); });
    }

    CmDelayingProxy& m_proxy;
    const int m_nNumber;
    NmTestServer::ServerSocket m_nClient;
    NmSocket::CmStreamSocketClient m_socketClient;
    NmSocket::CmStreamSocketConnection* m_pServer;
    std::thread m_up;
    std::thread m_downRead;
    std::thread m_downWrite;
    std::atomic<bool> m_bEnd;
    std::mutex m_queueLock;
    std::condition_variable m_queueChanged;
    std::deque<CmBlock> m_queue;
    // Not atomic, so it is read and written only under m_queueLock.
    bool m_bServerClosed;
};

CmDelayingProxy::CmDelayingProxy(uint16_t nServerPort, const CmLinkDelay& delay, uint32_t nSeed)
    : m_nServerPort(nServerPort),
      m_delay(delay),
      m_bStop(false),
      m_nConnections(0),
      m_llLongestDelayMs(0),
      m_random(nSeed)
{
}

CmDelayingProxy::~CmDelayingProxy()
{
    Stop();
}

bool CmDelayingProxy::Start()
{
    // The distribution in DrawDelayMs requires a minimum no greater than the maximum: {15, 15}
    // passes, {20, 15} is refused here.
    if (m_delay.nMinMs < 0 || m_delay.nMaxMs < m_delay.nMinMs)
    {
        m_sError = "the delay range is empty";
        return false;
    }
    if (!m_listener.Listen("127.0.0.1", 0))
    {
        m_sError = m_listener.GetError();
        return false;
    }
    // Cleared before the thread starts, or Accept would leave at once after an earlier Stop.
    m_bStop = false;
    m_acceptThread = std::thread([this] { Accept(); });
    return true;
}

// The accept thread is joined first, so no link can be added after the list is taken. The links
// are destroyed outside m_lock because their threads may need it to finish.
void CmDelayingProxy::Stop()
{
    m_bStop = true;
    if (m_acceptThread.joinable())
    {
        m_acceptThread.join();
    }
    std::list<std::unique_ptr<CmLink>> links;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        links.swap(m_links);
    }
    links.clear();  // each link closes itself
    m_listener.Close();
}

// All links share one random engine, so with several connections the seed fixes the sequence of
// delays but not which link draws which.
int CmDelayingProxy::DrawDelayMs()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return std::uniform_int_distribution<int>(m_delay.nMinMs, m_delay.nMaxMs)(m_random);
}

void CmDelayingProxy::NoteDelay(int64_t llDelayMs)
{
    int64_t llLongest = m_llLongestDelayMs;
    // A failed exchange reloads llLongest. If 20 is to replace 18 and another thread stores 25
    // first, the next test sees 25 and stops, so the maximum never falls.
    while (llDelayMs > llLongest && !m_llLongestDelayMs.compare_exchange_weak(llLongest, llDelayMs))
    {
    }
}

void CmDelayingProxy::NoteSentToClient(int nConnection)
{
    std::lock_guard<std::mutex> guard(m_timesLock);
    // The entry exists because Accept adds it before it creates the link, and entries are not
    // removed.
    m_times[static_cast<size_t>(nConnection - 1)].lastToClient = Clock::now();
}

void CmDelayingProxy::NoteClientClosed(int nConnection)
{
    {
        std::lock_guard<std::mutex> guard(m_timesLock);
        CmLinkTimes& times = m_times[static_cast<size_t>(nConnection - 1)];
        // The first close time is kept if the close is noted again.
        if (!times.bClientClosed)
        {
            times.clientClosed = Clock::now();
            times.bClientClosed = true;
        }
    }
    m_timesChanged.notify_all();
}

bool CmDelayingProxy::GetLinkTimes(int nConnection, CmLinkTimes& times) const
{
    std::lock_guard<std::mutex> guard(m_timesLock);
    if (nConnection < 1 || static_cast<size_t>(nConnection) > m_times.size())
    {
        return false;
    }
    times = m_times[static_cast<size_t>(nConnection - 1)];
    return true;
}

bool CmDelayingProxy::WaitForConnection(int nConnection, int nTimeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_timesLock);
    // There is one entry per accepted connection, so the size reaching n means the nth has come,
    // even if the server then refused it.
    return m_timesChanged.wait_for(lock, std::chrono::milliseconds(nTimeoutMs),
                                   [&] { return static_cast<size_t>(nConnection) <= m_times.size(); });
}

bool CmDelayingProxy::WaitForClientClose(int nConnection, int nTimeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_timesLock);
    return m_timesChanged.wait_for(lock, std::chrono::milliseconds(nTimeoutMs), [&] {
        return static_cast<size_t>(nConnection) <= m_times.size() &&
               m_times[static_cast<size_t>(nConnection - 1)].bClientClosed;
    });
}

void CmDelayingProxy::Accept()
{
    while (!m_bStop)
    {
        NmTestServer::ServerSocket nClient = m_listener.Accept(POLL_MS * 5);
        std::list<std::unique_ptr<CmLink>> finished;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            for (auto it = m_links.begin(); it != m_links.end();)
            {
                if ((*it)->IsEnded())
                {
                    // Moved out rather than just erased, since erasing would run the link's
                    // destructor, and its joins, under m_lock.
                    finished.push_back(std::move(*it));
                    it = m_links.erase(it);
                }
                else
                {
                    ++it;
                }
            }
        }
        finished.clear();  // joined outside the lock: a link's threads take it
        if (nClient == NmTestServer::INVALID_SERVER_SOCKET)
        {
            continue;
        }
        // Only this thread counts and adds entries, so connection n is always at index n - 1. The
        // count rises just before the entry appears.
        const int nNumber = ++m_nConnections;
        {
            std::lock_guard<std::mutex> guard(m_timesLock);
            CmLinkTimes times;
            times.accepted = times.lastToClient = Clock::now();
            m_times.push_back(times);
        }
        m_timesChanged.notify_all();
        std::unique_ptr<CmLink> link(new CmLink(*this, nClient, nNumber));
        // Connecting may take time, so it is done before m_lock is taken and does not hold up
        // other links drawing delays.
        if (!link->Open(m_nServerPort))
        {
            continue;  // the link closes the client's socket: it sees the server refuse
        }
        std::lock_guard<std::mutex> guard(m_lock);
        m_links.push_back(std::move(link));
    }
}

}  // namespace NmTestSupport
