// Playback of a recording with a hole from the test image server to the sound
// device: the recorded audio at its places, silence of the hole's length, and
// jumps to another time.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/component/ComponentTestSupport.h"

using namespace NmComponentTest;
using NmAudioPlayerComponent::CmAudioPlayerComponent;
using NmAudioPlayerComponent::CmRecordingCallbacks;
using NmAudioPlayerComponent::COMPONENT_EVENT_CONNECTION_SUCCEEDED;
using NmAudioPlayerComponent::PLAYER_MODE_NONE;
using NmAudioPlayerComponent::PLAYER_MODE_PLAYBACK;
using NmTestAudio::CmCapturedAudio;
using NmTestAudio::CmDeviceCapture;

namespace
{

const int64_t HOLE_OFFSET_MS = 4000;
const int64_t HOLE_MS = 1000;

// Where the samples occur in the haystack at or after nFrom, or -1. The
// search starts at the first sample that is not zero: a needle that begins in
// a pause would otherwise be tried at every place of every silence.
long FindSoundFrom(const std::vector<int16_t>& haystack, const std::vector<int16_t>& needle, size_t nFrom)
{
    const auto first = std::find_if(needle.begin(), needle.end(), [](int16_t v) { return v != 0; });
    if (first == needle.end())
        return -1;
    const size_t nLead = static_cast<size_t>(first - needle.begin());
    if (haystack.size() < nFrom + nLead)
        return -1;
    const auto found =
        std::search(haystack.begin() + static_cast<long>(nFrom + nLead), haystack.end(), first, needle.end());
    if (found == haystack.end())
        return -1;
    const long nPosition = static_cast<long>(found - haystack.begin()) - static_cast<long>(nLead);
    // The pause before the sound must have been played as well.
    if (!std::equal(needle.begin(), first, haystack.begin() + nPosition))
        return -1;
    return nPosition;
}

class PlaybackTest : public ::testing::Test
{
protected:
    // What reaches the render is what counts, unless a test chooses the
    // device (UseDevice).
    void SetUp() override
    {
        NmTestServer::CmAudioSourceOptions options;
        // The test server codes a frame by running its coder from the start
        // of the frame's recorded stretch, which takes longer the further in
        // the frame lies. Short holes just before the places the tests jump
        // to keep its answers quick there, as a real server's are.
        options.holes = {{HOLE_OFFSET_MS, HOLE_MS}, {19700, 300}, {29700, 300}, {39700, 300}};
        llRecordingStart = options.llRecordingStartMs;
        server.reset(new CmLoopbackServer(options));
        ASSERT_TRUE(server->Start()) << server->GetError();
        component.Init();
        ASSERT_TRUE(component.SetPreferredAudioRender(0, 0));
        ASSERT_TRUE(component.SetRenderDecorator(&recorder));
        ASSERT_TRUE(ConnectTo(component, *server));
        ASSERT_TRUE(callbacks.WaitForEvents(1, WAIT_MS));
        ASSERT_EQ(COMPONENT_EVENT_CONNECTION_SUCCEEDED, callbacks.GetCodes()[0]);
    }

    // Plays on the waveform device, whose capture starts empty.
    void UseDevice()
    {
        const CmDeviceCapture& capture = CmDeviceCapture::Instance();
        ASSERT_TRUE(capture.IsAvailable()) << capture.GetProblem();
        ASSERT_TRUE(component.SetPreferredAudioRender(1, 0));
        capture.Restart();
    }

    // Declared first: the component's player uses it until the component
    // is gone.
    CmRenderRecorder recorder;

    // The recording's samples for [llFromMs, llToMs) after its start.
    std::vector<int16_t> Recorded(int64_t llFromMs, int64_t llToMs)
    {
        std::vector<int16_t> samples;
        EXPECT_TRUE(server->Source().GetReferencePcm(llRecordingStart + llFromMs, llRecordingStart + llToMs, samples));
        return samples;
    }

