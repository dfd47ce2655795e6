// The stream socket against listening sockets of the test's own on 127.0.0.1.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Socket-OSD.h"
#include "foundation/Socket.h"
#include "tools/testserver/Listener.h"

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#endif

using NmError::CmError;
using NmError::CmIntegrityError;
using NmError::CmSystemError;
using NmSocket::CmSocketError;
using NmSocket::CmSocketWakeSignal;
using NmSocket::CmStreamSocketClient;
using NmSocket::CmStreamSocketConnection;
using NmTestServer::CmTcpListener;
using NmTestServer::INVALID_SERVER_SOCKET;
using NmTestServer::ServerSocket;
namespace NmServerSocket = NmTestServer::NmServerSocket;

namespace
{

// Upper limit for waits that are expected to succeed. Loops that use it leave as soon as their
// condition holds, so its full length costs time only in a failing run.
const int LONG_WAIT_MS = 10000;

typedef std::chrono::steady_clock Clock;

// The whole amount goes into the last constructor argument, even where it is more than a second:
// the tests pass 1200 and 10000 this way.
CmTimeSpan Milliseconds(int64_t llMs)
{
    return CmTimeSpan(0, 0, 0, 0, llMs);
}

// Runs the operation and returns the CmSocketError it raises; fails the test
// when it raises nothing.
template <typename Operation> CmSocketError RaisedBy(Operation operation)
{
    // Only CmSocketError is caught here. An exception of another type passes through, and
    // googletest reports it as a failure of the running test.
    try
    {
        operation();
    }
    catch (const CmSocketError& error)
    {
        // Returned by value, so the copy has to bring its cause with it: the callers look at
        // GetCause() after the caught object is gone.
        return error;
    }
    // ADD_FAILURE records the failure and goes on. The fatal macros return void and cannot be used
    // in a function with a result, so a placeholder error with code -1 follows for the caller to
    // inspect.
    ADD_FAILURE() << "no CmSocketError raised";
    return CmSocketError("", "", -1);
}

// Newlines plus one: "a\nb" gives 2, and an empty text gives 1.
int CountLines(const std::string& sText)
{
    int nLines = 1;
    for (char c : sText)
    {
        nLines += c == '\n' ? 1 : 0;
    }
    return nLines;
}

// Sends everything through the non-blocking server socket.
void ServerSendAll(ServerSocket nSocket, const std::string& sData)
{
    // nSent counts the bytes already taken and is the offset of the next attempt. The assertions
    // below end only this helper when they fail; the calling test continues with the failure
    // recorded.
    size_t nSent = 0;
    const Clock::time_point limit = Clock::now() + std::chrono::milliseconds(LONG_WAIT_MS);
    while (nSent < sData.size() && Clock::now() < limit)
    {
        // A result of 0 is treated as a full send buffer, to be tried again after a wait, and a
        // negative one as an error.
        int n = NmServerSocket::Send(nSocket, sData.data() + nSent, static_cast<int>(sData.size() - nSent));
        ASSERT_GE(n, 0);
        if (n == 0)
        {
            // The result of the wait is not needed, because the next Send finds out by itself
            // whether there is room. The short wait keeps the loop coming back to its deadline.
            NmServerSocket::WaitWritable(nSocket, 100);
        }
        nSent += static_cast<size_t>(n);
    }
    // Reports the case where the loop ended at the deadline with data left over.
    ASSERT_EQ(nSent, sData.size());
}

// Receives exactly nCount bytes, or what came before the peer closed.
std::string ServerReceive(ServerSocket nSocket, size_t nCount)
{
    // Running into the deadline is no failure here: the shorter text is returned, and the
    // comparison in the caller then fails and shows what arrived.
    std::string sData;
    std::vector<char> buffer(65536);
    const Clock::time_point limit = Clock::now() + std::chrono::milliseconds(LONG_WAIT_MS);
    while (sData.size() < nCount && Clock::now() < limit)
    {
        // Waiting in slices of 100 ms lets the loop check its own deadline even when no data
        // comes.
        if (NmServerSocket::WaitReadable(nSocket, 100) != NmTestServer::SOCKET_READY)
        {
            continue;
        }
        int n = NmServerSocket::Receive(nSocket, buffer.data(), static_cast<int>(buffer.size()));
        // 0 is the orderly end of the stream and RECEIVE_FAILED a broken connection; both stop the
        // loop and keep what has been collected. Another negative result adds nothing and leads to
        // a new wait.
        if (n == 0 || n == NmServerSocket::RECEIVE_FAILED)
        {
            break;
        }
        if (n > 0)
        {
            sData.append(buffer.data(), static_cast<size_t>(n));
        }
    }
    return sData;
}

// True when the peer's end of the connection is gone (closed or reset).
bool ServerSeesEnd(ServerSocket nSocket)
{
    // Data still pending ahead of the end is read byte by byte and dropped, so the answer does not
    // depend on the peer having sent nothing.
    char c;
    const Clock::time_point limit = Clock::now() + std::chrono::milliseconds(LONG_WAIT_MS);
    while (Clock::now() < limit)
    {
        if (NmServerSocket::WaitReadable(nSocket, 100) == NmTestServer::SOCKET_READY)
        {
            int n = NmServerSocket::Receive(nSocket, &c, 1);
            if (n == 0 || n == NmServerSocket::RECEIVE_FAILED)
            {
                return true;
            }
        }
    }
    return false;
}

// A port on 127.0.0.1 where nothing listens: one that was free a moment ago.
uint16_t UnusedPort()
{
    // Port 0 lets the system choose a free port. The number is read before the listener is
    // destroyed on return, and from then on another process could take the port, so callers use it
    // at once.
    CmTcpListener listener;
    EXPECT_TRUE(listener.Listen("127.0.0.1", 0)) << listener.GetError();
    return listener.GetPort();
}

// Gives each test a listener on a port chosen by the system and an open client. Server-side
// sockets accepted through ConnectPair belong to the fixture, which closes them in TearDown. A
// test that closes one itself must also take it out of m_accepted, or it would be closed twice.
class SocketTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes googletest skip the test body, so no test runs without
        // its listener.
        ASSERT_TRUE(m_listener.Listen("127.0.0.1", 0)) << m_listener.GetError();
        m_client.Open();
    }

    void TearDown() override
    {
        for (ServerSocket nSocket : m_accepted)
        {
            NmServerSocket::CloseSocket(nSocket);
        }
    }

    // Connects the client and accepts the connection on the listener.
    CmStreamSocketConnection* ConnectPair(ServerSocket& nServerSide)
    {
        // One thread can connect first and accept afterwards, because the system completes the
        // handshake for a listening socket and keeps the connection in the backlog until Accept
        // fetches it.
        CmStreamSocketConnection* pConnection = m_client.Connect(m_listener.GetPort(), "127.0.0.1");
        nServerSide = m_listener.Accept(LONG_WAIT_MS);
        EXPECT_NE(nServerSide, INVALID_SERVER_SOCKET);
        m_accepted.push_back(nServerSide);
        return pConnection;
    }

    // Members are destroyed in reverse order, so the client goes before the listener it is
    // connected to.
    CmTcpListener m_listener;
    CmStreamSocketClient m_client;
    std::vector<ServerSocket> m_accepted;
};

