/*
 * Accepts clients on a thread of its own and gives each one a CmClientSession, which calls back
 * into the server for faults, sources and records. Start opens the listener before it launches the
 * thread; Stop ends the thread first, then the sessions, then the listener. Requests and
 * connection counts lie under m_stateLock, and changes to them wake the waiting functions through
 * m_stateChanged. Finished sessions are collected by the accept loop as it polls.
 */
#include "tools/testserver/TestServer.h"

#include <algorithm>
#include <cctype>
#include <chrono>

#include "tools/testserver/ClientSession.h"

namespace NmTestServer
{

namespace
{

// How often the accept loop looks at the stop flag.
const int ACCEPT_STEP_MS = 20;

bool SameGuid(const std::string& sA, const std::string& sB)
{
    // The sizes must be compared first, since this form of std::equal reads as many characters
    // from sB as sA has.
    return sA.size() == sB.size() && std::equal(sA.begin(), sA.end(), sB.begin(), [](unsigned char a, unsigned char b) {
               return std::tolower(a) == std::tolower(b);
           });
}

// One lock for all servers in the process, so their log callbacks never overlap. A callback that
// calls Log again would block itself.
std::mutex g_logLock;

}  // namespace

CmTestServer::CmTestServer(const CmTestServerConfig& config)
    : m_config(config),
      m_nPort(0),
      m_bStopping(false),
      m_bStalled(false),
      m_faults(config.faults),
      m_nOpenConnections(0),
      m_nAcceptedConnections(0),
      m_nSilentLogins(0)
{
    for (const std::shared_ptr<ImMediaSource>& source : config.sources)
    {
        if (source)
        {
            // Held by pointer because a mutex cannot be moved, and so that the addresses
            // FindSource gives out stay valid. The list does not change after construction, which
            // is why FindSource walks it without a lock.
            std::unique_ptr<CmSourceEntry> entry(new CmSourceEntry);
            entry->source = source;
            m_sources.push_back(std::move(entry));
        }
    }
}

CmTestServer::~CmTestServer()
{
    Stop();
}

bool CmTestServer::Start()
{
    // A joinable thread is the mark of a running server. Stop joins it, so Start can be called
    // again afterwards; the recorded requests and counts then carry on.
    if (m_acceptThread.joinable())
    {
        m_sError = "already started";
        return false;
    }
    if (!m_listener.Listen(m_config.sAddress, m_config.nPort))
    {
        m_sError = m_listener.GetError();
        return false;
    }
    m_nPort = m_listener.GetPort();
    m_bStopping = false;
    m_acceptThread = std::thread(&CmTestServer::AcceptLoop, this);
    Log("listening on " + m_config.sAddress + " port " + std::to_string(m_nPort));
    return true;
}

void CmTestServer::Stop()
{
    if (!m_acceptThread.joinable())
    {
        return;
    }
    m_bStopping = true;
    // Once this thread has ended no session can be added, so the call below reaches them all, and
    // the listener is no longer in use when it is closed.
    m_acceptThread.join();
    ReapFinishedSessions(true);
    m_listener.Close();
    Log("stopped");
}

void CmTestServer::AcceptLoop()
{
    while (!m_bStopping)
    {
        const ServerSocket nSocket = m_listener.Accept(ACCEPT_STEP_MS);
        ReapFinishedSessions(false);
        if (nSocket == INVALID_SERVER_SOCKET)
        {
            continue;
        }
        int nConnection;
        {
            std::lock_guard<std::mutex> guard(m_stateLock);
            nConnection = ++m_nAcceptedConnections;
            // Counted before the session exists, so that its NoteConnectionClosed cannot take the
            // number below zero.
            ++m_nOpenConnections;
        }
        m_stateChanged.notify_all();
        std::unique_ptr<CmClientSession> session(new CmClientSession(*this, nSocket, nConnection));
        // Listed before it runs: once its client has an answer, a
        // CloseConnections must find it (it was missed when the accepting
        // thread lost the processor between the start and the listing).
        std::lock_guard<std::mutex> guard(m_sessionsLock);
        session->Start();
        m_sessions.push_back(std::move(session));
    }
}

// Moves sessions out of the shared list under the lock, then joins them. With bAll each one is
// asked to stop before the first join, so they wind down side by side and not one after another.
void CmTestServer::ReapFinishedSessions(bool bAll)
{
    std::list<std::unique_ptr<CmClientSession>> finished;
    {
        std::lock_guard<std::mutex> guard(m_sessionsLock);
        for (auto it = m_sessions.begin(); it != m_sessions.end();)
        {
            if (bAll)
            {
                (*it)->RequestStop();
            }
            if (bAll || (*it)->IsFinished())
            {
                finished.push_back(std::move(*it));
                it = m_sessions.erase(it);
            }
            else
            {
                ++it;
            }
        }
    }
    // Joined outside the lock: a session may be busy with a last write.
    for (std::unique_ptr<CmClientSession>& session : finished)
    {
        session->Join();
    }
}

void CmTestServer::NoteConnectionClosed()
{
    {
        std::lock_guard<std::mutex> guard(m_stateLock);
        --m_nOpenConnections;
    }
    m_stateChanged.notify_all();
}

void CmTestServer::SetFaults(const CmFaultInjection& faults)
{
    std::lock_guard<std::mutex> guard(m_stateLock);
    // m_config.faults keeps the initial set, so current faults must be read through GetFaults.
    m_faults = faults;
}

CmFaultInjection CmTestServer::GetFaults() const
{
    std::lock_guard<std::mutex> guard(m_stateLock);
    return m_faults;
}

void CmTestServer::SetStalled(bool bStalled)
{
    m_bStalled = bStalled;
}

bool CmTestServer::IsStalled() const
{
    return m_bStalled;
}

// Asks the listed sessions to close but does not wait for their threads; they stay listed until
// the accept loop reaps them.
void CmTestServer::CloseConnections()
{
    std::lock_guard<std::mutex> guard(m_sessionsLock);
    for (std::unique_ptr<CmClientSession>& session : m_sessions)
    {
        session->RequestClose();
    }
}

std::vector<CmRequestRecord> CmTestServer::GetRequests() const
{
    std::lock_guard<std::mutex> guard(m_stateLock);
    return m_requests;
}

// Counts from the server's construction, not from this call: after one earlier "goto", waiting for
// the next takes an nCount of 2. False means that the time ran out.
bool CmTestServer::WaitForRequests(const std::string& sMethod, size_t nCount, int nTimeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_stateLock);
    return m_stateChanged.wait_for(lock, std::chrono::milliseconds(nTimeoutMs), [&] {
        return static_cast<size_t>(
                   std::count_if(m_requests.begin(), m_requests.end(),
                                 [&](const CmRequestRecord& record) { return record.sMethod == sMethod; })) >= nCount;
    });
}

