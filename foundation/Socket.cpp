#include "foundation/Socket.h"

#include <algorithm>
#include <cstring>

#include "foundation/Socket-OSD.h"

using NmError::CmError;
using NmError::CmIntegrityError;
using NmError::CmSystemError;

namespace NmSocket
{

// --- CmSocketError ---------------------------------------------------------

CmSocketError::CmSocketError(const std::string& sOrigin, const std::string& sMessage, int nCode)
    : CmError(sOrigin, sMessage),
      m_nCode(nCode)
{
}

CmSocketError::CmSocketError(const std::string& sOrigin, const std::string& sMessage, int nCode, const CmError& cause)
    : CmError(sOrigin, sMessage, cause),
      m_nCode(nCode)
{
}

CmSocketError::~CmSocketError() {}

CmError* CmSocketError::Clone() const
{
    return new CmSocketError(*this);
}

// --- CmSocketWakeSignal ------------------------------------------------------

CmSocketWakeSignal::CmSocketWakeSignal()
    : m_nNative(NmSocketOSD::CreateWake())
{
    if (m_nNative == NmSocketOSD::INVALID_WAKE_DESCRIPTOR)
    {
        throw CmSocketError(CM_ORIGIN, "Error creating socket wake signal!", CmSocketError::CODE_OPEN,
                            CmSystemError(CM_ORIGIN, "Error creating socket wake signal!"));
    }
}

CmSocketWakeSignal::~CmSocketWakeSignal()
{
    NmSocketOSD::CloseWake(m_nNative);
}

void CmSocketWakeSignal::Set()
{
    if (!NmSocketOSD::SetWake(m_nNative))
    {
        throw CmSystemError(CM_ORIGIN, "Error setting socket wake signal!");
    }
}

void CmSocketWakeSignal::Reset()
{
    if (!NmSocketOSD::ResetWake(m_nNative))
    {
        throw CmSystemError(CM_ORIGIN, "Error resetting socket wake signal!");
    }
}

bool CmSocketWakeSignal::IsSet() const
{
    return NmSocketOSD::IsWakeSet(m_nNative);
}

// --- CmStreamSocketConnection ------------------------------------------------

CmStreamSocketConnection::CmStreamSocketConnection()
    : m_nDescriptor(INVALID_SOCKET_DESCRIPTOR)
{
    std::memset(&m_peerAddress, 0, sizeof(m_peerAddress));
}

void CmStreamSocketConnection::WaitForActivity(bool& bRead, bool& bWrite, bool& bError, const CmTimeSpan& tsTimeout)
{
    try
    {
        if (!bRead && !bWrite && !bError)
        {
            throw CmIntegrityError(CM_ORIGIN, "No activity specified to wait for!", 2);
        }
        // Whole seconds, then the rest in whole milliseconds; less than a
        // millisecond is dropped. A negative time-out waits not at all.
        int64_t llSeconds = tsTimeout.GetTotalSeconds();
        int64_t llMicroseconds = 1000 * (tsTimeout.GetTotalMilliseconds() - llSeconds * 1000);
        if (llSeconds < 0 || llMicroseconds < 0)
        {
            llSeconds = 0;
            llMicroseconds = 0;
        }
        bool bReadReady = bRead;
        bool bWriteReady = bWrite;
        bool bErrorReady = bError;
        if (!NmSocketOSD::WaitForDescriptor(m_nDescriptor, bReadReady, bWriteReady, bErrorReady, llSeconds,
                                            llMicroseconds))
        {
            throw CmSystemError(CM_ORIGIN, "Error waiting for socket file descriptors to change status!");
        }
        bRead = bRead && bReadReady;
        bWrite = bWrite && bWriteReady;
        bError = bError && bErrorReady;
    }
    catch (const CmError& error)
    {
        throw CmSocketError(CM_ORIGIN, "Error waiting for activity on stream socket!",
                            CmSocketError::CODE_WAIT_FOR_ACTIVITY, error);
    }
}

bool CmStreamSocketConnection::WaitForActivityOrWake(bool& bRead, bool& bWrite, bool& bError,
                                                     const CmTimeSpan* pTimeout, CmSocketWakeSignal& wake)
{
    try
    {
        if (!bRead && !bWrite && !bError)
        {
            throw CmIntegrityError(CM_ORIGIN, "No activity specified to wait for!", 2);
        }
        // Whole milliseconds; a negative time-out waits not at all.
        int64_t llTimeoutMs = -1;
        if (pTimeout != nullptr)
        {
            llTimeoutMs = std::max<int64_t>(pTimeout->GetTotalMilliseconds(), 0);
        }
        bool bReadReady = bRead;
        bool bWriteReady = bWrite;
        bool bErrorReady = bError;
        bool bWoken = false;
        if (!NmSocketOSD::WaitForDescriptorOrWake(m_nDescriptor, wake.GetNative(), m_nMode != STREAM_MODE_NONBLOCKING,
                                                  bReadReady, bWriteReady, bErrorReady, llTimeoutMs, bWoken))
        {
            throw CmSystemError(CM_ORIGIN, "Error waiting for socket file descriptors to change status!");
        }
        bRead = bRead && bReadReady;
        bWrite = bWrite && bWriteReady;
        bError = bError && bErrorReady;
        return bWoken;
    }
    catch (const CmError& error)
    {
        throw CmSocketError(CM_ORIGIN, "Error waiting for activity on stream socket!",
                            CmSocketError::CODE_WAIT_FOR_ACTIVITY, error);
    }
}

void CmStreamSocketConnection::RestoreMode(int nRemembered)
{
    if (m_nMode != nRemembered)
    {
        SetMode(nRemembered);
    }
}

namespace
{

// A read or write of a negative size, or into no buffer, would let the
// platform walk outside the caller's memory.
void CheckTransferArguments(const char* pData, int nSize)
{
    if (nSize < 0 || (nSize > 0 && pData == nullptr))
    {
        throw CmIntegrityError(CM_ORIGIN, "Invalid buffer specified for stream socket transfer!", 3);
    }
}

}  // namespace

int CmStreamSocketConnection::Read(char* pBuffer, int nSize, int nMode)
{
    const int nRemembered = m_nMode;
    try
    {
        CheckTransferArguments(pBuffer, nSize);
        if (nSize == 0)
        {
            return 0;  // recv would return 0, which means the peer has gone
        }
        if (nMode != STREAM_MODE_DEFAULT && nMode != m_nMode)
        {
            SetMode(nMode);
        }
        int nReceived = NmSocketOSD::ReceiveSome(m_nDescriptor, pBuffer, nSize);
        if (nReceived == NmSocketOSD::TRANSFER_FAILED)
        {
            throw CmSystemError(CM_ORIGIN, "Error receiving data from stream socket!");
        }
        if (nReceived == 0)
        {
            throw CmSocketError(CM_ORIGIN, "Disconnected by other end!", CmSocketError::CODE_DISCONNECTED);
        }
        if (nReceived == NmSocketOSD::TRANSFER_WOULD_BLOCK)
        {
            nReceived = 0;
        }
        RestoreMode(nRemembered);
        return nReceived;
    }
    catch (const CmError& error)
    {
        try
        {
            RestoreMode(nRemembered);
        }
        catch (const CmError&)
        {
            // The transfer's own failure is the one to report.
        }
        throw CmSocketError(CM_ORIGIN, "Error reading data from stream socket!", CmSocketError::CODE_READ, error);
    }
}

int CmStreamSocketConnection::Write(const char* pData, int nSize, int nMode)
{
    const int nRemembered = m_nMode;
    try
    {
        CheckTransferArguments(pData, nSize);
        if (nSize == 0)
        {
            return 0;
        }
        if (nMode != STREAM_MODE_DEFAULT && nMode != m_nMode)
        {
            SetMode(nMode);
        }
        int nSent = NmSocketOSD::SendSome(m_nDescriptor, pData, nSize);
        if (nSent == NmSocketOSD::TRANSFER_FAILED)
        {
            throw CmSystemError(CM_ORIGIN, "Error sending data to stream socket!");
        }
        if (nSent == NmSocketOSD::TRANSFER_WOULD_BLOCK)
        {
            nSent = 0;
        }
        RestoreMode(nRemembered);
        return nSent;
    }
    catch (const CmError& error)
    {
        try
        {
            RestoreMode(nRemembered);
        }
        catch (const CmError&)
        {
            // The transfer's own failure is the one to report.
        }
        throw CmSocketError(CM_ORIGIN, "Error writing data to stream socket!", CmSocketError::CODE_WRITE, error);
    }
}

// --- CmStreamSocketClient ----------------------------------------------------

CmStreamSocketClient::CmStreamSocketClient()
    : m_bOpen(false)
{
}

CmStreamSocketClient::~CmStreamSocketClient()
{
    try
    {
        Close();
    }
    catch (const CmError&)
    {
        // Close stopped half-way. Nobody is left to tell, so release what remains
        // quietly rather than leak the descriptors.
        for (CmStreamSocketConnection& connection : m_connections)
        {
            NmSocketOSD::SetResetOnClose(connection.m_nDescriptor);
            NmSocketOSD::CloseSocket(connection.m_nDescriptor);
        }
        m_connections.clear();
        try
        {
            NmSocketOSD::CleanUp();
        }
        catch (const CmError&)
        {
        }
    }
}

void CmStreamSocketClient::Open()
{
    if (m_bOpen)
    {
        return;
    }
    try
    {
        NmSocketOSD::StartUp();
    }
    catch (const CmError& error)
    {
        throw CmSocketError(CM_ORIGIN, "Error opening stream socket client!", CmSocketError::CODE_OPEN, error);
    }
    m_bOpen = true;
}

void CmStreamSocketClient::Close()
{
    if (!m_bOpen)
    {
        return;
    }
    try
    {
        while (!m_connections.empty())
        {
            Disconnect(&m_connections.front());
        }
        NmSocketOSD::CleanUp();
    }
    catch (const CmError& error)
    {
        throw CmSocketError(CM_ORIGIN, "Error closing stream socket client!", CmSocketError::CODE_CLOSE, error);
    }
    m_bOpen = false;
}

CmStreamSocketConnection* CmStreamSocketClient::Connect(uint16_t nPort, const std::string& sHost)
{
    return Connect(nPort, sHost, nullptr);
}

CmStreamSocketConnection* CmStreamSocketClient::Connect(uint16_t nPort, const std::string& sHost,
                                                        CmSocketWakeSignal& cancel)
{
    return Connect(nPort, sHost, &cancel);
}

CmStreamSocketConnection* CmStreamSocketClient::Connect(uint16_t nPort, const std::string& sHost,
                                                        CmSocketWakeSignal* pCancel)
{
    CmStreamSocketConnection connection;
    try
    {
        // Without the socket library a connection could not be closed by Close;
        // WinSock refuses on its own, the other platforms are told here.
        if (!m_bOpen)
        {
            throw CmIntegrityError(CM_ORIGIN, "Stream socket client is not open!", 1);
        }
        CmIPv4SocketAddress& address = connection.m_peerAddress;
        if (!NmSocketOSD::ResolveIPv4(sHost, address.address))
        {
            throw CmError(CM_ORIGIN, "Error getting host by name!");
        }
        address.nFamily = NmSocketOSD::GetIPv4Family();
        address.port[0] = static_cast<unsigned char>(nPort >> 8);
        address.port[1] = static_cast<unsigned char>(nPort & 0xff);

        connection.m_nDescriptor = NmSocketOSD::CreateStreamSocket();
        if (connection.m_nDescriptor == INVALID_SOCKET_DESCRIPTOR)
        {
            throw CmSystemError(CM_ORIGIN, "Error creating socket file descriptor!");
        }
        if (pCancel == nullptr)
        {
            if (!NmSocketOSD::ConnectSocket(connection.m_nDescriptor, address))
            {
                throw CmSystemError(CM_ORIGIN, "Error initialing connection on socket!");
            }
        }
        else
        {
            const int nResult =
                NmSocketOSD::ConnectUnlessWoken(connection.m_nDescriptor, address, pCancel->GetNative());
            if (nResult == NmSocketOSD::CONNECT_WOKEN)
            {
                throw CmError(CM_ORIGIN, "Connection attempt given up!");
            }
            if (nResult != NmSocketOSD::CONNECT_DONE)
            {
                throw CmSystemError(CM_ORIGIN, "Error initialing connection on socket!");
            }
        }
        if (NmSocketOSD::RefuseSelfConnection(connection.m_nDescriptor))
        {
            throw CmSystemError(CM_ORIGIN, "Error initialing connection on socket!");
        }
    }
    catch (const CmError& error)
    {
        if (connection.m_nDescriptor != INVALID_SOCKET_DESCRIPTOR)
        {
            NmSocketOSD::SetResetOnClose(connection.m_nDescriptor);
            NmSocketOSD::CloseSocket(connection.m_nDescriptor);
        }
        throw CmSocketError(CM_ORIGIN,
                            "Error connecting to port " + std::to_string(nPort) + " on server " + sHost + "!",
                            CmSocketError::CODE_CONNECT, error);
    }
    m_connections.push_back(connection);
    return &m_connections.back();
}

void CmStreamSocketClient::Disconnect(CmStreamSocketConnection* pConnection)
{
    try
    {
        auto it = std::find_if(
            m_connections.begin(), m_connections.end(),
            [pConnection](const CmStreamSocketConnection& connection) { return &connection == pConnection; });
        if (it == m_connections.end())
        {
            throw CmIntegrityError(CM_ORIGIN, "Given connection could not be found!", 2);
        }
        NmSocketOSD::SetResetOnClose(it->m_nDescriptor);
        if (!NmSocketOSD::CloseSocket(it->m_nDescriptor))
        {
            throw CmSystemError(CM_ORIGIN, "Error closing stream socket!");
        }
        m_connections.erase(it);
    }
    catch (const CmError& error)
    {
        throw CmSocketError(CM_ORIGIN, "Error disconnecting from stream socket!", CmSocketError::CODE_DISCONNECT,
                            error);
    }
}

}  // namespace NmSocket
