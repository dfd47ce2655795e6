/*
 * Accepts loopback clients, opens a connection to the target port for each, and relays bytes
 * between the two through two pipes, one per direction. In each pipe a reader thread stamps what
 * arrives with a due time and queues it, and a writer thread sends it on when that time comes. The
 * pipe's lock guards its queue and stop flag; m_pipesLock guards the lists and m_bStopping. The
 * destructor stops the accept thread first, then the pipes, and closes the sockets last.
 */
#include "DelayingProxy.h"

#include <ws2tcpip.h>

CmDelayingProxy::CmDelayingProxy(uint16_t nTargetPort, int nDelayMs) : m_nTargetPort(nTargetPort), m_nDelayMs(nDelayMs)
{
    WSADATA data;
    m_bWinsock = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    m_listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is left at 0 in the address, so the system picks a free one and getsockname reads
    // it back. On failure m_nPort stays 0 and no thread starts.
    if (m_listener == INVALID_SOCKET || bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(m_listener, SOMAXCONN) != 0)
        return;
    int nLength = sizeof(address);
    getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &nLength);
    m_nPort = ntohs(address.sin_port);
    m_acceptThread = std::thread(&CmDelayingProxy::AcceptLoop, this);
}

CmDelayingProxy::~CmDelayingProxy()
{
    {
        // Set before the listener closes: an accept thread still busy connecting then sees the
        // flag under this lock and drops its pair instead of adding it.
        std::lock_guard<std::mutex> guard(m_pipesLock);
        m_bStopping = true;
    }
    if (m_listener != INVALID_SOCKET)
        closesocket(m_listener);
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    // Closing every socket ends every blocked read; the writers end on stop.
    for (SOCKET s : m_vecSockets)
        shutdown(s, SD_BOTH);
    for (std::unique_ptr<SmPipe>& pPipe : m_vecPipes) {
        {
            // Under the lock, so that a writer between its check and its wait cannot miss the
            // wake-up.
            std::lock_guard<std::mutex> guard(pPipe->lock);
            pPipe->bStop = true;
        }
        pPipe->changed.notify_all();
        pPipe->reader.join();
        pPipe->writer.join();
    }
    // Only now, with the threads joined, can no call still be using these handles.
    for (SOCKET s : m_vecSockets)
        closesocket(s);
    if (m_bWinsock)
        WSACleanup();
}

void CmDelayingProxy::AcceptLoop()
{
    for (;;) {
        SOCKET client = accept(m_listener, nullptr, nullptr);
        if (client == INVALID_SOCKET)
            return;
        SOCKET server = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in target = {};
        target.sin_family = AF_INET;
        target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        target.sin_port = htons(m_nTargetPort);
        if (connect(server, reinterpret_cast<sockaddr*>(&target), sizeof(target)) != 0) {
            closesocket(server);
            closesocket(client);
            continue;
        }
        std::lock_guard<std::mutex> guard(m_pipesLock);
        if (m_bStopping) {
            closesocket(server);
            closesocket(client);
            return;
        }
        m_vecSockets.push_back(client);
        m_vecSockets.push_back(server);
        for (int i = 0; i < 2; ++i) {
            // Pipes live on the heap because their threads hold references to them while the
            // vector grows.
            m_vecPipes.emplace_back(new SmPipe());
            SmPipe& pipe = *m_vecPipes.back();
            pipe.from = i == 0 ? client : server;
            pipe.to = i == 0 ? server : client;
            StartPipe(pipe);
        }
    }
}

void CmDelayingProxy::StartPipe(SmPipe& pipe)
{
    pipe.reader = std::thread(&CmDelayingProxy::Read, this, std::ref(pipe));
    pipe.writer = std::thread(&CmDelayingProxy::Write, this, std::ref(pipe));
}

void CmDelayingProxy::Read(SmPipe& pipe)
{
    char buffer[16384];
    for (;;) {
        const int nRead = recv(pipe.from, buffer, sizeof(buffer), 0);
        SmChunk chunk;
        // Counted from arrival, so delays do not add up: with 50 ms, chunks arriving at 0 and 10
        // leave at 50 and 60.
        chunk.tDue = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_nDelayMs);
        if (nRead > 0)
            chunk.sBytes.assign(buffer, static_cast<size_t>(nRead));
        {
            std::lock_guard<std::mutex> guard(pipe.lock);
            pipe.chunks.push_back(chunk);
        }
        pipe.changed.notify_all();
        if (nRead <= 0)
            return;
    }
}

void CmDelayingProxy::Write(SmPipe& pipe)
{
    std::unique_lock<std::mutex> lock(pipe.lock);
    for (;;) {
        pipe.changed.wait(lock, [&] { return pipe.bStop || !pipe.chunks.empty(); });
        if (pipe.bStop)
            return;
        // Copied, since the pop below destroys the queued one and the send runs without the lock.
        const SmChunk chunk = pipe.chunks.front();
        // Holds the chunk back until it is due (the link's latency).
        if (pipe.changed.wait_until(lock, chunk.tDue, [&] { return pipe.bStop; }))
            return;
        pipe.chunks.pop_front();
        lock.unlock();
        if (chunk.sBytes.empty()) {
            // The sender closed: so does the link, once the latency is over.
            shutdown(pipe.to, SD_BOTH);
            return;
        }
        for (size_t nSent = 0; nSent < chunk.sBytes.size();) {
            const int n = send(pipe.to, chunk.sBytes.data() + nSent, static_cast<int>(chunk.sBytes.size() - nSent), 0);
            if (n <= 0)
                return;
            nSent += static_cast<size_t>(n);
        }
        lock.lock();
    }
}