    // Where the samples begin in what reached the render once they have all
    // arrived; -1 when they did not within the bound.
    long WaitForPlayed(const std::vector<int16_t>& samples)
    {
        // The signal pauses between its syllables; a stretch that is mostly
        // pause would be found in any silence.
        EXPECT_GT(CountSound(samples), samples.size() / 4);
        long nPosition = -1;
        WaitUntil([&]() {
            nPosition = FindSoundFrom(recorder.GetSamples(), samples, 0);
            return nPosition >= 0;
        });
        return nPosition;
    }

    // Where a piece (200 ms) of the recording from [llFromMs, llToMs) after
    // its start begins in what reached the render after position nAfter,
    // once one has arrived; -1 when none did within the bound. Every frame
    // is fetched with a request of its own, and the playback clock runs on
    // while the first frames after a jump come in: on a loaded machine it
    // may pass over some of them. So a jump is shown by some piece of the
    // few seconds after the place asked for, not by the first of them.
    long WaitForAnyPlayed(int64_t llFromMs, int64_t llToMs, long nAfter)
    {
        std::vector<std::vector<int16_t>> pieces;
        for (int64_t t = llFromMs; t + 200 <= llToMs; t += 200)
        {
            std::vector<int16_t> piece = Recorded(t, t + 200);
            // Pieces that are mostly pause would be found in any silence.
            if (CountSound(piece) > piece.size() / 4)
                pieces.push_back(piece);
        }
        EXPECT_FALSE(pieces.empty());
        // Each look searches only what arrived since the last one (and a
        // piece's length before it, for a piece that straddles the two).
        const size_t nOverlap = 1600;
        size_t nSearched = static_cast<size_t>(nAfter);
        long nPosition = -1;
        WaitUntil([&]() {
            const size_t nFrom = nSearched > static_cast<size_t>(nAfter) + nOverlap ? nSearched - nOverlap : nAfter;
            const std::vector<int16_t> played = recorder.GetSamplesFrom(nFrom);
            nSearched = nFrom + played.size();
            for (const std::vector<int16_t>& piece : pieces)
            {
                const long n = FindSoundFrom(played, piece, 0);
                if (n >= 0)
                {
                    nPosition = static_cast<long>(nFrom) + n;
                    return true;
                }
            }
            return false;
        });
        return nPosition;
    }

    // The recording's stretches before and after the hole and the silence
    // between them, as the played samples hold them.
    void ExpectHoleAsSilence(const std::vector<int16_t>& played)
    {
        const std::vector<int16_t> before = Recorded(HOLE_OFFSET_MS - 600, HOLE_OFFSET_MS);
        const std::vector<int16_t> after = Recorded(HOLE_OFFSET_MS + HOLE_MS, HOLE_OFFSET_MS + HOLE_MS + 600);
        EXPECT_GT(CountSound(before), before.size() / 4);
        EXPECT_GT(CountSound(after), after.size() / 4);
        const long nBefore = NmTestAudio::FindSamples(played, before);
        const long nAfter = NmTestAudio::FindSamples(played, after);
        ASSERT_GE(nBefore, 0) << "the audio before the hole was not played";
        ASSERT_GE(nAfter, 0) << "the stretch after the hole was not played";
        const long nHoleStart = nBefore + static_cast<long>(before.size());
        EXPECT_EQ(HOLE_MS * 8, nAfter - nHoleStart) << "samples between the stretches";
        const long nLastHole = std::min<long>(nAfter, static_cast<long>(played.size()));
        EXPECT_TRUE(std::all_of(played.begin() + std::min(nHoleStart, nLastHole), played.begin() + nLastHole,
                                [](int16_t v) { return v == 0; }));
    }

    bool HasGotoFor(int64_t llTimeMs)
    {
        const std::vector<NmTestServer::CmRequestRecord> requests = server->Server().GetRequests();
        return std::any_of(requests.begin(), requests.end(), [&](const NmTestServer::CmRequestRecord& r) {
            return r.sMethod == "goto" && r.llTimeMs == llTimeMs;
        });
    }