TEST(SocketClientTest, OpensOnceClosesOnlyWhenOpenAndCanOpenAgain)
{
    CmStreamSocketClient client;
    client.Close();  // not open: nothing happens
    EXPECT_FALSE(client.IsOpen());
    client.Open();
    // A second Open on an open client raises nothing, and the single Close below is enough to undo
    // both: opens are not counted.
    client.Open();
    EXPECT_TRUE(client.IsOpen());
    client.Close();
    EXPECT_FALSE(client.IsOpen());
    client.Close();

    CmTcpListener listener;
    ASSERT_TRUE(listener.Listen("127.0.0.1", 0)) << listener.GetError();
    // A client that has been closed must be fully usable after another Open, which the connection
    // made here proves. The last Close then runs with that connection still in place.
    client.Open();
    CmStreamSocketConnection* pConnection = client.Connect(listener.GetPort(), "127.0.0.1");
    EXPECT_NE(pConnection->GetDescriptor(), NmSocket::INVALID_SOCKET_DESCRIPTOR);
    client.Close();
}

TEST(SocketClientTest, ConnectOnAClientThatIsNotOpenIsRefused)
{
    CmStreamSocketClient client;
    CmSocketError error = RaisedBy([&] { client.Connect(UnusedPort(), "127.0.0.1"); });
    EXPECT_EQ(error.GetCode(), CmSocketError::CODE_CONNECT);
    // A refused attempt leaves no entry behind in the client's list.
    EXPECT_EQ(client.GetConnectionCount(), 0u);
}

TEST_F(SocketTest, ConnectByNameOrAddressFillsThePeerAddress)
{
    // The connections are not accepted on the server side; they complete in the listener's
    // backlog, which is enough to check the client's end. Both stay open, hence the count of 2
    // after the loop.
    for (const char* pHost : {"127.0.0.1", "localhost"})
    {
        SCOPED_TRACE(pHost);
        CmStreamSocketConnection* pConnection = m_client.Connect(m_listener.GetPort(), pHost);
        const NmSocket::CmIPv4SocketAddress& address = pConnection->GetPeerAddress();
        EXPECT_EQ(address.GetPort(), m_listener.GetPort());
        const unsigned char loopback[4] = {127, 0, 0, 1};
        // The address bytes are in network order, 127 first. Vectors make the check compare the
        // contents, where arrays would be compared as pointers.
        EXPECT_EQ(std::vector<unsigned char>(address.address, address.address + 4),
                  std::vector<unsigned char>(loopback, loopback + 4));
        EXPECT_EQ(pConnection->GetMode(), NmCommon::ImStreamTypes::STREAM_MODE_BLOCKING);
    }
    EXPECT_EQ(m_client.GetConnectionCount(), 2u);
}

