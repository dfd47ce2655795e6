/*
 * Drives an audio connection through login, live streaming, goto, reconnect and teardown, and
 * checks what it reports, which state it reaches and what it sends. The other end is either a test
 * server that answers by itself, with faults switched on where wanted, or a raw peer that the test
 * answers by hand. An attempt is only started by the connecting call; its outcome arrives in the
 * listener's log, so a test waits on the log before it looks at the state. The log grows until it
 * is cleared, which is why a second login is awaited as the second such report. The last test
 * fills a listener's backlog until a connect hangs, and checks that abandoned attempts end without
 * an answer.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ClientTestSupport.h"
#include "imageserver/CameraConnectThread.h"
#include "imageserver/ImageServerAudioDatabaseConnection.h"
#include "imageserver/Responses.h"
#include "tools/testserver/PayloadMediaSource.h"
#include "tools/testserver/TestServer.h"

using NmTestServer::CmFaultInjection;
using NmTestServer::CmPayloadMediaSource;
using NmTestServer::CmRequestRecord;
using NmTestServer::CmTestServer;
using NmTestServer::CmTestServerConfig;

namespace
{

const char* const USER = "viewer";
const char* const PASSWORD = "pa<ss&word";  // markup characters on purpose
const char* const GUID = "{A0D10000-0000-4000-8000-000000000001}";
const char* const DISPLAY_NAME = "Lobby microphone";
const int LIVE_FRAME_MS = 10;
const int LIVE_FRAMES = 400;  // distinct live payloads; the source repeats them
const int64_t RECORDING_START_MS = 1700000000000LL;

std::vector<unsigned char> Bytes(const std::string& sText)
{
    return std::vector<unsigned char>(sText.begin(), sText.end());
}

// The index is part of the text, so a lost, repeated or swapped frame shows up as a wrong string:
// index 7 gives "live frame 7".
std::string LivePayload(int nIndex)
{
    return "live frame " + std::to_string(nIndex);
}

// Keeps the order of arrival and skips the other reports, so that a live status between two frames
// does not shift the index of the second.
std::vector<std::string> Payloads(const std::vector<CmReport>& reports)
{
    std::vector<std::string> payloads;
    for (const CmReport& report : reports)
    {
        if (report.nKind == CmReport::MEDIA)
        {
            payloads.push_back(report.sData);
        }
    }
    return payloads;
}

// Reduces the log to its sequence of events, which a test can compare with an expected list in one
// step.
std::vector<CmReport::Kind> Kinds(const std::vector<CmReport>& reports)
{
    std::vector<CmReport::Kind> kinds;
    for (const CmReport& report : reports)
    {
        kinds.push_back(report.nKind);
    }
    return kinds;
}

// The arguments go into the text without escaping, so they must not hold a less-than sign or an
// ampersand. An apostrophe, as in the default name, is allowed in element text.
std::string AudioDeviceXml(uint16_t nPort, const std::string& sConnectParam,
                           const std::string& sDisplayName = "Host's name")
{
    return "<audiodevice><guid>" + std::string(GUID) + "</guid><hostname>127.0.0.1</hostname><port>" +
           std::to_string(nPort) + "</port><connectparam>" + sConnectParam + "</connectparam><displayname>" +
           sDisplayName + "</displayname></audiodevice>";
}

class ConnectionTest : public ::testing::Test
{
protected:
    // Attaching the listener already produces one DISCONNECTED report. Tests that compare the
    // whole log have to count it as the first entry.
    void SetUp() override { connection.SetSignalling(&signalling); }

    // A server with a fresh source, whose live stream starts at its first
    // payload.
    void StartServer(const CmFaultInjection& faults = CmFaultInjection())
    {
        source = std::make_shared<CmPayloadMediaSource>(GUID, DISPLAY_NAME);
        for (int i = 0; i < LIVE_FRAMES; ++i)
        {
            source->AddLivePayload(Bytes(LivePayload(i)), LIVE_FRAME_MS);
        }
        // The only recorded frame, so a goto to RECORDING_START_MS has exactly one payload to
        // bring back.
        source->AddRecordedFrame(RECORDING_START_MS, 40, Bytes("recorded frame"));
        CmTestServerConfig config;
        config.sUser = USER;
        config.sPassword = PASSWORD;
        config.sources.push_back(source);
        config.faults = faults;
        server.reset(new CmTestServer(config));
        ASSERT_TRUE(server->Start()) << server->GetError();
    }

    // True means that the attempt was started, not that it succeeded: a refused login also returns
    // true here and fails later through the listener.
    bool Connect() { return connection.ConnectWithParameters(USER, PASSWORD, "127.0.0.1", server->GetPort(), GUID); }

    // Waits for the first CONNECTED report in the log. If the log still held one from an earlier
    // login, the wait would end at once and the state check could come too early, so clear the log
    // before calling this again.
    void ConnectAndWait()
    {
        ASSERT_TRUE(Connect());
        ASSERT_TRUE(signalling.WaitFor(CmReport::CONNECTED, 1));
        ASSERT_EQ(CONNECTION_STATE_CONNECTED, connection.GetState());
    }

    // Waits until nCount frames have arrived and returns the payloads of all.
    std::vector<std::string> WaitForFrames(size_t nCount)
    {
        // The function returns a value, which rules out a fatal assertion here. After a time-out
        // the list can therefore be shorter than nCount.
        EXPECT_TRUE(signalling.WaitFor(CmReport::MEDIA, nCount));
        return Payloads(signalling.GetReports());
    }

    std::shared_ptr<CmPayloadMediaSource> source;
    // Members are destroyed in reverse order, so a test that ends while connected takes its
    // connection down before the server goes away.
    std::unique_ptr<CmTestServer> server;
    CmRecordingSignalling signalling;  // outlives the connection, which reports to it
    CmImageServerAudioDatabaseConnection connection;
};

// Exposes the request-id counter.
class CountingConnection : public CmImageServerAudioDatabaseConnection
{
public:
    // Holds csRequest while drawing the number. The object never connects, so the counting starts
    // from its initial value.
    int Next()
    {
        NmThread::CmAutoLock lock(csRequest);
        return NextRequestId();
    }
};

}  // namespace

TEST_F(ConnectionTest, ConnectReportsTheOutcomeAndTakesOverTheCameraXml)
{
    StartServer();
    EXPECT_EQ("", connection.GetDisplayName());
    ConnectAndWait();
    EXPECT_TRUE(connection.IsConnected());
    EXPECT_EQ(CONNECTION_FAILURE_NONE, connection.GetFailureCode());
    EXPECT_EQ(DISPLAY_NAME, connection.GetDisplayName());

    // Disconnect also drops the display name taken from the server, while the failure code stays
    // NONE because the attempt had succeeded.
    connection.Disconnect();
    EXPECT_EQ(CONNECTION_STATE_DISCONNECTED, connection.GetState());
    EXPECT_EQ(CONNECTION_FAILURE_NONE, connection.GetFailureCode());
    EXPECT_EQ("", connection.GetDisplayName());
    // Attaching, the teardown that starts the attempt, the login, Disconnect.
    const std::vector<CmReport::Kind> expected = {CmReport::DISCONNECTED, CmReport::DISCONNECTED, CmReport::CONNECTED,
                                                  CmReport::DISCONNECTED};
    EXPECT_EQ(expected, Kinds(signalling.GetReports()));
    ASSERT_TRUE(server->WaitForRequests("connect", 1, TEST_WAIT_MS));
    // The login carries the id 0; the requests after it count from 1.
    EXPECT_EQ(0, server->GetRequests()[0].nRequestId);
    EXPECT_EQ(GUID, server->GetRequests()[0].sCameraId);
}

// The name in the host's XML wins over the one the server's source carries, at the first login and
// again after the reconnect, which takes no arguments and so has to work from the kept
// configuration.
TEST_F(ConnectionTest, HostConfigurationXmlIsKeptAndReconnectUsesIt)
{
    StartServer();
    ASSERT_TRUE(connection.ConnectUsingConfigurationXml(USER, PASSWORD, AudioDeviceXml(server->GetPort(), "")));
    ASSERT_TRUE(signalling.WaitFor(CmReport::CONNECTED, 1));
    EXPECT_EQ("Host's name", connection.GetDisplayName());
    ASSERT_TRUE(connection.Reconnect());
    // The log was not cleared, so the second login is the second CONNECTED report. Waiting for one
    // would be satisfied by the first login.
    ASSERT_TRUE(signalling.WaitFor(CmReport::CONNECTED, 2));
    EXPECT_EQ("Host's name", connection.GetDisplayName());
    EXPECT_EQ(2, server->GetAcceptedConnections());
}

// The server is reached but turns the login down: the connection ends up DISCONNECTED with the
// code REFUSED, and a live request is rejected.
TEST_F(ConnectionTest, RefusedLoginFailsTheAttempt)
{
    CmFaultInjection faults;
    faults.bRefuseLogin = true;
    StartServer(faults);
    ASSERT_TRUE(Connect());
    ASSERT_TRUE(signalling.WaitFor(CmReport::CONNECTION_FAILED, 1));
    EXPECT_EQ(CONNECTION_STATE_DISCONNECTED, connection.GetState());
    EXPECT_EQ(CONNECTION_FAILURE_REFUSED, connection.GetFailureCode());
    EXPECT_FALSE(connection.StartLive(100, ""));
    EXPECT_EQ(0u, signalling.Count(CmReport::CONNECTED));
}

TEST_F(ConnectionTest, ServerThatCannotBeReachedFailsTheAttempt)
{
    uint16_t nClosedPort = 0;
    {
        // The peer lives only in this block. It obtains a port number and gives it up again, which
        // leaves a port where the connect should find no listener.
        CmRawPeer peer;
        ASSERT_TRUE(peer.Listen());
        nClosedPort = peer.GetPort();
    }
    ASSERT_TRUE(connection.ConnectWithParameters(USER, PASSWORD, "127.0.0.1", nClosedPort, GUID));
    ASSERT_TRUE(signalling.WaitFor(CmReport::CONNECTION_FAILED, 1));
    EXPECT_EQ(CONNECTION_STATE_DISCONNECTED, connection.GetState());
    EXPECT_EQ(CONNECTION_FAILURE_UNREACHABLE, connection.GetFailureCode());
}

// Two views of the same rule: the first half shows that the password survives the round trip
// through the server's parser, the second looks at the characters actually sent.
TEST_F(ConnectionTest, PasswordWithMarkupIsSentEscapedAndAccepted)
{
    // The test server compares the password it reads back from the XML.
    StartServer();
    ConnectAndWait();
    connection.Disconnect();

    CmRawPeer peer;
    ASSERT_TRUE(peer.Listen());
    ASSERT_TRUE(connection.ConnectWithParameters(USER, PASSWORD, "127.0.0.1", peer.GetPort(), GUID));
    ASSERT_TRUE(peer.Accept());
    // Waits for the terminator of the whole call, so that the password element is complete before
    // it is searched.
    ASSERT_TRUE(peer.ReceiveUntil("</methodcall>\r\n\r\n"));
    // Compared without printing: the text holds the password.
    EXPECT_TRUE(peer.Take().find("<password>pa&lt;ss&amp;word</password>") != std::string::npos);
}

TEST_F(ConnectionTest, LiveSessionDeliversEveryFrameInOrder)
{
    StartServer();
    ConnectAndWait();
    ASSERT_TRUE(connection.StartLive(100, ""));
    // Stays below LIVE_FRAMES, so the source has not begun to repeat and payload i must carry the
    // number i.
    const size_t nFrames = 300;
    const std::vector<std::string> payloads = WaitForFrames(nFrames);
    // More frames than asked for may have arrived, so only the first nFrames are compared. The
    // check also keeps the loop inside the list if the wait timed out.
    ASSERT_GE(payloads.size(), nFrames);
    for (size_t i = 0; i < nFrames; ++i)
    {
        ASSERT_EQ(LivePayload(static_cast<int>(i)), payloads[i]) << "frame " << i;
    }
    for (const CmReport& report : signalling.GetReports())
    {
        if (report.nKind == CmReport::MEDIA)
        {
            // Frames carry the id of the request that caused them, and the live request is the
            // first one after the login.
            ASSERT_EQ(1, report.nRequestId);
        }
    }
    EXPECT_GT(signalling.Count(CmReport::LIVE_STATUS), 0u);
    EXPECT_EQ(0u, signalling.Count(CmReport::CONNECTION_LOST));
}

// A live request made while a goto is unanswered waits in the queue and is
// sent once the goto's frame has arrived.
TEST_F(ConnectionTest, LiveRequestWaitsForTheFrameOfAnUnansweredGoto)
{
    StartServer();
    ConnectAndWait();
    // A stalled server still records the requests it receives, which lets the test see the goto
    // arrive while its frame is held back.
    server->SetStalled(true);
    ASSERT_TRUE(connection.Goto(RECORDING_START_MS, 100));
    ASSERT_TRUE(server->WaitForRequests("goto", 1, TEST_WAIT_MS));
    ASSERT_TRUE(connection.StartLive(100, ""));
    // A limit of 0 looks at the record without waiting. StartLive has returned true by now
    // although its request is not at the server: being accepted is not the same as being sent.
    EXPECT_FALSE(server->WaitForRequests("live", 1, 0));

    server->SetStalled(false);
    ASSERT_TRUE(server->WaitForRequests("live", 1, TEST_WAIT_MS));
    const std::vector<std::string> payloads = WaitForFrames(3);
    // The frame of the goto must come before any live frame, so the first live payload stands at
    // index 1.
    EXPECT_EQ("recorded frame", payloads[0]);
    EXPECT_EQ(LivePayload(0), payloads[1]);

    const std::vector<CmRequestRecord> requests = server->GetRequests();
    ASSERT_EQ(3u, requests.size());
    EXPECT_EQ("goto", requests[1].sMethod);
    EXPECT_EQ(1, requests[1].nRequestId);
    EXPECT_EQ(RECORDING_START_MS, requests[1].llTimeMs);
    EXPECT_EQ("live", requests[2].sMethod);
    EXPECT_EQ(2, requests[2].nRequestId);
}

TEST_F(ConnectionTest, RequestIdsCountFromOneAfterTheConnectAndWrapAfter9999)
{
    StartServer();
    ConnectAndWait();
    ASSERT_TRUE(connection.StartLive(100, ""));
    ASSERT_TRUE(connection.Goto(RECORDING_START_MS, 100));
    ASSERT_TRUE(connection.Stop());
    // The stop is the last request made, so once it is recorded the three before it are expected
    // there too.
    ASSERT_TRUE(server->WaitForRequests("stop", 1, TEST_WAIT_MS));
    const std::vector<CmRequestRecord> requests = server->GetRequests();
    ASSERT_EQ(4u, requests.size());
    const char* const methods[] = {"connect", "live", "goto", "stop"};
    // The index serves as the expected id as well: connect 0, live 1, goto 2, stop 3.
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(methods[i], requests[static_cast<size_t>(i)].sMethod);
        EXPECT_EQ(i, requests[static_cast<size_t>(i)].nRequestId);
    }

    CountingConnection counting;
    for (int nExpected = 1; nExpected <= 9999; ++nExpected)
    {
        ASSERT_EQ(nExpected, counting.Next());
    }
    // After 9999 the counter returns to 0, the number the login uses, and then goes on with 1.
    EXPECT_EQ(0, counting.Next());
    EXPECT_EQ(1, counting.Next());
}

// A loss after the login leaves the state BROKEN with no failure code, since that code describes a
// failed attempt. Requests are rejected in this state, and Disconnect moves it to DISCONNECTED
// without reporting the loss a second time.
TEST_F(ConnectionTest, ServerClosingTheConnectionReportsItLost)
{
    StartServer();
    ConnectAndWait();
    server->CloseConnections();
    ASSERT_TRUE(signalling.WaitFor(CmReport::CONNECTION_LOST, 1));
    EXPECT_EQ(CONNECTION_STATE_BROKEN, connection.GetState());
    EXPECT_EQ(CONNECTION_FAILURE_NONE, connection.GetFailureCode());
    EXPECT_FALSE(connection.StartLive(100, ""));
    connection.Disconnect();
    EXPECT_EQ(CONNECTION_STATE_DISCONNECTED, connection.GetState());
    EXPECT_EQ(1u, signalling.Count(CmReport::CONNECTION_LOST));
}

namespace
{

// One row of the fault table: what the server does wrong, and what may be missing at the client
// because of it.
struct FaultCase
{
    const char* pszName;
    CmFaultInjection faults;
    size_t nFrames;  // frames to wait for
    int nMissing;    // index of the one live frame that must not arrive, or -1
    bool bLost;      // the server closes the connection after the frames
};

// Builds a fault set from the defaults and lets the caller change single fields, so that a table
// row names only its own fault. The lambdas passed in must not capture anything, or they would not
// convert to the plain function pointer.
CmFaultInjection Faults(void (*set)(CmFaultInjection&))
{
    CmFaultInjection faults;
    set(faults);
    return faults;
}

}  // namespace

TEST_F(ConnectionTest, InjectedFaultsCostAtMostTheirFrame)
{
    // The server counts the frame to spoil from 1 and nMissing counts from 0, so spoiling frame 5
    // loses the payload with index 4.
    const FaultCase cases[] = {
        {"one-byte writes", Faults([](CmFaultInjection& f) { f.bOneBytePieces = true; }), 20, -1, false},
        {"garbage between blocks", Faults([](CmFaultInjection& f) { f.bGarbageBetweenBlocks = true; }), 40, -1, false},
        {"damaged trailer", Faults([](CmFaultInjection& f) { f.nDamagedTrailerFrame = 5; }), 20, 4, false},
        {"huge content length", Faults([](CmFaultInjection& f) { f.nHugeLengthFrame = 5; }), 20, 4, false},
        {"stall", Faults([](CmFaultInjection& f) { f.nStallAfterFrames = 10; }), 10, -1, false},
        {"close after frames", Faults([](CmFaultInjection& f) { f.nCloseAfterFrames = 10; }), 10, -1, true},
    };
    for (const FaultCase& c : cases)
    {
        SCOPED_TRACE(c.pszName);
        StartServer(c.faults);
        // Removes the reports of the case before. Its CONNECTED would otherwise end the wait for
        // this login, and its frames would be counted as new ones.
        signalling.Clear();
        ConnectAndWait();
        ASSERT_TRUE(connection.StartLive(100, ""));
        const std::vector<std::string> payloads = WaitForFrames(c.nFrames);
        ASSERT_GE(payloads.size(), c.nFrames);
        int nIndex = 0;
        for (size_t i = 0; i < c.nFrames; ++i, ++nIndex)
        {
            // Steps over the missing frame once, after which the expected number stays one ahead
            // of the position. With nMissing 4, payloads[3] is frame 3, payloads[4] is frame 5 and
            // payloads[19] is frame 20. With -1 the two never meet and nothing is skipped.
            if (nIndex == c.nMissing)
            {
                ++nIndex;
            }
            EXPECT_EQ(LivePayload(nIndex), payloads[i]) << "frame " << i;
        }
        if (c.bLost)
        {
            ASSERT_TRUE(signalling.WaitFor(CmReport::CONNECTION_LOST, 1));
            // The frames sent before the close must all have arrived, and none may follow the
            // loss.
            EXPECT_EQ(c.nFrames, Payloads(signalling.GetReports()).size());
            EXPECT_EQ(CONNECTION_STATE_BROKEN, connection.GetState());
        }
        else
        {
            // Holds for the stall as well: a server that merely falls silent after its frames has
            // not lost the connection at this point.
            EXPECT_EQ(CONNECTION_STATE_CONNECTED, connection.GetState());
        }
        connection.Disconnect();
        EXPECT_EQ(CONNECTION_STATE_DISCONNECTED, connection.GetState());
        // Disconnect itself must not count as a loss: one report where the server closed, none
        // elsewhere.
        EXPECT_EQ(c.bLost ? 1u : 0u, signalling.Count(CmReport::CONNECTION_LOST));
        // Ends this server before the next case builds its own. Without this, StartServer would
        // create the new one while the old one still exists.
        server.reset();
    }
}

// A scripted server: the login waits for the test to answer it.
TEST_F(ConnectionTest, WhileConnectingRequestsFailAndOtherResponsesAreDropped)
{
    CmRawPeer peer;
    ASSERT_TRUE(peer.Listen());
    ASSERT_TRUE(connection.ConnectWithParameters(USER, PASSWORD, "127.0.0.1", peer.GetPort(), GUID));
    ASSERT_TRUE(peer.Accept());
    ASSERT_TRUE(peer.ReceiveUntil("<methodname>connect</methodname>"));
    EXPECT_EQ(CONNECTION_STATE_CONNECTING, connection.GetState());
    // These three requests are rejected but still use up the ids 1, 2 and 3, which is why the live
    // request at the end of the test is expected to carry 4.
    EXPECT_FALSE(connection.StartLive(100, ""));
    EXPECT_FALSE(connection.Goto(RECORDING_START_MS, 100));
    EXPECT_FALSE(connection.Stop());
    EXPECT_EQ("", connection.GetDisplayName());

    const std::string sStop = MethodResponse("<requestid>1</requestid><methodname>stop</methodname>");
    // The stop response goes first in the same send, so it has been read before the login's answer
    // takes effect. If it were passed on, a RESPONSE would stand before CONNECTED in the log.
    ASSERT_TRUE(peer.Send(sStop + ConnectAccepted(0, "Scripted")));
    ASSERT_TRUE(signalling.WaitFor(CmReport::CONNECTED, 1));
    EXPECT_EQ("Scripted", connection.GetDisplayName());
    // The same bytes again, now after the login: this time the listener gets them, so the first
    // copy was dropped for its timing and not for its content.
    ASSERT_TRUE(peer.Send(sStop));
    ASSERT_TRUE(signalling.WaitFor(CmReport::RESPONSE, 1));
    const std::vector<CmReport::Kind> expected = {CmReport::DISCONNECTED, CmReport::DISCONNECTED, CmReport::CONNECTED,
                                                  CmReport::RESPONSE};
    EXPECT_EQ(expected, Kinds(signalling.GetReports()));
    // Nothing but the login was sent while connecting.
    const std::string sSent = peer.Take();
    // The first and the last closing tag are at the same place when the text holds no second call.
    EXPECT_EQ(sSent.find("</methodcall>"), sSent.rfind("</methodcall>"));
    ASSERT_TRUE(connection.StartLive(100, ""));
    ASSERT_TRUE(peer.ReceiveUntil("</methodcall>\r\n\r\n"));
    EXPECT_NE(std::string::npos, peer.Take().find("<requestid>4</requestid><methodname>live"));
}

// The TCP connect has succeeded and only the login is unanswered, so the close counts as a lost
// connection with the state BROKEN. CONNECTION_FAILED is for a refused login or a server that
// cannot be reached.
TEST_F(ConnectionTest, BrokenStreamWhileConnectingIsALostConnection)
{
    CmRawPeer peer;
    ASSERT_TRUE(peer.Listen());
    ASSERT_TRUE(connection.ConnectWithParameters(USER, PASSWORD, "127.0.0.1", peer.GetPort(), GUID));
    ASSERT_TRUE(peer.Accept());
    ASSERT_TRUE(peer.ReceiveUntil("<methodname>connect</methodname>"));
    peer.CloseClient();
    ASSERT_TRUE(signalling.WaitFor(CmReport::CONNECTION_LOST, 1));
    EXPECT_EQ(0u, signalling.Count(CmReport::CONNECTION_FAILED));
    EXPECT_EQ(CONNECTION_STATE_BROKEN, connection.GetState());
}

TEST_F(ConnectionTest, NewConfigurationTakesEffectAtTheNextReconnect)
{
    CmRawPeer peer;
    ASSERT_TRUE(peer.Listen());
    ASSERT_TRUE(connection.ConnectUsingConfigurationXml(USER, PASSWORD, AudioDeviceXml(peer.GetPort(), "first")));
    ASSERT_TRUE(peer.Accept());
    ASSERT_TRUE(peer.ReceiveUntil("</methodcall>\r\n\r\n"));
    EXPECT_NE(std::string::npos, peer.Take().find("<connectparam>first</connectparam>"));
    ASSERT_TRUE(peer.Send(ConnectAccepted(0, "Scripted")));
    ASSERT_TRUE(signalling.WaitFor(CmReport::CONNECTED, 1));

    // While connected, a new configuration changes the display name at once but neither sends
    // anything nor drops the connection. The connect parameter is used only when the next login is
    // made.
    ASSERT_TRUE(connection.SetConfigurationXml(AudioDeviceXml(peer.GetPort(), "second", "New")));
    EXPECT_TRUE(connection.IsConnected());
    EXPECT_EQ("New", connection.GetDisplayName());
    EXPECT_EQ("", peer.Peek());
    ASSERT_TRUE(connection.Reconnect());
    // Must come before Accept, which closes the previous client itself and would hide whether the
    // reconnect had closed it.
    EXPECT_TRUE(peer.WaitForClose());
    ASSERT_TRUE(peer.Accept());
    ASSERT_TRUE(peer.ReceiveUntil("</methodcall>\r\n\r\n"));
    EXPECT_NE(std::string::npos, peer.Take().find("<connectparam>second</connectparam>"));
}

TEST_F(ConnectionTest, UnusableConfigurationChangesNothing)
{
    StartServer();
    ConnectAndWait();
    const uint16_t nPort = server->GetPort();
    const std::string sPort = std::to_string(nPort);
    // After the text that is not XML, the entries leave out the guid, the host name, the port and
    // the connect parameter in turn. An empty connectparam element counts as present; only its
    // absence makes the last entry unusable.
    const std::string unusable[] = {
        "not xml",
        "<audiodevice><hostname>127.0.0.1</hostname><port>" + sPort + "</port><connectparam/></audiodevice>",
        "<audiodevice><guid>g</guid><port>" + sPort + "</port><connectparam/></audiodevice>",
        "<audiodevice><guid>g</guid><hostname>127.0.0.1</hostname><connectparam/></audiodevice>",
        "<audiodevice><guid>g</guid><hostname>127.0.0.1</hostname><port>" + sPort + "</port></audiodevice>",
    };
    for (const std::string& sXml : unusable)
    {
        SCOPED_TRACE(sXml);
        EXPECT_FALSE(connection.ConnectUsingConfigurationXml(USER, PASSWORD, sXml));
        EXPECT_TRUE(connection.IsConnected());
    }
    EXPECT_FALSE(connection.SetConfigurationXml("<audiodevice><guid>g</guid></audiodevice>"));
    EXPECT_FALSE(connection.SetConfigurationXml("<audiodevice>"));
    EXPECT_EQ(DISPLAY_NAME, connection.GetDisplayName());
    // Still the one connection from the start: a rejected configuration neither tears down the
    // session nor begins another attempt.
    EXPECT_EQ(1, server->GetAcceptedConnections());
}

namespace
{

// A listener whose backlog is full: a TCP connect to it hangs. The fillers
// are connect threads whose connections wait in the backlog; the last one
// started hangs itself.
class CmHangingListener
{
public:
    // Runs before the members are destroyed, so the fillers are let go of while the owner they
    // report to still exists.
    ~CmHangingListener() { ReleaseFillers(); }

    bool Start()
    {
        if (!peer.Listen(1))
        {
            return false;
        }
        // How many connections fit into a backlog depends on the system, so the number is found by
        // trial. Each filler has to finish before the next one starts, which leaves at most one
        // hanging. If all 64 get through, the backlog cannot be filled and Start fails.
        for (int i = 0; i < 64; ++i)
        {
            CmCameraConnectThread* pFiller = new CmCameraConnectThread(peer.GetPort(), "127.0.0.1", &owner);
            fillers.push_back(pFiller);
            pFiller->Run(nullptr);
            // A connect that has not ended within this long is taken to hang.
            if (!owner.WaitFor(CmReport::CONNECT_THREAD_FINISHED, fillers.size(), 2000))
            {
                return true;
            }
        }
        return false;
    }

    // The last filler's attempt still hangs.
    bool StillHanging() { return owner.Count(CmReport::CONNECT_THREAD_FINISHED) < fillers.size(); }

    // Lets go of the fillers; the one that hangs is abandoned like any other
    // attempt.
    void ReleaseFillers()
    {
        for (CmCameraConnectThread* pFiller : fillers)
        {
            CmCameraConnectThread::Release(pFiller);
        }
        // Release has given the threads up, so the pointers must not be used again. With the list
        // empty, a second call, such as the one from the destructor, does nothing.
        fillers.clear();
    }

    CmRawPeer& GetPeer() { return peer; }

private:
    CmRawPeer peer;
    CmRecordingOwner owner;
    std::vector<CmCameraConnectThread*> fillers;
};

}  // namespace

// Waits until every abandoned connect thread has ended, at most the given time.
bool AbandonedAttemptsEndWithin(std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Reaps first and looks at the clock afterwards, so even a limit of zero makes one pass. The
    // call is tied to no object and so covers abandoned attempts of connections and fillers alike.
    while (CmCameraConnectThread::ReapAbandoned() > 0)
    {
        if (std::chrono::steady_clock::now() >= deadline)
        {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Disconnect (and destruction) abandon an attempt that hangs in the TCP
// connect without waiting for it; the abandoned attempt gives up the connect
// at once, while the server still does not answer, closes what it opened and
// changes nothing.
TEST_F(ConnectionTest, DisconnectEndsAHangingConnectAtOnce)
{
    StartServer();
    CmHangingListener hanging;
    ASSERT_TRUE(hanging.Start());
    const uint16_t nHangingPort = hanging.GetPeer().GetPort();

    ASSERT_TRUE(connection.ConnectWithParameters(USER, PASSWORD, "127.0.0.1", nHangingPort, GUID));
    {
        // A listener of its own keeps the reports of this connection out of the log that is
        // compared at the end. It is declared first so that it outlives the connection.
        CmRecordingSignalling otherSignalling;
        CmImageServerAudioDatabaseConnection other;
        other.SetSignalling(&otherSignalling);
        ASSERT_TRUE(other.ConnectWithParameters(USER, PASSWORD, "127.0.0.1", nHangingPort, GUID));
        EXPECT_EQ(CONNECTION_STATE_CONNECTING, other.GetState());
        // other is destroyed here, its attempt still hanging.
    }
    EXPECT_EQ(CONNECTION_STATE_CONNECTING, connection.GetState());
    connection.Disconnect();
    EXPECT_EQ(CONNECTION_STATE_DISCONNECTED, connection.GetState());

    // Both abandoned attempts end by themselves although the backlog is still
    // full: no thread of ours is left inside the TCP connect.
    EXPECT_TRUE(AbandonedAttemptsEndWithin(std::chrono::seconds(10)));
    // Checked after the attempts have ended: the backlog was full all along, so they were given up
    // and did not get through.
    EXPECT_TRUE(hanging.StillHanging());

    // The object is free for a new attempt at once.
    ConnectAndWait();

    // The filler that hangs is given up the same way when it is let go of.
    hanging.ReleaseFillers();
    EXPECT_TRUE(AbandonedAttemptsEndWithin(std::chrono::seconds(10)));
    EXPECT_TRUE(connection.IsConnected());
    // Attaching, the teardown before the hanging attempt, Disconnect, the teardown before the new
    // attempt, and its login. The abandoned attempt adds no entry, neither a failure nor a loss.
    const std::vector<CmReport::Kind> expected = {CmReport::DISCONNECTED, CmReport::DISCONNECTED,
                                                  CmReport::DISCONNECTED, CmReport::DISCONNECTED, CmReport::CONNECTED};
    EXPECT_EQ(expected, Kinds(signalling.GetReports()));
}