int CmTestServer::GetOpenConnections() const
{
    std::lock_guard<std::mutex> guard(m_stateLock);
    return m_nOpenConnections;
}

int CmTestServer::GetAcceptedConnections() const
{
    std::lock_guard<std::mutex> guard(m_stateLock);
    return m_nAcceptedConnections;
}

bool CmTestServer::WaitForOpenConnections(int nCount, int nTimeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_stateLock);
    // The count must match when this thread wakes. If it drops quickly from 2 to 0, a wait for 1
    // may miss it.
    return m_stateChanged.wait_for(lock, std::chrono::milliseconds(nTimeoutMs),
                                   [&] { return m_nOpenConnections == nCount; });
}

ImMediaSource* CmTestServer::FindSource(const std::string& sGuid, std::mutex*& pLock)
{
    for (std::unique_ptr<CmSourceEntry>& entry : m_sources)
    {
        std::string sSourceGuid;
        {
            // Held only while the GUID is read. The caller must take *pLock itself for its calls
            // to the source, and must not hold it already when it comes here.
            std::lock_guard<std::mutex> guard(entry->lock);
            sSourceGuid = entry->source->GetGuid();
        }
        if (SameGuid(sSourceGuid, sGuid))
        {
            pLock = &entry->lock;
            return entry->source.get();
        }
    }
    pLock = nullptr;
    return nullptr;
}

void CmTestServer::RecordRequest(const CmRequestRecord& record)
{
    {
        std::lock_guard<std::mutex> guard(m_stateLock);
        m_requests.push_back(record);
    }
    m_stateChanged.notify_all();
}

void CmTestServer::Log(const std::string& sLine) const
{
    if (m_config.log)
    {
        std::lock_guard<std::mutex> guard(g_logLock);
        m_config.log(sLine);
    }
}

bool CmTestServer::TakeSilentLogin(const CmFaultInjection& faults)
{
    std::lock_guard<std::mutex> lock(m_stateLock);
    // With nSilentLogins at 2 the first two calls return true and the third false. With 0 each
    // call is true and still counted, and SetFaults does not reset the count.
    if (faults.nSilentLogins > 0 && m_nSilentLogins >= faults.nSilentLogins)
        return false;
    ++m_nSilentLogins;
    return true;
}

}  // namespace NmTestServer
