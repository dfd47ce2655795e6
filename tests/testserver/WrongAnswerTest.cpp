// The test server's faults of a server that answers, but wrongly: each one
// seen by a raw client on the wire, frame by frame.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio/ByteDataAudio.h"
#include "tests/testserver/RawClient.h"
#include "tools/testserver/AudioMediaSource.h"
#include "tools/testserver/PacketFaults.h"
#include "tools/testserver/TestServer.h"

using namespace NmTestServerTest;
using NmGenericByteData::CmGenericAudioStreamDataPacket;
using NmTestServer::CmAudioMediaSource;
using NmTestServer::CmAudioSourceOptions;
using NmTestServer::CmFaultInjection;
using NmTestServer::CmTestServer;
using NmTestServer::CmTestServerConfig;

namespace
{

// Each server test fills a CmFaultInjection, hands it to StartServer and then plays the client
// itself: Client opens a connection, Login identifies it, and Frames collects the media answers in
// the order they arrive. That order matters, because Client takes the port from the running
// m_server and Login takes the GUID from m_source. The checks compare headers and packet fields of
// the arrived frames with what the fault should have done to them, by position in the stream. The
// last test needs no server and calls the packet function directly.
const char* const USER = "viewer";
const char* const PASSWORD = "loopback-only";
// 33,554,432 bytes, passed to NextBlock by Frames, which also has to read the frames of the huge
// payload case.
const size_t ANY_PAYLOAD = 32u << 20;

class WrongAnswerTest : public ::testing::Test
{
protected:
    // Replaces both m_source and m_server. A test that starts a second server resets m_server
    // first, so that the old server is gone before its source is swapped. A failed assertion in
    // here ends this function only, not the calling test.
    void StartServer(const CmFaultInjection& faults)
    {
        std::string sError;
        m_source = NmTestServer::CreateAudioMediaSource(CmAudioSourceOptions(), sError);
        ASSERT_TRUE(m_source) << sError;
        CmTestServerConfig config;
        config.sUser = USER;
        config.sPassword = PASSWORD;
        config.sources.push_back(m_source);
        config.faults = faults;
        m_server.reset(new CmTestServer(config));
        ASSERT_TRUE(m_server->Start()) << m_server->GetError();
    }

    std::unique_ptr<CmRawClient> Client() { return std::unique_ptr<CmRawClient>(new CmRawClient(m_server->GetPort())); }

    // Takes the very next block as the answer, so it has to run before anything else is requested
    // on the connection.
    void Login(CmRawClient& client)
    {
        client.Send(ConnectCall(USER, PASSWORD, m_source->GetGuid()));
        CmBlock response;
        ASSERT_TRUE(client.NextBlock(response));
        ASSERT_EQ("yes", response.Field("connected"));
    }

    // The next media frames, whatever else comes between them.
    std::vector<CmBlock> Frames(CmRawClient& client, size_t nCount)
    {
        // The count is tested before NextBlock, so nothing is read beyond the last wanted frame
        // and a second call on the same client continues from there. When NextBlock fails the list
        // is shorter than nCount, which is why callers assert the size before they index.
        std::vector<CmBlock> frames;
        CmBlock block;
        while (frames.size() < nCount && client.NextBlock(block, LONG_WAIT_MS, ANY_PAYLOAD))
        {
            if (block.kind == CmBlock::MEDIA)
                frames.push_back(block);
        }
        return frames;
    }

    // Counts from the default recording start, which holds because StartServer builds its source
    // from default options too.
    int64_t RecordingMs(int64_t llOffsetMs) const { return CmAudioSourceOptions().llRecordingStartMs + llOffsetMs; }

