// BSD sockets on Linux. There is no socket library to start.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "foundation/Socket-OSD.h"
#include "foundation/Socket.h"

using NmError::CmError;
using NmError::CmIntegrityError;
using NmError::CmSystemError;

namespace NmSocket {

namespace {

int ToFd(SocketDescriptor nDescriptor) { return static_cast<int>(nDescriptor); }

bool IsWouldBlock(int nError) { return nError == EAGAIN || nError == EWOULDBLOCK; }

}  // namespace

namespace NmSocketOSD {

void StartUp() {}

void CleanUp() {}

uint16_t GetIPv4Family() { return AF_INET; }

bool ResolveIPv4(const std::string& sHost, unsigned char address[4]) {
  // getaddrinfo rather than gethostbyname: it is safe on the connect thread
  // while other threads resolve too.
  addrinfo hints;
  std::memset(&hints, 0, sizeof(hints));
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* pResult = nullptr;
  if (getaddrinfo(sHost.c_str(), nullptr, &hints, &pResult) != 0 || pResult == nullptr) {
    return false;
  }
  bool bFound = false;
  for (addrinfo* p = pResult; p != nullptr; p = p->ai_next) {
    if (p->ai_family == AF_INET && p->ai_addr != nullptr &&
        p->ai_addrlen >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
      const sockaddr_in* pAddress = reinterpret_cast<const sockaddr_in*>(p->ai_addr);
      std::memcpy(address, &pAddress->sin_addr, 4);
      bFound = true;
      break;
    }
  }
  freeaddrinfo(pResult);
  return bFound;
}

SocketDescriptor CreateStreamSocket() {
  // Not inherited by programs this process starts.
  int nFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  return nFd < 0 ? INVALID_SOCKET_DESCRIPTOR : nFd;
}

bool ConnectSocket(SocketDescriptor nDescriptor, const CmIPv4SocketAddress& address) {
  sockaddr_in peer;
  std::memcpy(&peer, &address, sizeof(peer));
  return connect(ToFd(nDescriptor), reinterpret_cast<const sockaddr*>(&peer), sizeof(peer)) == 0;
}

void SetResetOnClose(SocketDescriptor nDescriptor) {
  linger option;
  option.l_onoff = 1;
  option.l_linger = 0;
  setsockopt(ToFd(nDescriptor), SOL_SOCKET, SO_LINGER, &option, sizeof(option));
}

bool CloseSocket(SocketDescriptor nDescriptor) { return close(ToFd(nDescriptor)) == 0; }

int ReceiveSome(SocketDescriptor nDescriptor, char* pBuffer, int nSize) {
  ssize_t nReceived;
  do {
    nReceived = recv(ToFd(nDescriptor), pBuffer, static_cast<size_t>(nSize), 0);
  } while (nReceived < 0 && errno == EINTR);
  if (nReceived < 0) {
    return IsWouldBlock(errno) ? TRANSFER_WOULD_BLOCK : TRANSFER_FAILED;
  }
  return static_cast<int>(nReceived);
}

int SendSome(SocketDescriptor nDescriptor, const char* pData, int nSize) {
  ssize_t nSent;
  do {
    // A peer that has gone must give an error here, not a SIGPIPE that
    // ends the whole process.
    nSent = send(ToFd(nDescriptor), pData, static_cast<size_t>(nSize), MSG_NOSIGNAL);
  } while (nSent < 0 && errno == EINTR);
  if (nSent < 0) {
    return IsWouldBlock(errno) ? TRANSFER_WOULD_BLOCK : TRANSFER_FAILED;
  }
  return static_cast<int>(nSent);
}

bool WaitForDescriptor(SocketDescriptor nDescriptor, bool& bRead, bool& bWrite, bool& bError,
                       int64_t llSeconds, int64_t llMicroseconds) {
  // poll rather than select: select cannot watch a descriptor at or above
  // FD_SETSIZE, which a busy host process easily has.
  pollfd entry;
  entry.fd = ToFd(nDescriptor);
  entry.events = static_cast<short>((bRead ? POLLIN : 0) | (bWrite ? POLLOUT : 0) |
                                    (bError ? POLLPRI : 0));
  entry.revents = 0;
  int64_t llTimeoutMs = llSeconds * 1000 + llMicroseconds / 1000;
  int nTimeoutMs = llTimeoutMs > INT_MAX ? INT_MAX : static_cast<int>(llTimeoutMs);

  int nResult = poll(&entry, 1, nTimeoutMs);
  if (nResult < 0) {
    if (errno != EINTR) {
      return false;
    }
    nResult = 0;  // interrupted: report no activity, the caller waits again
  }
  if (nResult > 0 && (entry.revents & POLLNVAL)) {
    errno = EBADF;
    return false;
  }
  // As with select: a closed or failed connection counts as readable and
  // writable, so that the next transfer reports it.
  const short nBroken = POLLHUP | POLLERR;
  bRead = bRead && nResult > 0 && (entry.revents & (POLLIN | nBroken));
  bWrite = bWrite && nResult > 0 && (entry.revents & (POLLOUT | nBroken));
  bError = bError && nResult > 0 && (entry.revents & (POLLPRI | POLLERR));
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
    const int nFd = ToFd(m_nDescriptor);
    int nFlags = fcntl(nFd, F_GETFL, 0);
    if (nFlags < 0) {
      throw CmSystemError(CM_ORIGIN, "Error setting i/o mode of socket!");
    }
    nFlags = nMode == STREAM_MODE_NONBLOCKING ? (nFlags | O_NONBLOCK) : (nFlags & ~O_NONBLOCK);
    if (fcntl(nFd, F_SETFL, nFlags) != 0) {
      throw CmSystemError(CM_ORIGIN, "Error setting i/o mode of socket!");
    }
    m_nMode = nMode == STREAM_MODE_NONBLOCKING ? STREAM_MODE_NONBLOCKING : STREAM_MODE_BLOCKING;
  } catch (const CmError& error) {
    throw CmSocketError(CM_ORIGIN, "Error setting mode of stream socket!",
                        CmSocketError::CODE_SET_MODE, error);
  }
}

}  // namespace NmSocket