TEST_F(SocketTest, ConnectToAnUnknownHostNamesPortAndHostAndKeepsTheList)
{
    // The top-level domain "invalid" is reserved and does not resolve, so the lookup fails without
    // depending on somebody's real host name.
    const std::string sHost = "no-such-host.invalid";
    CmSocketError error = RaisedBy([&] { m_client.Connect(80, sHost); });
    EXPECT_EQ(error.GetCode(), CmSocketError::CODE_CONNECT);
    EXPECT_EQ(error.GetMessage(), "Error connecting to port 80 on server no-such-host.invalid!");
    // rfind with position 0 can match only at the very start, so a result of 0 means "begins
    // with". The line number after the bracket is left open and may change freely.
    EXPECT_EQ(error.GetOrigin().rfind("Socket.cpp(", 0), 0u) << error.GetOrigin();
    ASSERT_NE(error.GetCause(), nullptr);
    EXPECT_EQ(error.GetCause()->GetMessage(), "Error getting host by name!");
    // The description of this error together with its cause must contain exactly one newline.
    EXPECT_EQ(CountLines(error.GetDescription()), 2);
    EXPECT_EQ(m_client.GetConnectionCount(), 0u);
}

TEST_F(SocketTest, ConnectWhereNothingListensCarriesTheRefusal)
{
    const uint16_t nPort = UnusedPort();
    CmSocketError error = RaisedBy([&] { m_client.Connect(nPort, "127.0.0.1"); });
    EXPECT_EQ(error.GetCode(), CmSocketError::CODE_CONNECT);
    EXPECT_EQ(error.GetMessage(), "Error connecting to port " + std::to_string(nPort) + " on server 127.0.0.1!");
    // GetCause() gives a base class pointer. The cast checks the real type of the cause and yields
    // null both for another type and for no cause, so a single assertion covers the two.
    const CmSystemError* pCause = dynamic_cast<const CmSystemError*>(error.GetCause());
    ASSERT_NE(pCause, nullptr);
    EXPECT_EQ(pCause->GetMessage().rfind("Error initialing connection on socket! : ", 0), 0u);
    const int nRefused = pCause->GetCode();
    // The numbers of both platforms are written out, so the check compiles on each without the
    // other's headers.
    EXPECT_TRUE(nRefused == 111 /* ECONNREFUSED */ || nRefused == 10061 /* WSAECONNREFUSED */) << nRefused;
    EXPECT_EQ(m_client.GetConnectionCount(), 0u);
}

TEST_F(SocketTest, DisconnectOfAConnectionNotInTheListIsAnIntegrityError)
{
    ServerSocket nServer;
    ConnectPair(nServer);
    // A connection object that this client did not create. Disconnect has to notice that by
    // looking in its own list, and the real connection must still be there afterwards.
    CmStreamSocketConnection stranger;
    CmSocketError error = RaisedBy([&] { m_client.Disconnect(&stranger); });
    EXPECT_EQ(error.GetCode(), CmSocketError::CODE_DISCONNECT);
    EXPECT_EQ(error.GetMessage(), "Error disconnecting from stream socket!");
    const CmIntegrityError* pCause = dynamic_cast<const CmIntegrityError*>(error.GetCause());
    ASSERT_NE(pCause, nullptr);
    EXPECT_EQ(pCause->GetCode(), 2);
    EXPECT_EQ(pCause->GetMessage(), "Given connection could not be found!");
    EXPECT_EQ(CountLines(error.GetDescription()), 2);
    EXPECT_EQ(m_client.GetConnectionCount(), 1u);
}

TEST_F(SocketTest, DisconnectResetsThePeerAndRemovesOnlyThatConnection)
{
    ServerSocket nFirst;
    ServerSocket nSecond;
    CmStreamSocketConnection* pFirst = ConnectPair(nFirst);
    CmStreamSocketConnection* pSecond = ConnectPair(nSecond);
    m_client.Disconnect(pFirst);
    // Accepts an orderly close and a reset alike, so this check shows that the connection ended,
    // not in which way.
    EXPECT_TRUE(ServerSeesEnd(nFirst));
    EXPECT_EQ(m_client.GetConnectionCount(), 1u);
    // The other one still works.
    EXPECT_EQ(pSecond->Write("x", 1, 0), 1);
    EXPECT_EQ(ServerReceive(nSecond, 1), "x");
}

