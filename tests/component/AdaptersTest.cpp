// The listener and the playback buffer that tie the component to the
// connection and the player.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "audio/ByteDataAudio.h"
#include "audio/PacketWriter.h"
#include "component/AudioPlayerComponent.h"
#include "component/ImageServerAudioCommSignalling.h"
#include "component/ImageServerAudioStreamPlaybackBuffer.h"
#include "component/RecordingCallbacks.h"
#include "imageserver/Responses.h"
#include "tests/component/ComponentTestSupport.h"

using namespace NmComponentTest;
using NmAudioPlayerComponent::CmAudioPlayerComponent;
using NmAudioPlayerComponent::CmImageServerAudioCommSignalling;
using NmAudioPlayerComponent::CmImageServerAudioStreamPlaybackBuffer;
using NmAudioPlayerComponent::CmRecordingCallbacks;
using NmAudioPlayerComponent::COMPONENT_EVENT_CONNECTION_SUCCEEDED;

namespace
{

// What became of a response: destroyed, and whether its payload had been
// taken over by then.
struct CmFate
{
    bool bDestroyed = false;
    bool bPayloadTaken = false;
};

class CmTrackedResponse : public CmResponseBase
{
public:
    explicit CmTrackedResponse(CmFate& fate)
        : CmResponseBase(RESPONSE_TYPE_STOP, 3),
          fate(fate)
    {
    }
    ~CmTrackedResponse() override { fate.bDestroyed = true; }
    CmFate& fate;
};

class CmTrackedLiveStatus : public CmLiveStatusInfoResponse
{
public:
    explicit CmTrackedLiveStatus(CmFate& fate)
        : fate(fate)
    {
    }
    ~CmTrackedLiveStatus() override { fate.bDestroyed = true; }
    CmFate& fate;
};

// A PCM audio packet of 40 ms, as the server sends it.
std::vector<unsigned char> AudioPacket()
{
    NmGenericByteData::CmAudioPacketFormat format;
    format.nCodecId = NmGenericByteData::AUDIO_CODEC_PCM;
    const std::vector<unsigned char> pcm(640, 0x21);
    return NmGenericByteData::CmAudioPacketWriter::MakeAudioStreamPacket(format, 7, 320, pcm.data(), pcm.size());
}

class CmTrackedMedia : public CmMediaResponse
{
public:
    // A frame carrying the payload (none when empty), followed by the
    // frame terminator as the read thread stores it.
    CmTrackedMedia(CmFate& fate, const std::vector<unsigned char>& payload)
        : CmMediaResponse(4),
          fate(fate)
    {
        if (!payload.empty() && AllocateData(payload.size() + 4))
        {
            std::memcpy(pData, payload.data(), payload.size());
            std::memcpy(pData + payload.size(), "\r\n\r\n", 4);
            nContentLength = static_cast<int32_t>(payload.size());
        }
        nPrevMs = 1000;
        nCurrentMs = 1040;
        nNextMs = 1080;
    }
    ~CmTrackedMedia() override
    {
        fate.bDestroyed = true;
        fate.bPayloadTaken = pData == nullptr;
    }
    CmFate& fate;
};

// Hands one response of each kind to the listener.
struct CmListenerCase
{
    const char* pszName;
    std::function<void(CmImageServerAudioCommSignalling&, CmFate&)> deliver;
};

const CmListenerCase LISTENER_CASES[] = {
    {"OnResponse", [](CmImageServerAudioCommSignalling& l, CmFate& f) { l.OnResponse(new CmTrackedResponse(f)); }},
    {"OnLiveStatus",
     [](CmImageServerAudioCommSignalling& l, CmFate& f) { l.OnLiveStatus(new CmTrackedLiveStatus(f)); }},
    {"OnMedia, audio packet",
     [](CmImageServerAudioCommSignalling& l, CmFate& f) { l.OnMedia(new CmTrackedMedia(f, AudioPacket())); }},
    {"OnMedia, bytes of no packet",
     [](CmImageServerAudioCommSignalling& l, CmFate& f) {
         l.OnMedia(new CmTrackedMedia(f, std::vector<unsigned char>(64, 0x11)));
     }},
    {"OnMedia, no payload",
     [](CmImageServerAudioCommSignalling& l, CmFate& f) { l.OnMedia(new CmTrackedMedia(f, {})); }},
};

TEST(ListenerTest, WithoutOwnerDestroysEveryResponseAndIgnoresOutcomes)
{
    CmImageServerAudioCommSignalling listener;
    listener.OnConnected();
    listener.OnConnectionFailed();
    listener.OnConnectionLost();
    for (const CmListenerCase& c : LISTENER_CASES)
    {
        CmFate fate;
        c.deliver(listener, fate);
        EXPECT_TRUE(fate.bDestroyed) << c.pszName;
    }
}

TEST(ListenerTest, OwnedListenerHandsResponsesToTheComponent)
{
    CmRecordingCallbacks callbacks(false);
    CmAudioPlayerComponent component(&callbacks);
    component.Init();
    ASSERT_TRUE(component.SetPreferredAudioRender(0, 0));
    CmImageServerAudioCommSignalling listener;
    listener.SetOwner(&component);
    for (const CmListenerCase& c : LISTENER_CASES)
    {
        CmFate fate;
        c.deliver(listener, fate);
        EXPECT_TRUE(fate.bDestroyed) << c.pszName;
    }
    // The component takes the payload over instead of copying it; whoever
    // ends up holding it frees it (the sanitizer build checks that).
    CmFate fate;
    listener.OnMedia(new CmTrackedMedia(fate, AudioPacket()));
    EXPECT_TRUE(fate.bDestroyed);
    EXPECT_TRUE(fate.bPayloadTaken);

    listener.OnConnected();
    listener.OnConnectionLost();
    listener.OnConnectionFailed();
    EXPECT_EQ((std::vector<int>{1, 3, 2}), callbacks.GetCodes());
    listener.SetOwner(nullptr);
    component.Close();
}

TEST(PlaybackBufferAdapterTest, RequestDataWithoutOwnerFails)
{
    CmImageServerAudioStreamPlaybackBuffer buffer;
    EXPECT_FALSE(buffer.SetOwner(nullptr));
    NmGenericAudio::CmAudioFrameDataWrapper produced;
    bool bHasProduced = true;
    EXPECT_FALSE(buffer.RequestData(produced, bHasProduced, CmDateTime(1700000000000LL)));
    EXPECT_FALSE(bHasProduced);
}

TEST(PlaybackBufferAdapterTest, RequestDataSendsAGotoFromTheTimeAsked)
{
    CmLoopbackServer server;
    ASSERT_TRUE(server.Start()) << server.GetError();
    CmRecordingCallbacks callbacks(false);
    CmAudioPlayerComponent component(&callbacks);
    component.Init();
    ASSERT_TRUE(component.SetPreferredAudioRender(0, 0));

    CmImageServerAudioStreamPlaybackBuffer buffer;
    ASSERT_TRUE(buffer.SetOwner(&component));
    NmGenericAudio::CmAudioFrameDataWrapper produced;
    bool bHasProduced = true;
    // Not connected: nothing can be sent.
    EXPECT_FALSE(buffer.RequestData(produced, bHasProduced, CmDateTime(1700000001234LL)));
    EXPECT_FALSE(bHasProduced);

    ASSERT_TRUE(component.Connect(USER, PASSWORD, "127.0.0.1", server.GetPort(), server.GetGuid().c_str()));
    ASSERT_TRUE(callbacks.WaitForEvents(1, WAIT_MS));
    ASSERT_EQ(COMPONENT_EVENT_CONNECTION_SUCCEEDED, callbacks.GetCodes()[0]);

    bHasProduced = true;
    EXPECT_TRUE(buffer.RequestData(produced, bHasProduced, CmDateTime(1700000001234LL)));
    EXPECT_FALSE(bHasProduced);
    EXPECT_TRUE(produced.data.IsNull());
    ASSERT_TRUE(server.Server().WaitForRequests("goto", 1, WAIT_MS));
    bool bFound = false;
    for (const NmTestServer::CmRequestRecord& r : server.Server().GetRequests())
        bFound = bFound || (r.sMethod == "goto" && r.llTimeMs == 1700000001234LL);
    EXPECT_TRUE(bFound);

    component.Close();
}

TEST(PlaybackBufferAdapterTest, OneRequestWaitsForItsFrameAtATimeUntilTheBufferRestarts)
{
    CmLoopbackServer server;
    ASSERT_TRUE(server.Start()) << server.GetError();
    CmRecordingCallbacks callbacks(false);
    CmAudioPlayerComponent component(&callbacks);
    component.Init();
    ASSERT_TRUE(component.SetPreferredAudioRender(0, 0));
    ASSERT_TRUE(component.Connect(USER, PASSWORD, "127.0.0.1", server.GetPort(), server.GetGuid().c_str()));
    ASSERT_TRUE(callbacks.WaitForEvents(1, WAIT_MS));
    CmImageServerAudioStreamPlaybackBuffer buffer;
    ASSERT_TRUE(buffer.SetOwner(&component));

    // Nothing is answered while the server holds its output. The buffer
    // asks on every lookup; a later time waits for the pending request, a
    // jump back does not, and neither does any time once the buffer has
    // restarted at another place (the player's jump): the pending request is
    // then stale, and waiting for it would hold the new place back.
    server.Server().SetStalled(true);
    const struct
    {
        bool bRestartFirst;
        int64_t llTime;
    } lookups[] = {
        {false, 1700000005000LL}, {false, 1700000005000LL}, {false, 1700000005040LL}, {false, 1700000007000LL},
        {true, 1700000030000LL},  {false, 1700000030040LL}, {false, 1700000004000LL}, {true, 1700000004000LL},
    };
    NmGenericAudio::CmAudioFrameDataWrapper produced;
    bool bHasProduced = true;
    for (const auto& lookup : lookups)
    {
        if (lookup.bRestartFirst)
            buffer.Restart();
        EXPECT_TRUE(buffer.RequestData(produced, bHasProduced, CmDateTime(lookup.llTime))) << lookup.llTime;
        EXPECT_FALSE(bHasProduced);
    }
    server.Server().SetStalled(false);
    ASSERT_TRUE(server.Server().WaitForRequests("goto", 4, WAIT_MS));
    EXPECT_FALSE(server.Server().WaitForRequests("goto", 5, 1500));
    std::vector<int64_t> times;
    for (const NmTestServer::CmRequestRecord& r : server.Server().GetRequests())
        if (r.sMethod == "goto")
            times.push_back(r.llTimeMs);
    EXPECT_EQ((std::vector<int64_t>{1700000005000LL, 1700000030000LL, 1700000004000LL, 1700000004000LL}), times);
    component.Close();
}

}  // namespace
