// The test image server driven by a raw protocol client over 127.0.0.1.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/testserver/RawClient.h"
#include "tools/testserver/PayloadMediaSource.h"
#include "tools/testserver/TestServer.h"

using namespace NmTestServerTest;
using NmTestServer::CmFaultInjection;
using NmTestServer::CmPayloadMediaSource;
using NmTestServer::CmTestServer;
using NmTestServer::CmTestServerConfig;

namespace
{

const char* const USER = "viewer";
// Markup characters, to show that the password travels as XML text.
const char* const PASSWORD = "p&ss<word>";
// PASSWORD in the form it has inside a request. The server is configured with the plain form, so a
// login succeeds only if the server decodes the entities.
const char* const PASSWORD_AS_XML = "p&amp;ss&lt;word&gt;";
const char* const GUID = "guid-1";
// Both the duration given to each live payload and the step expected between the times of
// successive live frames.
const int64_t LIVE_FRAME_MS = 50;

// A payload that contains the block terminator, so that only the
// Content-length can tell where it ends.
std::string Payload(char c, size_t nSize)
{
    std::string sPayload(nSize, c);
    // Four bytes replace four, so the size stays as asked: of 40 bytes, those at 20 to 23 become
    // the terminator.
    sPayload.replace(nSize / 2, 4, "\r\n\r\n");
    return sPayload;
}

std::vector<unsigned char> Bytes(const std::string& s)
{
    return std::vector<unsigned char>(s.begin(), s.end());
}

int64_t WallClockMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool ContainsMarker(const std::string& sText)
{
    for (const char* pMarker : {"ImageResponse", "<methodresponse>", "<livepackage>", "<?xml"})
    {
        if (sText.find(pMarker) != std::string::npos)
        {
            return true;
        }
    }
    return false;
}

// Holds a media source with known contents, the server that plays it and the log lines it writes.
// Each test gets a fresh object and calls StartServer itself, after setting up its faults, because
// the server is configured when it is created.
class TestServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A recording of three frames with a hole between 1080 and 2000.
        m_recording = {{1000, Payload('A', 40)}, {1040, Payload('B', 40)}, {2000, Payload('C', 24)}};
        m_source = std::make_shared<CmPayloadMediaSource>(GUID, "Hall microphone");
        for (const auto& frame : m_recording)
        {
            // Each frame lasts 40 ms, so the first two join up at 1040 and the second ends at
            // 1080.
            m_source->AddRecordedFrame(frame.first, 40, Bytes(frame.second));
        }
        for (char c : {'x', 'y', 'z'})
        {
            // Kept in the order in which the source gets them, so that a test can work out which
            // payload a live frame must carry.
            m_live.push_back(Payload(c, 32));
            m_source->AddLivePayload(Bytes(m_live.back()), LIVE_FRAME_MS);
        }
    }

    // Takes m_source as it is at the time of the call, so a test that wants other media must
    // replace it first. The port is chosen by the server and read back through GetPort.
    void StartServer(const CmFaultInjection& faults = CmFaultInjection(), int64_t llLivePackageMs = 1000,
                     const NmTestServer::CmLinkShaping& link = NmTestServer::CmLinkShaping())
    {
        CmTestServerConfig config;
        config.link = link;
        config.sUser = USER;
        config.sPassword = PASSWORD;
        config.sources.push_back(m_source);
        config.faults = faults;
        config.llLivePackageIntervalMs = llLivePackageMs;
        config.log = [this](const std::string& sLine) {
            // The lock keeps the lines whole when the server logs while the test thread reads
            // them.
            std::lock_guard<std::mutex> guard(m_logLock);
            m_log.push_back(sLine);
        };
        m_server.reset(new CmTestServer(config));
        // A failure here leaves only this helper, and the test itself carries on.
        ASSERT_TRUE(m_server->Start()) << m_server->GetError();
        ASSERT_NE(m_server->GetPort(), 0);
    }

    // Returns a client whose login answer has already been taken from the buffer, so the next
    // block belongs to what the test sends. It uses EXPECT because the fatal assertions of
    // GoogleTest need a function that returns void.
    std::unique_ptr<CmRawClient> LoggedInClient()
    {
        std::unique_ptr<CmRawClient> client(new CmRawClient(m_server->GetPort()));
        client->Send(ConnectCall(USER, PASSWORD_AS_XML, GUID));
        CmBlock response;
        EXPECT_TRUE(client->NextBlock(response));
        EXPECT_EQ(response.Field("connected"), "yes");
        return client;
    }

    // Reads blocks until nFrames media frames have come; false on time-out.
    bool CollectFrames(CmRawClient& client, size_t nFrames, std::vector<CmBlock>& frames,
                       std::vector<CmBlock>* pOthers = nullptr)
    {
        CmBlock block;
        // Counts what is in the vector already, so nFrames is the total wanted and not the number
        // to add. Blocks of other kinds are dropped unless pOthers is given.
        while (frames.size() < nFrames)
        {
            // Each block gets the full default wait of its own. An ended connection gives false
            // here too, not only a time-out.
            if (!client.NextBlock(block))
            {
                return false;
            }
            if (block.kind == CmBlock::MEDIA)
            {
                frames.push_back(block);
            }
            else if (pOthers != nullptr)
            {
                pOthers->push_back(block);
            }
        }
        return true;
    }

    std::vector<std::pair<int64_t, std::string>> m_recording;
    std::vector<std::string> m_live;
    std::shared_ptr<CmPayloadMediaSource> m_source;
    std::mutex m_logLock;
    std::vector<std::string> m_log;
    // Last, so that it stops before what its log writes into goes.
    std::unique_ptr<CmTestServer> m_server;
};

