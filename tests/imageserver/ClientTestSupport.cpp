#include "ClientTestSupport.h"

#include <algorithm>
#include <chrono>

#include "imageserver/Responses.h"

using NmTestServer::INVALID_SERVER_SOCKET;
namespace NmServerSocket = NmTestServer::NmServerSocket;

namespace
{

CmReport MakeReport(CmReport::Kind nKind)
{
    CmReport report;
    report.nKind = nKind;
    return report;
}

CmReport MediaReport(CmMediaResponse* pResponse)
{
    CmReport report = MakeReport(CmReport::MEDIA);
    report.nRequestId = pResponse->nRequestId;
    report.llCurrentMs = pResponse->nCurrentMs;
    report.llPrevMs = pResponse->nPrevMs;
    if (pResponse->pData != nullptr && pResponse->nContentLength > 0)
    {
        report.sData.assign(reinterpret_cast<const char*>(pResponse->pData),
                            static_cast<size_t>(pResponse->nContentLength));
    }
    delete pResponse;
    return report;
}

CmReport ResponseReport(CmResponseBase* pResponse)
{
    CmReport report = MakeReport(CmReport::RESPONSE);
    report.nType = pResponse->nType;
    report.nRequestId = pResponse->nRequestId;
    delete pResponse;
    return report;
}

CmReport LiveReport(CmLiveStatusInfoResponse* pResponse)
{
    CmReport report = MakeReport(CmReport::LIVE_STATUS);
    report.sData = pResponse->sText;
    delete pResponse;
    return report;
}

}  // namespace

void CmReportLog::Add(const CmReport& report)
{
    std::lock_guard<std::mutex> guard(lock);
    reports.push_back(report);
    changed.notify_all();
}

std::vector<CmReport> CmReportLog::GetReports()
{
    std::lock_guard<std::mutex> guard(lock);
    return reports;
}

size_t CmReportLog::Count(CmReport::Kind nKind)
{
    std::lock_guard<std::mutex> guard(lock);
    size_t nCount = 0;
    for (const CmReport& report : reports)
    {
        nCount += report.nKind == nKind ? 1 : 0;
    }
    return nCount;
}

bool CmReportLog::WaitFor(CmReport::Kind nKind, size_t nCount, int nTimeoutMs)
{
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, std::chrono::milliseconds(nTimeoutMs), [&] {
        size_t nSeen = 0;
        for (const CmReport& report : reports)
        {
            nSeen += report.nKind == nKind ? 1 : 0;
        }
        return nSeen >= nCount;
    });
}

void CmReportLog::Clear()
{
    std::lock_guard<std::mutex> guard(lock);
    reports.clear();
}

void CmRecordingSignalling::OnConnected()
{
    Add(MakeReport(CmReport::CONNECTED));
}
void CmRecordingSignalling::OnConnectionFailed()
{
    Add(MakeReport(CmReport::CONNECTION_FAILED));
}
void CmRecordingSignalling::OnConnectionLost()
{
    Add(MakeReport(CmReport::CONNECTION_LOST));
}
void CmRecordingSignalling::OnResponse(CmResponseBase* pResponse)
{
    Add(ResponseReport(pResponse));
}
void CmRecordingSignalling::OnLiveStatus(CmLiveStatusInfoResponse* pResponse)
{
    Add(LiveReport(pResponse));
}
void CmRecordingSignalling::OnMedia(CmMediaResponse* pResponse)
{
    Add(MediaReport(pResponse));
}
void CmRecordingSignalling::OnDisconnected()
{
    Add(MakeReport(CmReport::DISCONNECTED));
}

void CmRecordingOwner::OnConnectThreadFinished()
{
    Add(MakeReport(CmReport::CONNECT_THREAD_FINISHED));
}
void CmRecordingOwner::OnResponse(CmResponseBase* pResponse)
{
    Add(ResponseReport(pResponse));
}
void CmRecordingOwner::OnLiveStatus(CmLiveStatusInfoResponse* pResponse)
{
    Add(LiveReport(pResponse));
}
void CmRecordingOwner::OnMedia(CmMediaResponse* pResponse)
{
    Add(MediaReport(pResponse));
}
void CmRecordingOwner::OnConnectionBroken()
{
    Add(MakeReport(CmReport::CONNECTION_LOST));
}

CmRawPeer::CmRawPeer()
    : nClient(INVALID_SERVER_SOCKET)
{
}

CmRawPeer::~CmRawPeer()
{
    CloseClient();
}

bool CmRawPeer::Listen(int nBacklog)
{
    return listener.Listen("127.0.0.1", 0, nBacklog);
}

bool CmRawPeer::Accept(int nTimeoutMs)
{
    CloseClient();
    nClient = listener.Accept(nTimeoutMs);
    return nClient != INVALID_SERVER_SOCKET;
}

