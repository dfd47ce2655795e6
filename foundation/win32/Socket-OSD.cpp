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

// A read or write of a negative size, or into no buffer, would let the
// platform walk outside the caller's memory.
void CheckTransferArguments(const char* pData, int nSize) {
  if (nSize < 0 || (nSize > 0 && pData == nullptr)) {
    throw CmIntegrityError(CM_ORIGIN, "Invalid buffer specified for stream socket transfer!", 3);
  }
}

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

int CmStreamSocketConnection::Read(char* pBuffer, int nSize, int nMode) {
  const int nRemembered = m_nMode;
  try {
    CheckTransferArguments(pBuffer, nSize);
    if (nSize == 0) {
      return 0;  // recv would return 0, which means the peer has gone
    }
    if (nMode != STREAM_MODE_DEFAULT && nMode != m_nMode) {
      SetMode(nMode);
    }
    int nReceived = recv(ToSocket(m_nDescriptor), pBuffer, nSize, 0);
    if (nReceived == 0) {
      throw CmSocketError(CM_ORIGIN, "Disconnected by other end!", CmSocketError::CODE_DISCONNECTED);
    }
    if (nReceived == SOCKET_ERROR) {
      if (WSAGetLastError() != WSAEWOULDBLOCK) {
        throw CmSystemError(CM_ORIGIN, "Error receiving data from stream socket!");
      }
      nReceived = 0;
    }
    RestoreMode(nRemembered);
    return nReceived;
  } catch (const CmError& error) {
    try {
      RestoreMode(nRemembered);
    } catch (const CmError&) {
      // The transfer's own failure is the one to report.
    }
    throw CmSocketError(CM_ORIGIN, "Error reading data from stream socket!", CmSocketError::CODE_READ,
                        error);
  }
}

int CmStreamSocketConnection::Write(const char* pData, int nSize, int nMode) {
  const int nRemembered = m_nMode;
  try {
    CheckTransferArguments(pData, nSize);
    if (nSize == 0) {
      return 0;
    }
    if (nMode != STREAM_MODE_DEFAULT && nMode != m_nMode) {
      SetMode(nMode);
    }
    int nSent = send(ToSocket(m_nDescriptor), pData, nSize, 0);
    if (nSent == SOCKET_ERROR) {
      if (WSAGetLastError() != WSAEWOULDBLOCK) {
        throw CmSystemError(CM_ORIGIN, "Error sending data to stream socket!");
      }
      nSent = 0;
    }
    RestoreMode(nRemembered);
    return nSent;
  } catch (const CmError& error) {
    try {
      RestoreMode(nRemembered);
    } catch (const CmError&) {
    }
    throw CmSocketError(CM_ORIGIN, "Error writing data to stream socket!", CmSocketError::CODE_WRITE,
                        error);
  }
}

}  // namespace NmSocket