    int64_t llRecordingStart = 0;
    std::unique_ptr<CmLoopbackServer> server;
    CmRecordingCallbacks callbacks{true};
    CmAudioPlayerComponent component{&callbacks};
};

TEST_F(PlaybackTest, HoleBecomesSilenceOfItsLength)
{
    ASSERT_NO_FATAL_FAILURE(UseDevice());
    ASSERT_TRUE(component.PlaybackStart(llRecordingStart + 2500, true, 1.0));
    EXPECT_EQ(PLAYER_MODE_PLAYBACK, component.GetPlayerMode());
    ASSERT_GE(WaitForPlayed(Recorded(HOLE_OFFSET_MS + HOLE_MS, HOLE_OFFSET_MS + HOLE_MS + 600)), 0);
    // A device that keeps real time plays that stretch a little later; a
    // stop drops what it has not played.
    if (IsDeviceCaptureExact())
    {
        const std::vector<int16_t> after = Recorded(HOLE_OFFSET_MS + HOLE_MS, HOLE_OFFSET_MS + HOLE_MS + 600);
        CmCapturedAudio heard;
        EXPECT_TRUE(WaitUntil([&]() {
            return CmDeviceCapture::Instance().Read(heard) &&
                   NmTestAudio::FindSamples(heard.GetChannel16(), after) >= 0;
        }));
    }
    ASSERT_TRUE(component.PlaybackStop());
    EXPECT_EQ(PLAYER_MODE_NONE, component.GetPlayerMode());
    // The buffer asked for the recording from where playback started.
    EXPECT_TRUE(HasGotoFor(llRecordingStart + 2500));

    ASSERT_EQ(8000u, recorder.GetRate());
    {
        SCOPED_TRACE("render");
        ExpectHoleAsSilence(recorder.GetSamples());
    }
    if (IsDeviceCaptureExact())
    {
        SCOPED_TRACE("device");
        CmCapturedAudio audio;
        ASSERT_TRUE(CmDeviceCapture::Instance().Read(audio));
        ASSERT_EQ(8000u, audio.nRate);
        ExpectHoleAsSilence(audio.GetChannel16());
    }
}

TEST_F(PlaybackTest, ReSyncJumpsToTheRequestedTime)
{
    ASSERT_TRUE(component.PlaybackStart(llRecordingStart + 1000, true, 1.0));
    const long nFirst = WaitForAnyPlayed(1000, 6000, 0);
    ASSERT_GE(nFirst, 0);

    // The recording from the requested time on follows.
    ASSERT_TRUE(component.PlaybackReSync(llRecordingStart + 20000));
    const long nSecond = WaitForAnyPlayed(20000, 28000, nFirst + 1);
    EXPECT_GT(nSecond, nFirst);
    EXPECT_TRUE(HasGotoFor(llRecordingStart + 20000));

    // A second start during playback is a jump as well.
    ASSERT_TRUE(component.PlaybackStart(llRecordingStart + 40000, true, 1.0));
    EXPECT_GT(WaitForAnyPlayed(40000, 48000, nSecond + 1), nSecond);
    EXPECT_EQ(PLAYER_MODE_PLAYBACK, component.GetPlayerMode());
    ASSERT_TRUE(component.PlaybackStop());
}

TEST_F(PlaybackTest, LiveStartDuringPlaybackSwitchesToLive)
{
    ASSERT_TRUE(component.PlaybackStart(llRecordingStart + 1000, true, 1.0));
    const long nPlayed = WaitForAnyPlayed(1000, 6000, 0);
    ASSERT_GE(nPlayed, 0);
    ASSERT_TRUE(component.LiveStart());
    // The server is not told to stop playback; it is asked for live audio.
    ASSERT_TRUE(server->Server().WaitForRequests("live", 1, WAIT_MS));
    EXPECT_EQ(0u, server->CountRequests("stop"));
    // And back: playback asks the server to stop the live stream first.
    ASSERT_TRUE(component.PlaybackStart(llRecordingStart + 30000, true, 1.0));
    EXPECT_TRUE(server->Server().WaitForRequests("stop", 1, WAIT_MS));
    EXPECT_GT(WaitForAnyPlayed(30000, 38000, nPlayed + 1), nPlayed);
    ASSERT_TRUE(component.PlaybackStop());
}

}  // namespace
