// WinSock, started as version 1.1.

#include <winsock2.h>

#include <climits>
#include <cstring>

#include "foundation/Socket-OSD.h"
#include "foundation/Socket.h"

using NmError::CmError;
using NmError::CmIntegrityError;
using NmError::CmSystemError;

namespace NmSocket {

namespace {

SOCKET ToSocket(SocketDescriptor nDescriptor) { return static_cast<SOCKET>(nDescriptor); }

}  // namespace

namespace NmSocketOSD {

void StartUp() {
  WSADATA data;
  if (WSAStartup(MAKEWORD(1, 1), &data) != 0) {
    throw CmError(CM_ORIGIN, "Error initializing windows sockets!");
  }
}

void CleanUp() {
  if (WSACleanup() != 0) {
    throw CmError(CM_ORIGIN, "Error deinitializing windows sockets!");
  }
}

uint16_t GetIPv4Family() { return AF_INET; }

bool ResolveIPv4(const std::string& sHost, unsigned char address[4]) {
  // WinSock keeps the host entry per thread, so the connect thread may
  // resolve while others do.
  const hostent* pHost = gethostbyname(sHost.c_str());
  if (pHost == nullptr || pHost->h_addrtype != AF_INET || pHost->h_length != 4 ||
      pHost->h_addr_list == nullptr || pHost->h_addr_list[0] == nullptr) {
    return false;
  }
  std::memcpy(address, pHost->h_addr_list[0], 4);
  return true;
}

SocketDescriptor CreateStreamSocket() {
  SOCKET nSocket = socket(AF_INET, SOCK_STREAM, 0);
  return nSocket == INVALID_SOCKET ? INVALID_SOCKET_DESCRIPTOR
                                   : static_cast<SocketDescriptor>(nSocket);
}

bool ConnectSocket(SocketDescriptor nDescriptor, const CmIPv4SocketAddress& address) {
  sockaddr_in peer;
  std::memcpy(&peer, &address, sizeof(peer));
  return connect(ToSocket(nDescriptor), reinterpret_cast<const sockaddr*>(&peer), sizeof(peer)) == 0;
}

void SetResetOnClose(SocketDescriptor nDescriptor) {
  linger option;
  option.l_onoff = 1;
  option.l_linger = 0;
  setsockopt(ToSocket(nDescriptor), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&option),
             sizeof(option));
}

bool CloseSocket(SocketDescriptor nDescriptor) { return closesocket(ToSocket(nDescriptor)) == 0; }

int ReceiveSome(SocketDescriptor nDescriptor, char* pBuffer, int nSize) {
  const int nReceived = recv(ToSocket(nDescriptor), pBuffer, nSize, 0);
  if (nReceived == SOCKET_ERROR) {
    return WSAGetLastError() == WSAEWOULDBLOCK ? TRANSFER_WOULD_BLOCK : TRANSFER_FAILED;
  }
  return nReceived;
}

int SendSome(SocketDescriptor nDescriptor, const char* pData, int nSize) {
  const int nSent = send(ToSocket(nDescriptor), pData, nSize, 0);
  if (nSent == SOCKET_ERROR) {
    return WSAGetLastError() == WSAEWOULDBLOCK ? TRANSFER_WOULD_BLOCK : TRANSFER_FAILED;
  }
  return nSent;
}

bool WaitForDescriptor(SocketDescriptor nDescriptor, bool& bRead, bool& bWrite, bool& bError,
                       int64_t llSeconds, int64_t llMicroseconds) {
  const SOCKET nSocket = ToSocket(nDescriptor);
  fd_set readSet;
  fd_set writeSet;
  fd_set errorSet;
  FD_ZERO(&readSet);
  FD_ZERO(&writeSet);
  FD_ZERO(&errorSet);
  if (bRead) FD_SET(nSocket, &readSet);
  if (bWrite) FD_SET(nSocket, &writeSet);
  if (bError) FD_SET(nSocket, &errorSet);
  timeval limit;
  limit.tv_sec = llSeconds > LONG_MAX ? LONG_MAX : static_cast<long>(llSeconds);
  limit.tv_usec = static_cast<long>(llMicroseconds);
  // The first argument is ignored by WinSock; it is given as elsewhere.
  int nResult = select(static_cast<int>(nSocket + 1), bRead ? &readSet : nullptr,
                       bWrite ? &writeSet : nullptr, bError ? &errorSet : nullptr, &limit);
  if (nResult == SOCKET_ERROR) {
    return false;
  }
  bRead = bRead && FD_ISSET(nSocket, &readSet);
  bWrite = bWrite && FD_ISSET(nSocket, &writeSet);
  bError = bError && FD_ISSET(nSocket, &errorSet);
  return true;
}

}  // namespace NmSocketOSD

// --- transfers -----------------------------------------------------------

void CmStreamSocketConnection::SetMode(int nMode) {
  try {
    if (nMode < STREAM_MODE_DEFAULT || nMode > STREAM_MODE_NONBLOCKING) {
      throw CmIntegrityError(CM_ORIGIN, "Unexpected mode specified! Must be blocking or non-blocking!",
                             1);
    }
    u_long nNonBlocking = nMode == STREAM_MODE_NONBLOCKING ? 1 : 0;
    if (ioctlsocket(ToSocket(m_nDescriptor), FIONBIO, &nNonBlocking) != 0) {
      throw CmSystemError(CM_ORIGIN, "Error setting i/o mode of socket!");
    }
    m_nMode = nMode == STREAM_MODE_NONBLOCKING ? STREAM_MODE_NONBLOCKING : STREAM_MODE_BLOCKING;
  } catch (const CmError& error) {
    throw CmSocketError(CM_ORIGIN, "Error setting mode of stream socket!",
                        CmSocketError::CODE_SET_MODE, error);
  }
}

}  // namespace NmSocket
