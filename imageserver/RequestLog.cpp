/*
 * Writes a connection's request traffic to the diagnostic log and matches answers to requests by
 * id. Begin sets the name and forgets the requests of the previous attempt, Sent stores an entry
 * with its time, and Answered removes that entry to work out the round trip. The lock covers only
 * the shared name and queue; lines are written after it is released.
 */
#include "imageserver/RequestLog.h"

#include <atomic>

#include "foundation/DiagnosticLog.h"

using NmThread::CmAutoLock;

namespace
{

// Beyond this many the oldest entry is dropped, and a late answer to it writes nothing.
const size_t MAX_UNANSWERED = 64;

// Numbers the connection attempts of the process, so that the lines of
// several connections can be told apart.
std::atomic<int> g_nAttempts{0};

}  // namespace

CmRequestLog::CmRequestLog() {}

void CmRequestLog::Begin(const std::string& sHost, int nPort)
{
    if (!NmDiagnosticLog::IsOn())
        return;
    const int nAttempt = ++g_nAttempts;
    CmAutoLock lock(m_lock);
    m_sName = "connection " + std::to_string(nAttempt) + " to " + sHost + ":" + std::to_string(nPort);
    m_sent.clear();
}

void CmRequestLog::Line(const std::string& sText)
{
    if (!NmDiagnosticLog::IsOn())
        return;
    std::string sName;
    {
        CmAutoLock lock(m_lock);
        sName = m_sName;
    }
    NmDiagnosticLog::Write(sName + ": " + sText);
}

void CmRequestLog::Sent(int32_t nRequestId, const std::string& sRequestText)
{
    if (!NmDiagnosticLog::IsOn())
        return;
    CmSent sent;
    sent.nRequestId = nRequestId;
    sent.sMethod = MethodOf(sRequestText);
    sent.sent = std::chrono::steady_clock::now();
    std::string sName;
    {
        CmAutoLock lock(m_lock);
        sName = m_sName;
        m_sent.push_back(sent);
        if (m_sent.size() > MAX_UNANSWERED)
            m_sent.pop_front();
    }
    NmDiagnosticLog::Write(sName + ": request " + std::to_string(nRequestId) + " \"" + sent.sMethod + "\" sent");
}

void CmRequestLog::Answered(int32_t nRequestId, const char* pWhat)
{
    if (!NmDiagnosticLog::IsOn())
        return;
    std::string sName;
    CmSent sent;
    {
        CmAutoLock lock(m_lock);
        auto it = m_sent.begin();
        while (it != m_sent.end() && it->nRequestId != nRequestId)
            ++it;
        if (it == m_sent.end())
            return;
        sent = *it;
        // Without the erase, each later frame of a live stream would find the entry again and
        // write another line.
        m_sent.erase(it);
        sName = m_sName;
    }
    const int64_t llMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent.sent).count();
    NmDiagnosticLog::Write(sName + ": request " + std::to_string(nRequestId) + " \"" + sent.sMethod +
                           "\" answered by " + pWhat + " after " + std::to_string(llMs) + " ms");
}

std::string CmRequestLog::MethodOf(const std::string& sRequestText)
{
    const std::string sOpen = "<methodname>";
    const size_t nStart = sRequestText.find(sOpen);
    if (nStart == std::string::npos)
        return "?";
    const size_t nFrom = nStart + sOpen.size();
    const size_t nEnd = sRequestText.find("</methodname>", nFrom);
    // The bound of 32 keeps a malformed request from filling the line. With the opening tag at 0,
    // "connect" runs from 12 to 19, a length of 7.
    if (nEnd == std::string::npos || nEnd - nFrom > 32)
        return "?";
    return sRequestText.substr(nFrom, nEnd - nFrom);
}