// Runs each login against the same server with a new connection. The camera id is matched without
// regard to case, and a wrong password and an unknown user get the same reason, so the answer does
// not tell which of the two was wrong.
TEST_F(TestServerTest, ConnectIsAnsweredByTheLoginCheck)
{
    const struct
    {
        const char* pUser;
        const char* pPassword;
        const char* pCamera;
        bool bRefuseAll;
        const char* pConnected;
        const char* pReason;
    } cases[] = {
        {USER, PASSWORD_AS_XML, "GUID-1", false, "yes", ""},
        {USER, "p&amp;ss", GUID, false, "no", "Invalid user name or password"},
        {"intruder", PASSWORD_AS_XML, GUID, false, "no", "Invalid user name or password"},
        {USER, PASSWORD_AS_XML, "guid-2", false, "no", "Unknown camera"},
        {USER, PASSWORD_AS_XML, GUID, true, "no", "Login refused"},
    };
    StartServer();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.pUser) + " / " + c.pCamera);
        CmFaultInjection faults;
        faults.bRefuseLogin = c.bRefuseAll;
        // Set before the client connects, so that the login of this case already meets it. The
        // other cases put the default back.
        m_server->SetFaults(faults);
        CmRawClient client(m_server->GetPort());
        client.Send(ConnectCall(c.pUser, c.pPassword, c.pCamera));
        CmBlock response;
        ASSERT_TRUE(client.NextBlock(response));
        EXPECT_EQ(response.kind, CmBlock::METHOD_RESPONSE);
        EXPECT_EQ(response.sSkipped, "");
        // The XML declaration is 38 characters long and must open the block.
        EXPECT_EQ(response.sText.compare(0, 38, "<?xml version=\"1.0\" encoding=\"utf-8\"?>"), 0);
        EXPECT_EQ(response.Field("methodname"), "connect");
        EXPECT_EQ(response.Field("requestid"), "0");
        EXPECT_EQ(response.Field("connected"), c.pConnected);
        // Field gives an empty string for a missing element as well, so an accepted login may
        // leave the reason out.
        EXPECT_EQ(response.Field("errorreason"), c.pReason);
        if (std::string(c.pConnected) == "yes")
        {
            EXPECT_EQ(response.Markup("camera"),
                      "<camera><guid>guid-1</guid><displayname>Hall microphone</displayname></camera>");
            EXPECT_EQ(response.Field("serverversion"), "2.1");
        }
        else
        {
            EXPECT_EQ(response.Markup("camera"), "");
        }
    }
    // Refused logins count as requests too, which makes five for the five cases.
    ASSERT_TRUE(m_server->WaitForRequests("connect", 5, LONG_WAIT_MS));
    std::lock_guard<std::mutex> guard(m_logLock);
    // Without this check an empty log would let the loop below pass without testing anything.
    EXPECT_FALSE(m_log.empty());
    for (const std::string& sLine : m_log)
    {
        // Both the plain and the escaped password contain these two characters, so neither form
        // may show up in the log.
        EXPECT_EQ(sLine.find("p&"), std::string::npos) << sLine;
    }
}

