// Listening and accepting with WinSock.

#include <winsock2.h>
#include <ws2tcpip.h>

#include <string>

#include "tools/testserver/Listener.h"

namespace NmTestServer
{

namespace
{

SOCKET ToSocket(ServerSocket nSocket)
{
    return static_cast<SOCKET>(nSocket);
}

std::string SystemText(const char* pWhat)
{
    return std::string(pWhat) + ": WinSock error " + std::to_string(WSAGetLastError());
}

WaitResult WaitFor(ServerSocket nSocket, bool bWrite, int nTimeoutMs)
{
    const SOCKET nHandle = ToSocket(nSocket);
    fd_set set;
    FD_ZERO(&set);
    FD_SET(nHandle, &set);
    // A failed connect shows in the exception set, not in the write set; a
    // connection's close and reset show in the read set. A socket in the read
    // set and the except set of one select with a time-out brings Wine's
    // server down when the connection is reset between its looks at the two,
    // so a read wait has the read set alone.
    fd_set errorSet;
    FD_ZERO(&errorSet);
    FD_SET(nHandle, &errorSet);
    if (nTimeoutMs < 0)
    {
        nTimeoutMs = 0;
    }
    timeval limit;
    limit.tv_sec = nTimeoutMs / 1000;
    limit.tv_usec = (nTimeoutMs % 1000) * 1000;
    int nResult = select(0, bWrite ? nullptr : &set, bWrite ? &set : nullptr, bWrite ? &errorSet : nullptr, &limit);
    if (nResult == SOCKET_ERROR)
    {
        return SOCKET_WAIT_FAILED;
    }
    return nResult == 0 ? SOCKET_TIMED_OUT : SOCKET_READY;
}

}  // namespace

CmTcpListener::CmTcpListener()
    : m_bStarted(false),
      m_nSocket(INVALID_SERVER_SOCKET),
      m_nPort(0)
{
    WSADATA data;
    m_bStarted = WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

CmTcpListener::~CmTcpListener()
{
    Close();
    if (m_bStarted)
    {
        WSACleanup();
    }
}

bool CmTcpListener::Listen(const std::string& sAddress, uint16_t nPort, int nBacklog)
{
    Close();
    if (!m_bStarted)
    {
        m_sError = "the socket library did not start";
        return false;
    }
    sockaddr_in address;
    ZeroMemory(&address, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_port = htons(nPort);
    address.sin_addr.s_addr = inet_addr(sAddress.c_str());
    if (address.sin_addr.s_addr == INADDR_NONE && sAddress != "255.255.255.255")
    {
        m_sError = "not a dotted IPv4 address: " + sAddress;
        return false;
    }
    SOCKET nHandle = socket(AF_INET, SOCK_STREAM, 0);
    if (nHandle == INVALID_SOCKET)
    {
        m_sError = SystemText("socket");
        return false;
    }
    if (bind(nHandle, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
    {
        m_sError = SystemText("bind");
        closesocket(nHandle);
        return false;
    }
    if (listen(nHandle, nBacklog) != 0)
    {
        m_sError = SystemText("listen");
        closesocket(nHandle);
        return false;
    }
    sockaddr_in bound;
    int nLength = sizeof(bound);
    if (getsockname(nHandle, reinterpret_cast<sockaddr*>(&bound), &nLength) != 0)
    {
        m_sError = SystemText("getsockname");
        closesocket(nHandle);
        return false;
    }
    m_nSocket = static_cast<ServerSocket>(nHandle);
    m_nPort = ntohs(bound.sin_port);
    m_sError.clear();
    return true;
}

ServerSocket CmTcpListener::Accept(int nTimeoutMs)
{
    if (m_nSocket == INVALID_SERVER_SOCKET || WaitFor(m_nSocket, false, nTimeoutMs) != SOCKET_READY)
    {
        return INVALID_SERVER_SOCKET;
    }
    SOCKET nHandle = accept(ToSocket(m_nSocket), nullptr, nullptr);
    if (nHandle == INVALID_SOCKET)
    {
        return INVALID_SERVER_SOCKET;
    }
    u_long nNonBlocking = 1;
    ioctlsocket(nHandle, FIONBIO, &nNonBlocking);
    BOOL bOn = TRUE;
    setsockopt(nHandle, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&bOn), sizeof(bOn));
    return static_cast<ServerSocket>(nHandle);
}

void CmTcpListener::Close()
{
    if (m_nSocket != INVALID_SERVER_SOCKET)
    {
        closesocket(ToSocket(m_nSocket));
        m_nSocket = INVALID_SERVER_SOCKET;
    }
    m_nPort = 0;
}

namespace NmServerSocket
{

WaitResult WaitReadable(ServerSocket nSocket, int nTimeoutMs)
{
    return WaitFor(nSocket, false, nTimeoutMs);
}

WaitResult WaitWritable(ServerSocket nSocket, int nTimeoutMs)
{
    return WaitFor(nSocket, true, nTimeoutMs);
}

int Receive(ServerSocket nSocket, char* pBuffer, int nSize)
{
    int nReceived = recv(ToSocket(nSocket), pBuffer, nSize, 0);
    if (nReceived == SOCKET_ERROR)
    {
        return WSAGetLastError() == WSAEWOULDBLOCK ? RECEIVE_NOTHING_YET : RECEIVE_FAILED;
    }
    return nReceived;
}

int Send(ServerSocket nSocket, const char* pData, int nSize)
{
    int nSent = send(ToSocket(nSocket), pData, nSize, 0);
    if (nSent == SOCKET_ERROR)
    {
        return WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -1;
    }
    return nSent;
}

void ShutdownSend(ServerSocket nSocket)
{
    shutdown(ToSocket(nSocket), SD_SEND);
}

void CloseSocket(ServerSocket nSocket)
{
    if (nSocket != INVALID_SERVER_SOCKET)
    {
        closesocket(ToSocket(nSocket));
    }
}

}  // namespace NmServerSocket

}  // namespace NmTestServer