TEST_F(SocketTest, CloseDisconnectsEveryConnection)
{
    ServerSocket nFirst;
    ServerSocket nSecond;
    ConnectPair(nFirst);
    ConnectPair(nSecond);
    // An emptied list alone would not prove that the sockets were closed, so the server side of
    // each connection is checked as well.
    m_client.Close();
    EXPECT_EQ(m_client.GetConnectionCount(), 0u);
    EXPECT_FALSE(m_client.IsOpen());
    EXPECT_TRUE(ServerSeesEnd(nFirst));
    EXPECT_TRUE(ServerSeesEnd(nSecond));
}

TEST_F(SocketTest, WaitForActivityWithoutFlagsIsAnIntegrityError)
{
    ServerSocket nServer;
    CmStreamSocketConnection* pConnection = ConnectPair(nServer);
    bool bRead = false;
    bool bWrite = false;
    bool bError = false;
    // The three flags go in as the question and come out as the answer. With all of them false
    // there is nothing that could end the wait except the time-out, and that is refused at once
    // with an error.
    CmSocketError error = RaisedBy([&] { pConnection->WaitForActivity(bRead, bWrite, bError, Milliseconds(10)); });
    EXPECT_EQ(error.GetCode(), CmSocketError::CODE_WAIT_FOR_ACTIVITY);
    EXPECT_EQ(error.GetMessage(), "Error waiting for activity on stream socket!");
    const CmIntegrityError* pCause = dynamic_cast<const CmIntegrityError*>(error.GetCause());
    ASSERT_NE(pCause, nullptr);
    EXPECT_EQ(pCause->GetCode(), 2);
    EXPECT_EQ(pCause->GetMessage(), "No activity specified to wait for!");
}

TEST_F(SocketTest, WaitForActivityReportsOnlyWhatIsReady)
{
    ServerSocket nServer;
    CmStreamSocketConnection* pConnection = ConnectPair(nServer);

    // Nothing to read yet: the read flag comes back false once the whole time-out
    // (1 s and 200 ms here) has passed; a connected socket can be written.
    bool bRead = true;
    bool bWrite = true;
    bool bError = true;
    const Clock::time_point start = Clock::now();
    pConnection->WaitForActivity(bRead, bWrite, bError, Milliseconds(1200));
    EXPECT_FALSE(bRead);
    EXPECT_TRUE(bWrite);
    EXPECT_FALSE(bError);

    bRead = true;
    bWrite = false;
    bError = false;
    // Only reading is asked for and the server has sent nothing, so the time-out has to end this
    // wait. In the call before, the writable socket was already something to report.
    pConnection->WaitForActivity(bRead, bWrite, bError, Milliseconds(1200));
    EXPECT_FALSE(bRead);
    // Two full waits; a little slack for clocks that tick coarsely.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(1200 - 20));

    // Data makes the read flag true; a flag not asked for stays false.
    ServerSendAll(nServer, "data");
    // The flags are overwritten by each call, so the read flag must be set again; the other two
    // are still false from the wait before.
    bRead = true;
    pConnection->WaitForActivity(bRead, bWrite, bError, Milliseconds(LONG_WAIT_MS));
    EXPECT_TRUE(bRead);
    EXPECT_FALSE(bWrite);
    EXPECT_FALSE(bError);
}

TEST_F(SocketTest, ReadAndWriteCarryBytesBothWays)
{
    ServerSocket nServer;
    CmStreamSocketConnection* pConnection = ConnectPair(nServer);
    const std::string sRequest = "request\r\n\r\n";
    // The last argument of Read and Write selects the mode of the transfer: 0 keeps the mode of
    // the connection, 1 blocks and 2 does not block, the latter two for this one call.
    ASSERT_EQ(pConnection->Write(sRequest.data(), static_cast<int>(sRequest.size()), 0),
              static_cast<int>(sRequest.size()));
    EXPECT_EQ(ServerReceive(nServer, sRequest.size()), sRequest);

    ServerSendAll(nServer, "response");
    std::string sReceived;
    char buffer[64];
    // TCP carries a stream of bytes without message borders, so one read may return only part of
    // the 8 bytes of "response". The loop collects until they are complete.
    while (sReceived.size() < 8)
    {
        int n = pConnection->Read(buffer, sizeof(buffer), 0);
        ASSERT_GT(n, 0);
        sReceived.append(buffer, static_cast<size_t>(n));
    }
    EXPECT_EQ(sReceived, "response");
    // A read of nothing is not taken for the peer closing.
    EXPECT_EQ(pConnection->Read(buffer, 0, 0), 0);
    EXPECT_EQ(pConnection->Write(buffer, 0, 0), 0);
}