// Checks a live stream frame by frame: the times step evenly, the payloads go round in order, and
// no frame comes before it is due. Live packages are asked for every 100 ms to have some among the
// frames.
TEST_F(TestServerTest, LiveStreamsFramedFramesAtThePaceOfTheirTimes)
{
    StartServer(CmFaultInjection(), 100);
    std::unique_ptr<CmRawClient> client = LoggedInClient();
    // Taken before the request goes out, so delays on the way can only lengthen the measured times
    // and the lower bounds below still hold.
    const Clock::time_point liveSent = Clock::now();
    client->Send(MethodCall("live", 1, "<compressionrate>100</compressionrate>"));

    std::vector<CmBlock> frames;
    std::vector<CmBlock> others;
    ASSERT_TRUE(CollectFrames(*client, 8, frames, &others));
    ASSERT_FALSE(others.empty());
    EXPECT_EQ(others[0].Field("methodname"), "live");
    EXPECT_EQ(others[0].Field("requestid"), "1");
    size_t nLivePackages = 0;
    for (const CmBlock& block : others)
    {
        nLivePackages += block.kind == CmBlock::LIVE_PACKAGE ? 1 : 0;
    }
    // Eight frames of 50 ms span 350 ms from first to last, long enough for a package at an
    // interval of 100 ms.
    EXPECT_GE(nLivePackages, 1u);

    const int64_t llFirst = frames[0].Header("Current");
    // The margin of a minute only has to tell wall-clock times from the small times of the
    // recording, such as 1000.
    EXPECT_LT(std::abs(llFirst - WallClockMs()), 60000) << "live times are wall-clock times";
    for (size_t i = 0; i < frames.size(); ++i)
    {
        SCOPED_TRACE(i);
        const CmBlock& frame = frames[i];
        // The expected times are counted from the first frame: frame 3 must carry llFirst + 150.
        const int64_t llCurrent = llFirst + static_cast<int64_t>(i) * LIVE_FRAME_MS;
        EXPECT_EQ(frame.sSkipped, "");
        EXPECT_EQ(frame.Header("RequestId"), 1);
        EXPECT_EQ(frame.Header("Current"), llCurrent);
        // The first frame has no predecessor: its Prev is its own time.
        EXPECT_EQ(frame.Header("Prev"), i == 0 ? llCurrent : llCurrent - LIVE_FRAME_MS);
        EXPECT_EQ(frame.Header("Next"), llCurrent + LIVE_FRAME_MS);
        // The source repeats its three payloads, so frame 7 carries the one at index 1 again.
        EXPECT_EQ(frame.sPayload, m_live[i % m_live.size()]);
        EXPECT_EQ(frame.Header("Content-length"), static_cast<int64_t>(frame.sPayload.size()));
        EXPECT_EQ(frame.sTrailer, "\r\n\r\n");
        // Never ahead of its recording time.
        EXPECT_GE(frame.arrival - liveSent, std::chrono::milliseconds(llCurrent - llFirst));
    }

    // Live packages keep coming while the stream runs.
    CmBlock block;
    while (nLivePackages < 3)
    {
        ASSERT_TRUE(client->NextBlock(block));
        nLivePackages += block.kind == CmBlock::LIVE_PACKAGE ? 1 : 0;
    }
}

TEST_F(TestServerTest, StopEndsTheLiveStreamAndIsAnswered)
{
    StartServer(CmFaultInjection(), 100);
    std::unique_ptr<CmRawClient> client = LoggedInClient();
    client->Send(MethodCall("live", 1, "<compressionrate>100</compressionrate>"));
    std::vector<CmBlock> frames;
    ASSERT_TRUE(CollectFrames(*client, 2, frames));
    client->Send(MethodCall("stop", 2));
    // Sent without waiting for the stop response, so that the goto is already on its way when the
    // stream ends.
    client->Send(GotoCall(3, 1020));

    // Up to the stop response live frames may still come; between it and the
    // answer to the goto nothing else does.
    CmBlock block;
    // Passes over live frames and live packages, which have no say in the order checked here.
    do
    {
        ASSERT_TRUE(client->NextBlock(block));
    } while (block.kind != CmBlock::METHOD_RESPONSE || block.Field("methodname") != "stop");
    EXPECT_EQ(block.Field("requestid"), "2");
    ASSERT_TRUE(client->NextBlock(block));
    EXPECT_EQ(block.kind, CmBlock::MEDIA);
    // The id tells the answer to the goto from a late live frame, which would carry 1.
    EXPECT_EQ(block.Header("RequestId"), 3);
}