    // Declared before m_server, so it is destroyed after it.
    std::shared_ptr<CmAudioMediaSource> m_source;
    std::unique_ptr<CmTestServer> m_server;
};

struct CmPacket
{
    size_t nPayloadBytes = 0;  // the media payload, container included
    unsigned nChannels = 0;
    unsigned nSampleCount = 0;
    unsigned nCodedBytes = 0;
};

CmPacket ReadPacket(const CmBlock& frame)
{
    const unsigned char* pData = reinterpret_cast<const unsigned char*>(frame.sPayload.data());
    const unsigned nSize = static_cast<unsigned>(frame.sPayload.size());
    CmGenericAudioStreamDataPacket packet(pData, nSize);
    CmPacket read;
    // Taken from the block and not from the packet, so it can be compared with the Content-length
    // header independently of what the packet says about itself.
    read.nPayloadBytes = frame.sPayload.size();
    read.nChannels = packet.GetChannels();
    read.nSampleCount = packet.GetSampleCount();
    read.nCodedBytes = packet.GetPayloadSize();
    return read;
}

// Faults that spoil frames of a live stream: what each of the first eight
// frames is to look like.
struct CmLiveCase
{
    // Shown by SCOPED_TRACE, as all cases share the same check lines.
    const char* pName;
    // Changes a fresh default CmFaultInjection, so no case inherits the faults of the one before.
    std::function<void(CmFaultInjection&)> set;
    // Frame i (from 1) as it arrived, with the previous one.
    std::function<void(int, const CmBlock&, const CmBlock&)> check;
};

TEST_F(WrongAnswerTest, LiveFaultsSpoilExactlyTheirFrames)
{
    // The first check captures this by reference, which holds because the cases run before the
    // test returns.
    const size_t nHuge = size_t(CmFaultInjection::HUGE_PAYLOAD_BYTES);
    const CmLiveCase cases[] = {
        {"huge payload every 3rd frame", [](CmFaultInjection& f) { f.nHugePayloadEvery = 3; },
         [&](int i, const CmBlock& frame, const CmBlock&) {
             const CmPacket packet = ReadPacket(frame);
             // Of eight frames, 3 and 6 are huge; the others must still hold their usual 320
             // samples.
             if (i % 3 == 0)
             {
                 // As long as a frame may be, and its header says so.
                 EXPECT_LE(packet.nPayloadBytes, nHuge) << i;
                 // An ordinary frame codes 320 samples in 320 bytes, so a gap below 400 means that
                 // hardly more than one further copy could have fitted.
                 EXPECT_GT(packet.nPayloadBytes, nHuge - 400) << i;
                 EXPECT_EQ(packet.nCodedBytes, packet.nSampleCount) << i;  // G.711: a byte a sample
                 EXPECT_EQ(frame.Header("Content-length"), static_cast<int64_t>(packet.nPayloadBytes));
             }
             else
             {
                 EXPECT_EQ(320u, packet.nSampleCount) << i;
             }
         }},
        {"lying format every 2nd frame", [](CmFaultInjection& f) { f.nLyingFormatEvery = 2; },
         [](int i, const CmBlock& frame, const CmBlock&) {
             const CmPacket packet = ReadPacket(frame);
             // Frames 2, 4, 6 and 8 claim 255 channels, the value used when nLyingChannels is not
             // set. The sample count stays at 320, so only the channel field lies.
             EXPECT_EQ(i % 2 == 0 ? 255u : 1u, packet.nChannels) << i;
             EXPECT_EQ(320u, packet.nSampleCount) << i;
         }},
        {"lying format with 3 channels", [](CmFaultInjection& f) { f.nLyingFormatEvery = 1, f.nLyingChannels = 3; },
         [](int i, const CmBlock& frame, const CmBlock&) { EXPECT_EQ(3u, ReadPacket(frame).nChannels) << i; }},
        {"every 2nd frame three times", [](CmFaultInjection& f) { f.nRepeatEvery = 2, f.nRepeatCount = 3; },
         [](int i, const CmBlock& frame, const CmBlock& previous) {
             // Frames 1, 2, 2, 2, 3, 4, 4, 4: the copies follow their frame.
             const bool bCopy = i % 4 == 3 || i % 4 == 0;
             // Arrivals 3, 4, 7 and 8 are copies (remainders 3, 0, 3, 0); 1, 2, 5 and 6 are new
             // frames.
             if (bCopy)
             {
                 EXPECT_EQ(previous.Header("Current"), frame.Header("Current")) << i;
                 EXPECT_EQ(previous.sPayload, frame.sPayload) << i;
             }
             else if (i > 1)
             {
                 // Arrival 5 is frame 3 and follows the last copy of frame 2, so the time still
                 // advances by a single frame of 40 ms.
                 EXPECT_EQ(previous.Header("Current") + 40, frame.Header("Current")) << i;
             }
         }},
    };
    for (const CmLiveCase& c : cases)
    {
        SCOPED_TRACE(c.pName);
        CmFaultInjection faults;
        c.set(faults);
        StartServer(faults);
        std::unique_ptr<CmRawClient> client = Client();
        Login(*client);
        client->Send(MethodCall("live", 2));
        const std::vector<CmBlock> frames = Frames(*client, 8);
        ASSERT_EQ(8u, frames.size());
        // Frame 1 has no predecessor and is passed as its own; the repeat check makes no
        // comparison for it.
        for (size_t i = 0; i < frames.size(); ++i)
            c.check(static_cast<int>(i + 1), frames[i], frames[i == 0 ? 0 : i - 1]);
        m_server.reset();
    }
}

TEST_F(WrongAnswerTest, IgnoredGotosAreNeverAnswered)
{
    CmFaultInjection faults;
    // Gotos 1 and 3 are answered, 2 and 4 are not.
    faults.nIgnoreGotoEvery = 2;
    StartServer(faults);
    std::unique_ptr<CmRawClient> client = Client();
    Login(*client);
    for (int nId = 1; nId <= 4; ++nId)
        client->Send(GotoCall(nId, RecordingMs(nId * 1000)));
    const std::vector<CmBlock> frames = Frames(*client, 2);
    ASSERT_EQ(2u, frames.size());
    EXPECT_EQ(1, frames[0].Header("RequestId"));
    EXPECT_EQ(3, frames[1].Header("RequestId"));

    // With every one ignored nothing answers until the fault is off: the next
    // answer is that of the first goto after it.
    faults.nIgnoreGotoEvery = 1;
    m_server->SetFaults(faults);
    for (int nId = 5; nId <= 7; ++nId)
        client->Send(GotoCall(nId, RecordingMs(nId * 1000)));
    // The count runs from the server's start: four gotos before and three now. Without this wait
    // the fault could be switched off before gotos 5 to 7 had reached the server, and they would
    // be answered.
    ASSERT_TRUE(m_server->WaitForRequests("goto", 7, LONG_WAIT_MS));
    m_server->SetFaults(CmFaultInjection());
    client->Send(GotoCall(8, RecordingMs(8000)));
    const std::vector<CmBlock> after = Frames(*client, 1);
    ASSERT_EQ(1u, after.size());
    // Answers come in order, so an 8 here also shows that gotos 4 to 7 got none.
    EXPECT_EQ(8, after[0].Header("RequestId"));
}

TEST_F(WrongAnswerTest, WrongRequestIdComesBeforeTheTrueAnswerWithOtherAudio)
{
    CmFaultInjection faults;
    faults.nWrongRequestIdEvery = 2;
    StartServer(faults);
    std::unique_ptr<CmRawClient> client = Client();
    Login(*client);
    client->Send(GotoCall(1, RecordingMs(1000)));
    client->Send(GotoCall(2, RecordingMs(2000)));
    // Two gotos give three frames, since the second is answered twice: first under a shifted id
    // and with audio from a shifted time, then correctly.
    const std::vector<CmBlock> frames = Frames(*client, 3);
    ASSERT_EQ(3u, frames.size());
    EXPECT_EQ(1, frames[0].Header("RequestId"));
    EXPECT_EQ(RecordingMs(1000), frames[0].Header("Current"));
    EXPECT_EQ(2 + CmFaultInjection::WRONG_REQUEST_ID_OFFSET, frames[1].Header("RequestId"));
    EXPECT_EQ(RecordingMs(2000 + CmFaultInjection::WRONG_ANSWER_SHIFT_MS), frames[1].Header("Current"));
    EXPECT_EQ(2, frames[2].Header("RequestId"));
    EXPECT_EQ(RecordingMs(2000), frames[2].Header("Current"));
}

TEST_F(WrongAnswerTest, SilentLoginIsAnsweredLateOrNever)
{
    // The first login waits at least its time; the second is answered at once.
    CmFaultInjection faults;
    faults.llSilentLoginMs = 400;
    faults.nSilentLogins = 1;
    StartServer(faults);
    std::unique_ptr<CmRawClient> first = Client();
    // Taken before sending, so the measured span covers the server's whole wait. Only a lower
    // bound is checked, so a slow machine does not fail the test.
    const Clock::time_point sent = Clock::now();
    first->Send(ConnectCall(USER, PASSWORD, m_source->GetGuid()));
    CmBlock response;
    ASSERT_TRUE(first->NextBlock(response));
    EXPECT_EQ("yes", response.Field("connected"));
    EXPECT_GE(response.arrival - sent, std::chrono::milliseconds(400));
    std::unique_ptr<CmRawClient> second = Client();
    Login(*second);

    // Never: the login sent again on the same connection (once the fault has
    // had its one login) is the one answered.
    m_server.reset();
    faults.llSilentLoginMs = -1;
    StartServer(faults);
    std::unique_ptr<CmRawClient> client = Client();
    client->Send(MethodCall("connect", 1, "<username>" + std::string(USER) + "</username>"));
    // Makes sure that the fault is spent on this first login before the second one is sent.
    ASSERT_TRUE(m_server->WaitForRequests("connect", 1, LONG_WAIT_MS));
    client->Send(ConnectCall(USER, PASSWORD, m_source->GetGuid()));
    ASSERT_TRUE(client->NextBlock(response));
    EXPECT_EQ("yes", response.Field("connected"));
    // The ignored login had id 1, so any other id shows that this is not a late answer to it.
    EXPECT_NE("1", response.Field("requestid"));
    EXPECT_FALSE(client->IsClosed());
}

// The packet surgery itself, on a container and on a bare packet.
TEST(PacketFaultsTest, HugePacketKeepsItsCodedBytesWholeAndItsLengthsTrue)
{
    for (bool bContainer : {false, true})
    {
        SCOPED_TRACE(bContainer ? "container" : "bare");
        CmAudioSourceOptions options;
        options.bContainer = bContainer;
        options.nCodecId = 4;  // G.726 at 32 kbit/s: two samples a byte
        options.nCodecSubtype = 0;
        std::string sError;
        std::unique_ptr<CmAudioMediaSource> source = NmTestServer::CreateAudioMediaSource(options, sError);
        ASSERT_TRUE(source) << sError;
        NmTestServer::CmMediaFrame frame;
        ASSERT_TRUE(source->FindRecordedFrame(options.llRecordingStartMs, frame));
        std::vector<unsigned char> huge;
        ASSERT_TRUE(NmTestServer::MakeHugePacket(frame.payload, 100000, huge));
        EXPECT_LE(huge.size(), 100000u);
        // At two samples a byte, 320 samples take 160 bytes, so the packet is filled to within one
        // copy of the limit.
        EXPECT_GT(huge.size(), 100000u - 160);
        const unsigned nAt = bContainer ? 16 : 0;  // behind the container's header
        CmGenericAudioStreamDataPacket original(frame.payload.data() + nAt,
                                                static_cast<unsigned>(frame.payload.size() - nAt));
        CmGenericAudioStreamDataPacket packet(huge.data() + nAt, static_cast<unsigned>(huge.size() - nAt));
        ASSERT_FALSE(original.IsEmpty());
        ASSERT_FALSE(packet.IsEmpty());
        // The sample count has to grow with the data: 1,600 coded bytes must claim 3,200 samples.
        EXPECT_EQ(2 * packet.GetPayloadSize(), packet.GetSampleCount());
        // No remainder means that the original's coded bytes were repeated whole, with no copy cut
        // off.
        EXPECT_EQ(0u, packet.GetPayloadSize() % original.GetPayloadSize());
        // A limit of 60 bytes cannot hold even one frame, so the call has to refuse.
        EXPECT_FALSE(NmTestServer::MakeHugePacket(frame.payload, 60, huge));
    }
}

}  // namespace