TEST_F(SocketTest, InvalidTransferArgumentsAreRaisedNotPassedOn)
{
    ServerSocket nServer;
    CmStreamSocketConnection* pConnection = ConnectPair(nServer);
    char buffer[8];
    // The code of the error names the transfer that was asked for, so a bad length given to Read
    // is a read error and a null buffer given to Write a write error.
    CmSocketError readError = RaisedBy([&] { pConnection->Read(buffer, -1, 0); });
    EXPECT_EQ(readError.GetCode(), CmSocketError::CODE_READ);
    CmSocketError writeError = RaisedBy([&] { pConnection->Write(nullptr, 4, 0); });
    EXPECT_EQ(writeError.GetCode(), CmSocketError::CODE_WRITE);
}

TEST_F(SocketTest, ReadAfterThePeerClosedRaisesDisconnectedAsCause)
{
    ServerSocket nServer;
    CmStreamSocketConnection* pConnection = ConnectPair(nServer);
    NmServerSocket::CloseSocket(nServer);
    // The socket was closed here by hand; without this TearDown would close the same descriptor
    // again, which by then might belong to something else.
    m_accepted.clear();
    char buffer[16];
    // The end of the stream is a lasting state: the second read must raise the same error as the
    // first and not wait for data.
    for (int nAttempt = 0; nAttempt < 2; ++nAttempt)
    {
        CmSocketError error = RaisedBy([&] { pConnection->Read(buffer, sizeof(buffer), 0); });
        EXPECT_EQ(error.GetCode(), CmSocketError::CODE_READ);
        EXPECT_EQ(error.GetMessage(), "Error reading data from stream socket!");
        const CmSocketError* pCause = dynamic_cast<const CmSocketError*>(error.GetCause());
        ASSERT_NE(pCause, nullptr);
        EXPECT_EQ(pCause->GetCode(), CmSocketError::CODE_DISCONNECTED);
        EXPECT_EQ(pCause->GetMessage(), "Disconnected by other end!");
    }
}

TEST_F(SocketTest, NonBlockingReadWithoutDataReturnsZeroAndRestoresTheMode)
{
    ServerSocket nServer;
    CmStreamSocketConnection* pConnection = ConnectPair(nServer);
    char buffer[16];
    // Mode argument 2 on a blocking connection: this call only.
    EXPECT_EQ(pConnection->Read(buffer, sizeof(buffer), 2), 0);
    EXPECT_EQ(pConnection->GetMode(), NmCommon::ImStreamTypes::STREAM_MODE_BLOCKING);
    // A connection switched to non-blocking.
    pConnection->SetMode(2);
    // Mode argument 0 now means non-blocking, because that is what the connection has stored.
    EXPECT_EQ(pConnection->Read(buffer, sizeof(buffer), 0), 0);
    EXPECT_EQ(pConnection->GetMode(), NmCommon::ImStreamTypes::STREAM_MODE_NONBLOCKING);
    // Mode argument 1 reads blocking and goes back to non-blocking.
    ServerSendAll(nServer, "z");
    // As this read blocks, it does not matter whether the byte has already arrived when the call
    // begins.
    EXPECT_EQ(pConnection->Read(buffer, sizeof(buffer), 1), 1);
    EXPECT_EQ(pConnection->GetMode(), NmCommon::ImStreamTypes::STREAM_MODE_NONBLOCKING);
}

TEST_F(SocketTest, SetModeStoresBlockingOrNonBlockingAndRefusesOtherValues)
{
    ServerSocket nServer;
    CmStreamSocketConnection* pConnection = ConnectPair(nServer);
    // Mode 0 is stored as 1, blocking. The order of the cases matters: a 2 stands before the 0 and
    // before the 1, so each has to change the stored value and cannot pass on one left from the
    // case before.
    const struct
    {
        int nMode;
        int nStored;
    } cases[] = {{2, 2}, {0, 1}, {2, 2}, {1, 1}};
    for (const auto& c : cases)
    {
        pConnection->SetMode(c.nMode);
        EXPECT_EQ(pConnection->GetMode(), c.nStored) << c.nMode;
    }
    for (int nBad : {3, -1})
    {
        CmSocketError error = RaisedBy([&] { pConnection->SetMode(nBad); });
        EXPECT_EQ(error.GetCode(), CmSocketError::CODE_SET_MODE);
        EXPECT_EQ(error.GetMessage(), "Error setting mode of stream socket!");
        EXPECT_NE(error.GetOrigin().find("/Socket-OSD.cpp("), std::string::npos) << error.GetOrigin();
        const CmIntegrityError* pCause = dynamic_cast<const CmIntegrityError*>(error.GetCause());
        ASSERT_NE(pCause, nullptr);
        EXPECT_EQ(pCause->GetCode(), 1);
        EXPECT_EQ(pCause->GetMessage(), "Unexpected mode specified! Must be blocking or non-blocking!");
        // The last good case stored 1, and a refused value must leave that untouched.
        EXPECT_EQ(pConnection->GetMode(), 1);
    }
    // A bad mode argument of a transfer fails the transfer with the mode error as cause.
    char buffer[4];
    CmSocketError error = RaisedBy([&] { pConnection->Read(buffer, sizeof(buffer), 3); });
    EXPECT_EQ(error.GetCode(), CmSocketError::CODE_READ);
    // The chain gets one level longer here: the read error has the mode error as its cause, and
    // both are of type CmSocketError, so the code tells them apart.
    const CmSocketError* pCause = dynamic_cast<const CmSocketError*>(error.GetCause());
    ASSERT_NE(pCause, nullptr);
    EXPECT_EQ(pCause->GetCode(), CmSocketError::CODE_SET_MODE);
}