TEST_F(TestServerTest, GotoIsAnsweredByTheRecordedFrameAtOrAfterItsTime)
{
    // At the ends of the recording a frame names itself as its neighbour: the first has its own
    // time as Prev, the last its own time as Next. nRecorded is the index into m_recording of the
    // payload expected.
    const struct
    {
        int64_t llTime;
        int64_t llCurrent;  // -1: no frame
        int64_t llPrev;
        int64_t llNext;
        size_t nRecorded;
    } cases[] = {
        {1020, 1000, 1000, 1040, 0},                               // inside the first frame, which has no predecessor
        {1040, 1040, 1000, 2000, 1}, {1500, 2000, 1040, 2000, 2},  // in the hole: the next frame; it has no successor
        {900, 1000, 1000, 1040, 0},                                // before the recording
        {5000, -1, 0, 0, 0},                                       // after it
    };
    StartServer();
    std::unique_ptr<CmRawClient> client = LoggedInClient();
    int nRequestId = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.llTime);
        client->Send(GotoCall(++nRequestId, c.llTime));
        CmBlock block;
        ASSERT_TRUE(client->NextBlock(block));
        if (c.llCurrent < 0)
        {
            // With no frame at or after the time, the goto is answered by a method response
            // instead of media, so the client is not left waiting.
            EXPECT_EQ(block.kind, CmBlock::METHOD_RESPONSE);
            EXPECT_EQ(block.Field("methodname"), "goto");
            EXPECT_EQ(block.Field("requestid"), std::to_string(nRequestId));
            continue;
        }
        ASSERT_EQ(block.kind, CmBlock::MEDIA);
        EXPECT_EQ(block.Header("RequestId"), nRequestId);
        EXPECT_EQ(block.Header("Current"), c.llCurrent);
        EXPECT_EQ(block.Header("Prev"), c.llPrev);
        EXPECT_EQ(block.Header("Next"), c.llNext);
        EXPECT_EQ(block.sPayload, m_recording[c.nRecorded].second);
        EXPECT_EQ(block.sTrailer, "\r\n\r\n");
    }
    const std::vector<NmTestServer::CmRequestRecord> requests = m_server->GetRequests();
    // One connect from LoggedInClient and one goto for each case, which makes six.
    ASSERT_EQ(requests.size(), 1 + sizeof(cases) / sizeof(cases[0]));
    EXPECT_EQ(requests.back().sMethod, "goto");
    EXPECT_EQ(requests.back().llTimeMs, 5000);
}

// Each request and each answer is held back by 60 ms. The tests on time are lower bounds only, so
// a slow machine cannot make them fail.
TEST_F(TestServerTest, LinkDelaysBothWaysAndCanAnswerGotosOutOfOrder)
{
    NmTestServer::CmLinkShaping link;
    link.llRequestDelayMs = 60;
    link.llAnswerDelayMs = 60;
    link.llAnswerJitterMs = 20;
    link.bGotosOutOfOrder = true;
    StartServer(CmFaultInjection(), 1000, link);
    const auto ElapsedMs = [](Clock::time_point from, Clock::time_point to) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
    };
    Clock::time_point sent = Clock::now();
    std::unique_ptr<CmRawClient> client = LoggedInClient();
    // Connecting and logging in takes at least one request delay and one answer delay, 60 + 60 ms.
    // The jitter is left out of the bound.
    EXPECT_GE(ElapsedMs(sent, Clock::now()), 120);

    // Two gotos: answered the later first, each a round trip late.
    sent = Clock::now();
    // Both go out in one text, so that the second is there as a partner while the first is still
    // waiting for one.
    client->Send(GotoCall(1, 1000) + GotoCall(2, 1040));
    CmBlock first;
    CmBlock second;
    ASSERT_TRUE(client->NextBlock(first));
    ASSERT_TRUE(client->NextBlock(second));
    EXPECT_EQ(first.Header("RequestId"), 2);
    EXPECT_EQ(first.Header("Current"), 1040);
    EXPECT_EQ(second.Header("RequestId"), 1);
    EXPECT_EQ(second.Header("Current"), 1000);
    EXPECT_GE(ElapsedMs(sent, first.arrival), 120);
    EXPECT_GE(ElapsedMs(first.arrival, second.arrival), 0);

    // A goto without a partner is answered alone once the wait for one, from
    // when the goto was taken up, is over (the answer's own delay runs
    // meanwhile).
    sent = Clock::now();
    client->Send(GotoCall(3, 2000));
    CmBlock alone;
    ASSERT_TRUE(client->NextBlock(alone));
    EXPECT_EQ(alone.Header("RequestId"), 3);
    // The 60 ms are the delay of the request. The delay of the answer is not added, because it
    // runs during the wait for a partner.
    EXPECT_GE(ElapsedMs(sent, alone.arrival), 60 + NmTestServer::GOTO_PARTNER_WAIT_MS);
}

