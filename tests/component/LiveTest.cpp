// Live audio from the test image server to the sound device, in every codec
// family: what reaches the render, and on Linux what reaches the device, is
// the source's decoded signal.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/component/ComponentTestSupport.h"

using namespace NmComponentTest;
using NmAudioPlayerComponent::CmAudioPlayerComponent;
using NmAudioPlayerComponent::CmRecordingCallbacks;
using NmAudioPlayerComponent::COMPONENT_EVENT_CONNECTION_SUCCEEDED;
using NmAudioPlayerComponent::PLAYER_MODE_LIVE;
using NmAudioPlayerComponent::PLAYER_MODE_NONE;
using NmTestAudio::CmCapturedAudio;
using NmTestAudio::CmDeviceCapture;

namespace
{

// Two seconds of sound at 8000 Hz.
const size_t PLAYED_SAMPLES = 16000;

struct CmCodecCase
{
    const char* pszName;
    unsigned nCodecId;
    unsigned nSubtype;
};

const CmCodecCase CODEC_CASES[] = {
    {"linear PCM", 1, 0},      {"G.711 mu-law", 3, 1},
    {"G.711 A-law", 2, 2},     {"G.726 32 kbit/s, most significant first", 9, 0x8003},
    {"G.726 16 kbit/s", 9, 1}, {"G.726 40 kbit/s", 9, 4},
};

class LiveTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const CmDeviceCapture& capture = CmDeviceCapture::Instance();
        ASSERT_TRUE(capture.IsAvailable()) << capture.GetProblem();
        component.Init();
        ASSERT_TRUE(component.SetRenderDecorator(&recorder));
    }

    // Connects to a fresh server of the codec.
    void Connect(const CmCodecCase& codec)
    {
        NmTestServer::CmAudioSourceOptions options;
        options.nCodecId = codec.nCodecId;
        options.nCodecSubtype = codec.nSubtype;
        server.reset(new CmLoopbackServer(options));
        ASSERT_TRUE(server->Start()) << server->GetError();
        callbacks.Clear();
        ASSERT_TRUE(ConnectTo(component, *server));
        ASSERT_TRUE(callbacks.WaitForEvents(1, WAIT_MS));
        ASSERT_EQ(COMPONENT_EVENT_CONNECTION_SUCCEEDED, callbacks.GetCodes()[0]);
    }

    // Stops live audio and checks what was played since llStartMs.
    void ExpectSourceSignalPlayed(int64_t llStartMs)
    {
        // A device that keeps real time is behind the render by what is
        // queued, and a stop drops that: wait for the device too.
        CmCapturedAudio heard;
        if (IsDeviceCaptureExact())
        {
            EXPECT_TRUE(WaitForCapturedSound(PLAYED_SAMPLES / 2, heard));
        }
        ASSERT_TRUE(component.LiveStop());
        EXPECT_EQ(PLAYER_MODE_NONE, component.GetPlayerMode());
        std::vector<int16_t> reference;
        ASSERT_TRUE(server->Source().GetLiveReferencePcm(llStartMs - 5000, WallClockMs() + 5000, reference));
        EXPECT_EQ(8000u, recorder.GetRate());
        EXPECT_EQ(1u, recorder.GetChannels());
        EXPECT_TRUE(NmTestAudio::IsGapFreeStretchOf(recorder.GetSamples(), reference, 8000)) << "at the render";
        if (!IsDeviceCaptureExact())
            return;
        // The device was opened by the player's start and closed by its stop.
        CmCapturedAudio audio;
        ASSERT_TRUE(CmDeviceCapture::Instance().Read(audio));
        EXPECT_EQ(8000u, audio.nRate);
        EXPECT_EQ(1u, audio.nChannels);
        EXPECT_GE(CountSound(audio.GetChannel16()), PLAYED_SAMPLES / 2);
        EXPECT_TRUE(NmTestAudio::IsGapFreeStretchOf(audio.GetChannel16(), reference, 8000)) << "at the device";
    }

    CmRenderRecorder recorder;
    std::unique_ptr<CmLoopbackServer> server;
    CmRecordingCallbacks callbacks{true};
    CmAudioPlayerComponent component{&callbacks};
};

TEST_F(LiveTest, DeviceReceivesTheDecodedSignalOfEveryCodec)
{
    ASSERT_TRUE(component.SetPreferredAudioRender(1, 0));
    for (const CmCodecCase& codec : CODEC_CASES)
    {
        SCOPED_TRACE(codec.pszName);
        recorder.Clear();
        ASSERT_NO_FATAL_FAILURE(Connect(codec));
        const int64_t llStartMs = WallClockMs();
        ASSERT_TRUE(component.LiveStart());
        EXPECT_EQ(PLAYER_MODE_LIVE, component.GetPlayerMode());
        // A second start while live sends nothing.
        EXPECT_TRUE(component.LiveStart());
        ASSERT_TRUE(WaitForRecordedSound(recorder, PLAYED_SAMPLES));
        ASSERT_NO_FATAL_FAILURE(ExpectSourceSignalPlayed(llStartMs));
        EXPECT_EQ(1u, server->CountRequests("live"));
        EXPECT_TRUE(server->Server().WaitForRequests("stop", 1, WAIT_MS));
        ASSERT_TRUE(component.Disconnect());
    }
}

TEST_F(LiveTest, RenderChosenWhileLiveTakesOverTheAudio)
{
    // Live audio starts on the render that plays nothing.
    ASSERT_TRUE(component.SetPreferredAudioRender(0, 0));
    ASSERT_NO_FATAL_FAILURE(Connect(CODEC_CASES[1]));
    const int64_t llStartMs = WallClockMs();
    ASSERT_TRUE(component.LiveStart());
    ASSERT_TRUE(WaitForRecordedSound(recorder, PLAYED_SAMPLES / 4));
    // The player goes on with the device; what the device gets is checked
    // from here on.
    ASSERT_TRUE(component.SetPreferredAudioRender(1, 0));
    EXPECT_EQ(PLAYER_MODE_LIVE, component.GetPlayerMode());
    recorder.Clear();
    ASSERT_TRUE(WaitForRecordedSound(recorder, PLAYED_SAMPLES / 2));
    ASSERT_NO_FATAL_FAILURE(ExpectSourceSignalPlayed(llStartMs));
}

}  // namespace