TEST_F(SocketTest, LargeWriteMayBePartialAndTheCallerSendsTheRest)
{
    ServerSocket nServer;
    CmStreamSocketConnection* pConnection = ConnectPair(nServer);
    // 8 MiB, chosen to be more than the socket buffers of both ends take while nobody reads; the
    // check that nSent stays below the size depends on it.
    std::string sData(8 << 20, '\0');
    for (size_t i = 0; i < sData.size(); ++i)
    {
        // i * 7 runs through all 256 byte values and then repeats; i / 4096 shifts the pattern by
        // one for each block. Byte 0 is 0, while byte 4096 is 28672 + 1, which is 1 in the low
        // eight bits. A block that is lost, doubled or swapped with its neighbour therefore shows
        // up in the comparison. The whole pattern repeats after 1 MiB.
        sData[i] = static_cast<char>(i * 7 + i / 4096);
    }
    // While the peer reads nothing, a non-blocking write takes only what the
    // buffers hold, and then nothing.
    pConnection->SetMode(2);
    size_t nSent = 0;
    int n;
    // A result of 0 ends the loop and means that the buffers are full; an error would come as an
    // exception.
    while ((n = pConnection->Write(sData.data() + nSent, static_cast<int>(sData.size() - nSent), 0)) > 0)
    {
        nSent += static_cast<size_t>(n);
    }
    EXPECT_EQ(n, 0);
    EXPECT_GT(nSent, 0u);
    EXPECT_LT(nSent, sData.size());

    // Blocking again, the rest goes out while the peer reads.
    pConnection->SetMode(1);
    std::string sReceived;
    // The peer must read at the same time as the blocking writes, or these would wait for room
    // that nobody makes. The thread writes sReceived, and the test looks at it only after join.
    std::thread reader([&] { sReceived = ServerReceive(nServer, sData.size()); });
    while (nSent < sData.size())
    {
        n = pConnection->Write(sData.data() + nSent, static_cast<int>(sData.size() - nSent), 0);
        ASSERT_GT(n, 0);
        nSent += static_cast<size_t>(n);
    }
    reader.join();
    // Compared inside EXPECT_TRUE, so a failure prints the two sizes and not megabytes of binary
    // data.
    EXPECT_TRUE(sReceived == sData) << sReceived.size() << " of " << sData.size() << " bytes";
}

TEST_F(SocketTest, WriteToAPeerThatHasGoneRaisesTheWriteError)
{
    ServerSocket nServer;
    CmStreamSocketConnection* pConnection = ConnectPair(nServer);
    NmServerSocket::CloseSocket(nServer);
    m_accepted.clear();
    // The first writes may still be taken; once the peer's reset is back, a
    // write fails with an error, and the process goes on.
    const std::string sData(1024, 'w');
    bool bRaised = false;
    const Clock::time_point limit = Clock::now() + std::chrono::milliseconds(LONG_WAIT_MS);
    while (!bRaised && Clock::now() < limit)
    {
        try
        {
            // On POSIX systems a send on a broken connection raises SIGPIPE by default, which
            // would end the whole test program. Getting an exception here also shows that this
            // does not happen.
            pConnection->Write(sData.data(), static_cast<int>(sData.size()), 0);
            // The wait gives the reset up to 50 ms to come back between writes. The flags are set
            // anew on each pass because the call overwrites them.
            bool bRead = true, bWrite = false, bError = false;
            pConnection->WaitForActivity(bRead, bWrite, bError, Milliseconds(50));
        }
        catch (const CmSocketError& error)
        {
            // The wait in the same try block could raise too, but with another code; the check for
            // CODE_WRITE makes sure that it was the write that failed.
            bRaised = true;
            EXPECT_EQ(error.GetCode(), CmSocketError::CODE_WRITE);
            EXPECT_EQ(error.GetMessage(), "Error writing data to stream socket!");
            const CmSystemError* pCause = dynamic_cast<const CmSystemError*>(error.GetCause());
            ASSERT_NE(pCause, nullptr);
            EXPECT_EQ(pCause->GetMessage().rfind("Error sending data to stream socket! : ", 0), 0u);
        }
    }
    EXPECT_TRUE(bRaised);
}

}  // namespace