TEST_F(TestServerTest, RequestsBeforeALoginAreIgnored)
{
    StartServer();
    CmRawClient client(m_server->GetPort());
    client.Send(GotoCall(1, 1020));
    client.Send(ConnectCall(USER, PASSWORD_AS_XML, GUID));
    CmBlock block;
    ASSERT_TRUE(client.NextBlock(block));
    // The goto was sent first, so an answer to it would have come before this one.
    EXPECT_EQ(block.Field("methodname"), "connect");
}

// The fault counts media frames only, so the answers to the login and to the live request do not
// use it up.
TEST_F(TestServerTest, CloseAfterFramesEndsTheConnectionAfterThatFrame)
{
    CmFaultInjection faults;
    faults.nCloseAfterFrames = 3;
    StartServer(faults);
    std::unique_ptr<CmRawClient> client = LoggedInClient();
    client->Send(MethodCall("live", 1, "<compressionrate>100</compressionrate>"));
    size_t nFrames = 0;
    CmBlock block;
    // Ends when the connection is closed and the buffer holds no further block, so frames that
    // came just before the end are counted too.
    while (client->NextBlock(block))
    {
        nFrames += block.kind == CmBlock::MEDIA ? 1 : 0;
    }
    // NextBlock also returns false on a time-out. This tells the two apart.
    EXPECT_TRUE(client->IsClosed());
    EXPECT_EQ(nFrames, 3u);
    EXPECT_TRUE(m_server->WaitForOpenConnections(0, LONG_WAIT_MS));
}

TEST_F(TestServerTest, ConnectionsCloseAtTheGivenMomentOrOnRequest)
{
    CmFaultInjection faults;
    faults.llCloseAfterMs = 300;
    StartServer(faults);
    // Taken before the client connects, so the time measured cannot come out shorter than the life
    // of the connection.
    const Clock::time_point before = Clock::now();
    std::unique_ptr<CmRawClient> timed = LoggedInClient();
    ASSERT_TRUE(timed->WaitForClose());
    EXPECT_GE(Clock::now() - before, std::chrono::milliseconds(300));

    // Takes the timed close away, so that the second client can only be ended by CloseConnections.
    m_server->SetFaults(CmFaultInjection());
    std::unique_ptr<CmRawClient> client = LoggedInClient();
    m_server->CloseConnections();
    EXPECT_TRUE(client->WaitForClose());
    EXPECT_TRUE(m_server->WaitForOpenConnections(0, LONG_WAIT_MS));
}