bool CmRawPeer::Send(const std::string& sBytes, size_t nPiece)
{
    size_t nSent = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TEST_WAIT_MS);
    while (nSent < sBytes.size())
    {
        if (std::chrono::steady_clock::now() > deadline)
        {
            return false;
        }
        size_t nSize = sBytes.size() - nSent;
        if (nPiece > 0 && nSize > nPiece)
        {
            nSize = nPiece;
        }
        const int nResult = NmServerSocket::Send(nClient, sBytes.data() + nSent, static_cast<int>(nSize));
        if (nResult < 0)
        {
            return false;
        }
        if (nResult == 0)
        {
            NmServerSocket::WaitWritable(nClient, 100);
        }
        nSent += static_cast<size_t>(nResult);
    }
    return true;
}

bool CmRawPeer::ReceiveAvailable(int nTimeoutMs)
{
    if (NmServerSocket::WaitReadable(nClient, nTimeoutMs) != NmTestServer::SOCKET_READY)
    {
        return true;
    }
    char buffer[4096];
    const int nResult = NmServerSocket::Receive(nClient, buffer, sizeof(buffer));
    if (nResult > 0)
    {
        sReceived.append(buffer, static_cast<size_t>(nResult));
        return true;
    }
    return nResult == NmServerSocket::RECEIVE_NOTHING_YET;
}

bool CmRawPeer::ReceiveUntil(const std::string& sNeedle, int nTimeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
    while (sReceived.find(sNeedle) == std::string::npos)
    {
        if (std::chrono::steady_clock::now() > deadline || !ReceiveAvailable(50))
        {
            return false;
        }
    }
    return true;
}

bool CmRawPeer::WaitForClose(int nTimeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
    while (std::chrono::steady_clock::now() <= deadline)
    {
        if (!ReceiveAvailable(50))
        {
            return true;
        }
    }
    return false;
}

std::string CmRawPeer::Take()
{
    std::string sTaken;
    sTaken.swap(sReceived);
    return sTaken;
}

size_t CmRawPeer::Discard(size_t nBytes, int nTimeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
    size_t nDropped = 0;
    char buffer[65536];
    while (nDropped < nBytes && std::chrono::steady_clock::now() <= deadline)
    {
        if (NmServerSocket::WaitReadable(nClient, 50) != NmTestServer::SOCKET_READY)
            continue;
        const int nResult = NmServerSocket::Receive(
            nClient, buffer, static_cast<int>(std::min<size_t>(sizeof(buffer), nBytes - nDropped)));
        if (nResult > 0)
            nDropped += static_cast<size_t>(nResult);
        else if (nResult != NmServerSocket::RECEIVE_NOTHING_YET)
            break;
    }
    return nDropped;
}

std::string CmRawPeer::Peek()
{
    size_t nBefore = 0;
    do
    {
        nBefore = sReceived.size();
    } while (ReceiveAvailable(0) && sReceived.size() != nBefore);
    return sReceived;
}

void CmRawPeer::CloseClient()
{
    if (nClient != INVALID_SERVER_SOCKET)
    {
        NmServerSocket::CloseSocket(nClient);
        nClient = INVALID_SERVER_SOCKET;
    }
}

CmLoopbackPair::CmLoopbackPair()
    : pConnection(nullptr)
{
}

CmLoopbackPair::~CmLoopbackPair()
{
    try
    {
        client.Close();
    }
    catch (const NmError::CmError&)
    {
    }
}

bool CmLoopbackPair::Open()
{
    if (!peer.Listen())
    {
        return false;
    }
    try
    {
        client.Open();
        pConnection = client.Connect(peer.GetPort(), "127.0.0.1");
    }
    catch (const NmError::CmError&)
    {
        return false;
    }
    return peer.Accept();
}

std::string MethodResponse(const std::string& sBody)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><methodresponse>" + sBody + "</methodresponse>\r\n\r\n";
}

std::string ConnectAccepted(int nRequestId, const std::string& sDisplayName)
{
    return MethodResponse("<requestid>" + std::to_string(nRequestId) +
                          "</requestid><methodname>connect</methodname><connected>yes</connected>"
                          "<camera><displayname>" +
                          sDisplayName + "</displayname></camera>");
}

std::string MediaFrame(int nRequestId, int64_t llCurrentMs, const std::string& sPayload, const std::string& sTrailer)
{
    return "ImageResponse\r\nRequestId: " + std::to_string(nRequestId) +
           "\r\nPrev: " + std::to_string(llCurrentMs - 40) + "\r\nCurrent: " + std::to_string(llCurrentMs) +
           "\r\nNext: " + std::to_string(llCurrentMs + 40) + "\r\nContent-length: " + std::to_string(sPayload.size()) +
           "\r\n\r\n" + sPayload + sTrailer;
}