TEST_F(SocketTest, WaitForActivityOrWakeEndsOnDataOnTheSignalOrAtTheTimeOut)
{
    ServerSocket nServer;
    CmStreamSocketConnection* pConnection = ConnectPair(nServer);
    CmSocketWakeSignal wake;
    EXPECT_FALSE(wake.IsSet());

    // When the signal is set relative to the wait: not at all, before it begins, or by a thread
    // running beside it.
    enum
    {
        NO_SIGNAL,
        SET_BEFORE,
        SET_BY_ANOTHER_THREAD
    };
    struct Case
    {
        const char* sName;
        int nSignal;
        bool bData;       // the server has sent something
        bool bTimeLimit;  // the wait has a time-out of 300 ms
        bool bWoken;      // expected results
        bool bReadable;
    };
    // Woken and readable are separate results. In the last case both are true: a signal that is
    // set does not hide data that is there.
    const Case cases[] = {
        {"nothing happens", NO_SIGNAL, false, true, false, false},
        {"signal, no time limit", SET_BY_ANOTHER_THREAD, false, false, true, false},
        {"signal, time limit", SET_BY_ANOTHER_THREAD, false, true, true, false},
        {"signal set before", SET_BEFORE, false, false, true, false},
        {"data, no time limit", NO_SIGNAL, true, false, false, true},
        {"data and signal", SET_BEFORE, true, false, true, true},
    };
    // The cases share one connection and one signal, so each must leave both as it found them: the
    // signal reset and the byte from the server read.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.sName);
        if (c.bData)
        {
            ServerSendAll(nServer, "x");
        }
        if (c.nSignal == SET_BEFORE)
        {
            wake.Set();
        }
        // Set after the wait has begun or before it, both must end it: the signal
        // stays set until reset.
        std::thread setter([&] {
            if (c.nSignal == SET_BY_ANOTHER_THREAD)
                wake.Set();
        });
        bool bRead = true;
        bool bWrite = false;
        bool bError = false;
        const CmTimeSpan tsLimit = Milliseconds(300);
        // A null time limit waits without end, so in those cases only the data or the signal can
        // finish the call. The read flag goes in as true and must come back false when the signal
        // alone ended the wait.
        const bool bWoken =
            pConnection->WaitForActivityOrWake(bRead, bWrite, bError, c.bTimeLimit ? &tsLimit : nullptr, wake);
        setter.join();
        EXPECT_EQ(c.bWoken, bWoken);
        EXPECT_EQ(c.bReadable, bRead);
        EXPECT_FALSE(bWrite);
        // The wait does not use up the signal; it is still set afterwards where it had been set.
        EXPECT_EQ(c.nSignal != NO_SIGNAL, wake.IsSet());
        wake.Reset();
        EXPECT_FALSE(wake.IsSet());
        if (c.bData)
        {
            char c1 = 0;
            EXPECT_EQ(1, pConnection->Read(&c1, 1, 0));
        }
    }
    // The wait leaves the socket blocking: a read waits for data instead of
    // returning nothing at once.
    std::future<int> read = std::async(std::launch::async, [&] {
        char c1 = 0;
        return pConnection->Read(&c1, 1, 0);
    });
    // Still waiting after 300 ms is the expected result. The byte sent next lets the read finish,
    // so that get() below can return.
    EXPECT_EQ(std::future_status::timeout, read.wait_for(std::chrono::milliseconds(300)));
    ServerSendAll(nServer, "z");
    EXPECT_EQ(1, read.get());
}

// A listener whose backlog is full does not complete a TCP connect: the
// attempt hangs until the system gives up on it, as with an offline host.
TEST(SocketConnectTest, ACancelledConnectEndsAtOnceWhereTheConnectHangs)
{
    CmTcpListener listener;
    // The last argument asks for a backlog of 0, to have the queue full after few connections.
    ASSERT_TRUE(listener.Listen("127.0.0.1", 0, 0)) << listener.GetError();
    CmStreamSocketClient client;
    client.Open();
    CmSocketWakeSignal cancel;

    // Connects until one does not end within two seconds; those that end wait
    // unaccepted in the backlog.
    bool bHung = false;
    // How many connections the system queues despite a backlog of 0 differs, so the loop tries
    // until one hangs, with 64 as the limit.
    for (int i = 0; i < 64 && !bHung; ++i)
    {
        // A std::thread cannot be joined with a time limit, so the outcome travels through a
        // promise whose future can be waited for. The value is -1 for a connect that succeeded and
        // the error code for one that raised.
        std::promise<int> outcome;
        std::future<int> ended = outcome.get_future();
        std::thread attempt([&] {
            try
            {
                client.Connect(listener.GetPort(), "127.0.0.1", cancel);
                outcome.set_value(-1);
            }
            catch (const CmSocketError& error)
            {
                outcome.set_value(error.GetCode());
            }
        });
        if (ended.wait_for(std::chrono::seconds(2)) == std::future_status::ready)
        {
            // Joined before the assertion, because a failing one returns from the test and a
            // thread must not be destroyed while joinable.
            attempt.join();
            ASSERT_EQ(-1, ended.get()) << "a connect to the listener failed";
            continue;
        }
        bHung = true;
        cancel.Set();
        const bool bEnded = ended.wait_for(std::chrono::milliseconds(LONG_WAIT_MS)) == std::future_status::ready;
        if (!bEnded)
        {
            // The attempt would outlive the client; let the system end it.
            attempt.detach();
            FAIL() << "the cancelled connect still hangs";
        }
        attempt.join();
        // Cancelling is reported to the caller as an ordinary connect error.
        EXPECT_EQ(CmSocketError::CODE_CONNECT, ended.get());
    }
    ASSERT_TRUE(bHung) << "no connect hung on the full backlog";
    EXPECT_GE(client.GetConnectionCount(), 1u);
    // A cancelled signal given up, the client connects as before.
    cancel.Reset();
    // A new listener is needed, since the backlog of the first one is still full and would make
    // this connect hang too.
    CmTcpListener other;
    ASSERT_TRUE(other.Listen("127.0.0.1", 0)) << other.GetError();
    EXPECT_NE(client.Connect(other.GetPort(), "127.0.0.1", cancel), nullptr);
}

