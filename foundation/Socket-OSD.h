#pragma once

// The few socket calls whose headers and types differ between platforms.
// Implemented once per platform (posix/Socket-OSD.cpp, win32/Socket-OSD.cpp);
// used only by Socket.cpp. Calls that report failure by their result leave
// the platform's error number as the thread's last error, for CmSystemError.

#include <cstdint>
#include <string>

#include "foundation/Socket.h"

namespace NmSocket
{
namespace NmSocketOSD
{

// Starts and stops the platform's socket library, counted per call. Each
// raises NmError::CmError on failure; on platforms without a library start-up
// they do nothing.
void StartUp();
void CleanUp();

// The address family value of IPv4 socket addresses (AF_INET).
uint16_t GetIPv4Family();

// The first IPv4 address of the host (a name or a dotted address), in network
// byte order; false when the host cannot be resolved.
bool ResolveIPv4(const std::string& sHost, unsigned char address[4]);

// A new IPv4 TCP socket, or INVALID_SOCKET_DESCRIPTOR.
SocketDescriptor CreateStreamSocket();

// A blocking connect without a time limit of its own.
bool ConnectSocket(SocketDescriptor nDescriptor, const CmIPv4SocketAddress& address);

// A wake signal: what another thread sets to end a wait below at once (an
// eventfd on Linux; a manual-reset event with the network event of the waits
// on Windows). CreateWake returns INVALID_WAKE_DESCRIPTOR on failure; the
// others report failure by their result.
typedef intptr_t WakeDescriptor;
const WakeDescriptor INVALID_WAKE_DESCRIPTOR = -1;
WakeDescriptor CreateWake();
void CloseWake(WakeDescriptor nWake);
bool SetWake(WakeDescriptor nWake);
bool ResetWake(WakeDescriptor nWake);
bool IsWakeSet(WakeDescriptor nWake);

// Results of ConnectUnlessWoken.
const int CONNECT_DONE = 0;
const int CONNECT_FAILED = 1;  // the platform's error is the thread's last error
const int CONNECT_WOKEN = 2;   // the wake was set first; the attempt is given up

// Connects without blocking in the platform's connect and waits until the
// attempt has ended or the wake is set, whichever comes first. The socket is
// blocking again afterwards.
int ConnectUnlessWoken(SocketDescriptor nDescriptor, const CmIPv4SocketAddress& address, WakeDescriptor nWake);

// A connect to a port of this host on which nothing listens may, by chance,
// pick that very port as its own and connect the socket to itself (a
// simultaneous open with itself). True for such a socket, with the thread's
// last error set to a refused connection, which is what the attempt met.
bool RefuseSelfConnection(SocketDescriptor nDescriptor);

// Makes the next close reset the connection instead of lingering; the result
// is of no use to any caller and is not reported.
void SetResetOnClose(SocketDescriptor nDescriptor);

bool CloseSocket(SocketDescriptor nDescriptor);

// Waits up to the given time (0 = just look) for the requested readiness. Returns false
// on failure; on success each requested flag tells whether the socket is ready
// for it, and flags not requested stay false.
bool WaitForDescriptor(SocketDescriptor nDescriptor, bool& bRead, bool& bWrite, bool& bError, int64_t llSeconds,
                       int64_t llMicroseconds);

// As WaitForDescriptor, and bWoken tells that the wake was set (the readiness
// flags are then still filled in). llTimeoutMs < 0 waits without a limit.
// bBlocking is the socket's mode, which the wait leaves as it found it.
bool WaitForDescriptorOrWake(SocketDescriptor nDescriptor, WakeDescriptor nWake, bool bBlocking, bool& bRead,
                             bool& bWrite, bool& bError, int64_t llTimeoutMs, bool& bWoken);

// Results of ReceiveSome and SendSome besides a byte count.
const int TRANSFER_WOULD_BLOCK = -1;  // a non-blocking socket had nothing to move
const int TRANSFER_FAILED = -2;       // the platform's error is the thread's last error

// One recv (0 = the peer has closed the connection) or one send of at most
// nSize (> 0) bytes; a send to a peer that has gone fails, it raises no signal.
int ReceiveSome(SocketDescriptor nDescriptor, char* pBuffer, int nSize);
int SendSome(SocketDescriptor nDescriptor, const char* pData, int nSize);

}  // namespace NmSocketOSD
}  // namespace NmSocket