// First stalls one connection by its frame count, then the whole server by a call. In both parts
// the request is known to have reached the server before silence is checked, so silence means that
// the answer is held back and not that the request is late.
TEST_F(TestServerTest, StallHoldsEverythingBackAndKeepsTheConnection)
{
    CmFaultInjection faults;
    faults.nStallAfterFrames = 2;
    StartServer(faults, 100);
    std::unique_ptr<CmRawClient> client = LoggedInClient();
    client->Send(MethodCall("live", 1, "<compressionrate>100</compressionrate>"));
    std::vector<CmBlock> frames;
    ASSERT_TRUE(CollectFrames(*client, 2, frames));
    client->Send(MethodCall("stop", 2));
    ASSERT_TRUE(m_server->WaitForRequests("stop", 1, LONG_WAIT_MS));
    // Without the stall, 300 ms would be time for six live frames of 50 ms and for the answer to
    // the stop.
    client->ReadFor(300);
    EXPECT_EQ(client->Buffered().find("ImageResponse"), std::string::npos);
    EXPECT_EQ(client->Buffered().find("<methodname>stop"), std::string::npos);
    EXPECT_FALSE(client->IsClosed());
    EXPECT_EQ(m_server->GetOpenConnections(), 1);

    // Stalling the whole server holds back even the login, until released.
    CmRawClient held(m_server->GetPort());
    // Set once the second client has connected but before it logs in, so that the login answer is
    // the first thing held back.
    m_server->SetStalled(true);
    held.Send(ConnectCall(USER, PASSWORD_AS_XML, GUID));
    // The login of the first client was number one, so the second one is awaited here.
    ASSERT_TRUE(m_server->WaitForRequests("connect", 2, LONG_WAIT_MS));
    held.ReadFor(200);
    EXPECT_EQ(held.Buffered(), "");
    m_server->SetStalled(false);
    CmBlock block;
    // The answer was kept during the stall and not dropped: it comes without the login being sent
    // again.
    ASSERT_TRUE(held.NextBlock(block));
    EXPECT_EQ(block.Field("connected"), "yes");
}

TEST_F(TestServerTest, OneBytePiecesDeliverBlocksIntactButSpreadOut)
{
    CmFaultInjection faults;
    faults.bOneBytePieces = true;
    StartServer(faults);
    CmRawClient client(m_server->GetPort());
    const Clock::time_point sent = Clock::now();
    client.Send(ConnectCall(USER, PASSWORD_AS_XML, GUID));
    CmBlock block;
    ASSERT_TRUE(client.NextBlock(block));
    EXPECT_EQ(block.Field("connected"), "yes");
    EXPECT_EQ(block.sSkipped, "");
    // A pause of a millisecond follows every byte.
    EXPECT_GE(block.arrival - sent, std::chrono::milliseconds(block.sText.size() - 1));
}

// A send that takes longer than a second (a slow reader) holds the live
// stream up: it goes on late, frame after frame, and does not start again
// further on, which would pass over the frames due meanwhile.
TEST_F(TestServerTest, LiveHeldUpBySlowSendsGoesOnLateWithoutSkipping)
{
    // Every other live frame takes more than a second to send, a millisecond
    // a byte.
    m_source = std::make_shared<CmPayloadMediaSource>(GUID, "Hall microphone");
    // At a millisecond a byte this payload needs 1.2 seconds but covers only 50 ms of the stream,
    // so the frames after it are overdue.
    m_source->AddLivePayload(Bytes(Payload('w', 1200)), LIVE_FRAME_MS);
    m_source->AddLivePayload(Bytes(Payload('x', 32)), LIVE_FRAME_MS);
    CmFaultInjection faults;
    faults.bOneBytePieces = true;
    StartServer(faults);
    std::unique_ptr<CmRawClient> client = LoggedInClient();
    client->Send(MethodCall("live", 1, "<compressionrate>100</compressionrate>"));
    std::vector<CmBlock> frames;
    // Four frames take in both long payloads, so the stream is held up twice.
    ASSERT_TRUE(CollectFrames(*client, 4, frames));
    for (size_t i = 1; i < frames.size(); ++i)
    {
        SCOPED_TRACE(i);
        // A stream that started again further on would show a larger step than 50 ms here.
        EXPECT_EQ(frames[i].Header("Current"), frames[i - 1].Header("Current") + LIVE_FRAME_MS);
        EXPECT_EQ(frames[i].Header("Prev"), frames[i - 1].Header("Current"));
    }
}

TEST_F(TestServerTest, DamagedTrailerSpoilsOnlyThatFrame)
{
    CmFaultInjection faults;
    // Frames are counted from 1, so this is the answer to the second goto below.
    faults.nDamagedTrailerFrame = 2;
    StartServer(faults);
    std::unique_ptr<CmRawClient> client = LoggedInClient();
    const struct
    {
        int64_t llTime;
        bool bIntact;
    } cases[] = {{1000, true}, {1040, false}, {2000, true}};
    int nRequestId = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.llTime);
        client->Send(GotoCall(++nRequestId, c.llTime));
        CmBlock block;
        ASSERT_TRUE(client->NextBlock(block));
        ASSERT_EQ(block.kind, CmBlock::MEDIA);
        EXPECT_EQ(block.Header("Current"), c.llTime);
        EXPECT_EQ(block.sTrailer == "\r\n\r\n", c.bIntact) << block.sTrailer;
        // The damaged trailer keeps its length, so NextBlock still ends the frame at the right
        // place and the third one is cut out whole.
        EXPECT_EQ(block.sTrailer.size(), 4u);
    }
}