TEST_F(SocketTest, CancellableConnectWhereNothingListensCarriesTheRefusal)
{
    CmSocketWakeSignal cancel;
    const uint16_t nPort = UnusedPort();
    // The signal is not set at any time, so the error has to come from the refusal. The overload
    // with a signal must report it with the same system error as the plain one.
    CmSocketError error = RaisedBy([&] { m_client.Connect(nPort, "127.0.0.1", cancel); });
    EXPECT_EQ(error.GetCode(), CmSocketError::CODE_CONNECT);
    const CmSystemError* pCause = dynamic_cast<const CmSystemError*>(error.GetCause());
    ASSERT_NE(pCause, nullptr);
    const int nRefused = pCause->GetCode();
    EXPECT_TRUE(nRefused == 111 /* ECONNREFUSED */ || nRefused == 10061 /* WSAECONNREFUSED */) << nRefused;
    EXPECT_EQ(m_client.GetConnectionCount(), 0u);
}

#ifndef _WIN32
// Linux only: there a socket bound to a port of its own connects to that very
// port (a simultaneous open with itself), which is how a connect to a free
// port of this host now and then ends when it picks that port as its own.
TEST(SocketSelfConnectionTest, ASocketConnectedToItselfIsRefusedAndAPeerIsNot)
{
    // The test calls the system layer directly, without a client, so it owns this descriptor and
    // closes it itself.
    const NmSocket::SocketDescriptor nSelf = NmSocket::NmSocketOSD::CreateStreamSocket();
    ASSERT_NE(nSelf, NmSocket::INVALID_SOCKET_DESCRIPTOR);
    // The port stays 0 from the initialisation, so bind picks a free one, and getsockname then
    // writes the chosen port back into the same structure.
    sockaddr_in bound{};
    bound.sin_family = AF_INET;
    bound.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t nLength = sizeof(bound);
    ASSERT_EQ(0, bind(static_cast<int>(nSelf), reinterpret_cast<const sockaddr*>(&bound), sizeof(bound)));
    ASSERT_EQ(0, getsockname(static_cast<int>(nSelf), reinterpret_cast<sockaddr*>(&bound), &nLength));
    NmSocket::CmIPv4SocketAddress address;
    // Copying the bytes relies on CmIPv4SocketAddress having the layout of sockaddr_in; a change
    // to its members would break this line without a compiler error.
    std::memcpy(&address, &bound, sizeof(address));
    ASSERT_TRUE(NmSocket::NmSocketOSD::ConnectSocket(nSelf, address)) << "no connection to itself";
    // Cleared first, so that ECONNREFUSED afterwards can only have been set since.
    errno = 0;
    EXPECT_TRUE(NmSocket::NmSocketOSD::RefuseSelfConnection(nSelf));
    EXPECT_EQ(ECONNREFUSED, errno);
    NmSocket::NmSocketOSD::CloseSocket(nSelf);

    CmTcpListener listener;
    ASSERT_TRUE(listener.Listen("127.0.0.1", 0)) << listener.GetError();
    CmStreamSocketClient client;
    client.Open();
    CmStreamSocketConnection* pConnection = client.Connect(listener.GetPort(), "127.0.0.1");
    ASSERT_NE(pConnection, nullptr);
    // The counterpart: a connection to a real listener on the same host also has the loopback
    // address at both ends, but different ports, and must not be refused.
    EXPECT_FALSE(NmSocket::NmSocketOSD::RefuseSelfConnection(pConnection->GetDescriptor()));
    client.Close();
}
#endif