// Covers a method response and a media frame, since both kinds must be preceded by garbage.
TEST_F(TestServerTest, GarbageComesBeforeEveryBlock)
{
    CmFaultInjection faults;
    faults.bGarbageBetweenBlocks = true;
    StartServer(faults);
    CmRawClient client(m_server->GetPort());
    client.Send(ConnectCall(USER, PASSWORD_AS_XML, GUID));
    client.Send(GotoCall(1, 1000));
    CmBlock blocks[2];
    for (CmBlock& block : blocks)
    {
        ASSERT_TRUE(client.NextBlock(block));
        EXPECT_NE(block.sSkipped, "");
        // A terminated piece without a marker, and loose bytes before the block.
        EXPECT_NE(block.sSkipped.find("\r\n\r\n"), std::string::npos);
        // A last byte other than a line feed shows that loose bytes follow the terminated piece,
        // right up to the marker of the block.
        EXPECT_NE(block.sSkipped.substr(block.sSkipped.size() - 1), "\n");
        EXPECT_FALSE(ContainsMarker(block.sSkipped));
    }
    EXPECT_EQ(blocks[0].Field("connected"), "yes");
    EXPECT_EQ(blocks[1].sPayload, m_recording[0].second);
    EXPECT_EQ(blocks[1].sTrailer, "\r\n\r\n");
}

// The announced length is beyond the default limit of NextBlock, 1 << 20, so the block comes back
// with its header alone. The test then takes the payload from the buffer by hand.
TEST_F(TestServerTest, HugeContentLengthIsAnnouncedButTheTruePayloadFollows)
{
    CmFaultInjection faults;
    faults.nHugeLengthFrame = 1;
    StartServer(faults);
    std::unique_ptr<CmRawClient> client = LoggedInClient();
    client->Send(GotoCall(1, 1000));
    client->Send(GotoCall(2, 1040));
    CmBlock block;
    ASSERT_TRUE(client->NextBlock(block));
    ASSERT_EQ(block.kind, CmBlock::MEDIA);
    EXPECT_EQ(block.Header("Content-length"), faults.llHugeContentLength);
    EXPECT_GT(faults.llHugeContentLength, 16 << 20);
    // What was really sent after the header: 40 bytes of payload and 4 of trailer, 44 in all.
    const std::string sRest = m_recording[0].second + "\r\n\r\n";
    ASSERT_TRUE(client->WaitForBytes(sRest.size()));
    EXPECT_EQ(client->Buffered().substr(0, sRest.size()), sRest);
    // Left in place, these bytes would turn up as sSkipped of the next block.
    client->Buffered().erase(0, sRest.size());

    ASSERT_TRUE(client->NextBlock(block));
    EXPECT_EQ(block.Header("RequestId"), 2);
    EXPECT_EQ(block.Header("Content-length"), static_cast<int64_t>(m_recording[1].second.size()));
    // The fault strikes one frame only, and the second is announced with its true length again.
    EXPECT_EQ(block.sPayload, m_recording[1].second);
}

// Stops the server with one client in a stalled live stream and one that has never logged in, so
// that neither a held-back send nor a silent connection may keep Stop from returning.
TEST_F(TestServerTest, StopJoinsEverythingWhileClientsAreConnected)
{
    CmFaultInjection faults;
    faults.nStallAfterFrames = 1;
    StartServer(faults);
    std::unique_ptr<CmRawClient> streaming = LoggedInClient();
    streaming->Send(MethodCall("live", 1, "<compressionrate>100</compressionrate>"));
    CmRawClient idle(m_server->GetPort());
    // Makes sure that the server has taken up both connections, so that Stop really meets two.
    ASSERT_TRUE(m_server->WaitForOpenConnections(2, LONG_WAIT_MS));
    m_server->Stop();
    // Asked without waiting: by the time Stop returns, the connections must be gone.
    EXPECT_EQ(m_server->GetOpenConnections(), 0);
    EXPECT_TRUE(streaming->WaitForClose());
    EXPECT_TRUE(idle.WaitForClose());
}

}  // namespace
