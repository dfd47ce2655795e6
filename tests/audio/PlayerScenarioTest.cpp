// The player's loops on simulated time against a device model: minutes of
// live and recorded audio in a fraction of a second, each case checked for
// what a listener hears (gaps and places) rather than for how the player got
// there. Every recorded or live sample carries its place: 1 + its millisecond
// in the recording, modulo 30 000, so a skip, a repeat or a stretch of silence
// shows in what the device played.
#include "audio/ByteDataAudio.h"
#include "audio/GenericAudioPlayer.h"
#include "audio/PlaybackBuffer.h"
#include "tests/audio/PlayerFrames.h"
#include "tests/support/ClockedRender.h"
#include "tests/support/SimulatedClock.h"
#include "tests/support/SimulatedReactor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace
{

using NmGenericAudio::CmAudioFrameDataWrapper;
using NmTestAudio::RecordingTime;
using NmTestSupport::CmDeviceTape;
using NmTestSupport::CmSimulatedClock;
using NmTestSupport::SmDeviceModel;

const int64_t SAMPLES_PER_MS = NmTestAudio::FRAME_RATE / 1000;
const int64_t PLACE_PERIOD_MS = 30000;

int16_t PlaceValue(int64_t llMs)
{
    return static_cast<int16_t>(1 + ((llMs % PLACE_PERIOD_MS) + PLACE_PERIOD_MS) % PLACE_PERIOD_MS);
}

// The frame of nMs at recording time llAtMs, its samples naming their places,
// with its neighbours' times as a server of contiguous audio gives them.
CmAudioFrameDataWrapper MakePlacedFrame(int64_t llAtMs, unsigned nMs)
{
    std::vector<int16_t> samples;
    for (int64_t i = 0; i < static_cast<int64_t>(nMs) * SAMPLES_PER_MS; ++i)
        samples.push_back(PlaceValue(llAtMs + i / SAMPLES_PER_MS));
    return CmAudioFrameDataWrapper(NmTestAudio::MakePcmPacket(samples, static_cast<unsigned short>(llAtMs / nMs)),
                                   RecordingTime(llAtMs - nMs), RecordingTime(llAtMs), RecordingTime(llAtMs + nMs));
}

// A stretch of what the device played: recorded audio from one place on
// without a skip, or silence.
struct SmStretch
{
    bool bSilence;
    int64_t llPlaceMs;  // where the recorded audio starts (mod the period)
    int64_t llAtMs;     // when the device played its first sample
    int64_t llMs;       // its length
};

std::vector<SmStretch> Stretches(const CmDeviceTape& tape)
{
    const std::vector<int16_t> played = tape.GetPlayed();
    const std::vector<int64_t> at = tape.GetPlayedAt();
    std::vector<SmStretch> stretches;
    int64_t llSamples = 0;
    int64_t llLastPlace = -1;
    int64_t llAtPlace = 0;  // samples of llLastPlace so far
    for (size_t i = 0; i < played.size(); ++i)
    {
        const bool bSilence = played[i] == 0;
        const int64_t llPlace = played[i] - 1;
        bool bContinues = !stretches.empty() && stretches.back().bSilence == bSilence;
        if (bContinues && !bSilence)
            bContinues = (llPlace == llLastPlace && llAtPlace < SAMPLES_PER_MS) ||
                         (llPlace == (llLastPlace + 1) % PLACE_PERIOD_MS && llAtPlace == SAMPLES_PER_MS);
        if (!bContinues)
        {
            stretches.push_back({bSilence, bSilence ? 0 : llPlace, at[i], 0});
            llSamples = 0;
        }
        if (llPlace != llLastPlace || !bContinues)
            llAtPlace = 0;
        llLastPlace = llPlace;
        ++llAtPlace;
        ++llSamples;
        stretches.back().llMs = llSamples / SAMPLES_PER_MS;
    }
    return stretches;
}

std::string Describe(const std::vector<SmStretch>& stretches)
{
    std::string s;
    for (const SmStretch& stretch : stretches)
    {
        s += stretch.bSilence ? "silence" : "audio@" + std::to_string(stretch.llPlaceMs);
        s += " " + std::to_string(stretch.llMs) + " ms at " + std::to_string(stretch.llAtMs) + "\n";
        if (s.size() > 4000)
            return s + "...\n";
    }
    return s;
}

int64_t RecordedMs(const std::vector<SmStretch>& stretches)
{
    int64_t llMs = 0;
    for (const SmStretch& stretch : stretches)
        llMs += stretch.bSilence ? 0 : stretch.llMs;
    return llMs;
}

// A server of one contiguous recording of nFrameMs frames, one "goto" in
// flight as the component keeps it: a request for the same or a later time
// while one waits adds nothing, an earlier one is sent once the answer has
// come; each answer comes a round trip after its request. A restart of the
// buffer forgets the waiting request, and its answer is dropped as stale.
class CmSimulatedServer : public NmGenericAudio::CmGenericAudioStreamPlaybackBuffer
{
public:
    CmSimulatedServer(CmSimulatedClock& clock, unsigned nFrameMs, int64_t llRoundTripMs)
        : m_clock(clock),
          m_nFrameMs(nFrameMs),
          m_llRoundTripMs(llRoundTripMs)
    {
    }

    // The recording has no audio from llAtMs (a frame boundary) for llMs.
    void SetHole(int64_t llAtMs, int64_t llMs)
    {
        m_llHoleAtMs = llAtMs;
        m_llHoleMs = llMs;
    }

    bool RequestData(CmAudioFrameDataWrapper&, bool& bHasProduced, const CmDateTime& from) override
    {
        bHasProduced = false;
        const int64_t llFrom = (from - RecordingTime(0)).GetTotalMilliseconds();
        if (m_bPending && llFrom >= m_llPendingMs)
            return true;
        if (m_bPending)
        {
            m_llQueuedMs = llFrom;
            m_bQueued = true;
            return true;
        }
        Send(llFrom);
        return true;
    }

    unsigned GetRequests() const { return m_nRequests; }

    // A stalled server: what is asked for from now on, and what is on its
    // way, never comes.
    void SetStalled(bool bStalled)
    {
        Lock();
        m_bStalled = bStalled;
        ++m_nStall;
        Unlock();
    }

protected:
    void OnRestart() override
    {
        m_bPending = false;
        m_bQueued = false;
    }

private:
    // Under the buffer's lock.
    void Send(int64_t llFromMs)
    {
        m_bPending = true;
        m_llPendingMs = llFromMs;
        ++m_nRequests;
        const uint32_t nEpoch = GetEpoch();
        const int64_t llFrame = FrameAt(llFromMs);
        const unsigned nId = m_nRequests;
        if (m_bStalled)
            return;
        const unsigned nStall = m_nStall;
        m_clock.At(m_clock.Now() + m_llRoundTripMs, [this, llFrame, nEpoch, nId, nStall] {
            Lock();
            const bool bLost = nStall != m_nStall;
            Unlock();
            if (!bLost)
                Answer(llFrame, nEpoch, nId);
        });
    }

    // The start of the frame that answers a request for llMs: the one that
    // covers it, or the first after the hole.
    int64_t FrameAt(int64_t llMs) const
    {
        if (m_llHoleMs > 0 && llMs >= m_llHoleAtMs && llMs < m_llHoleAtMs + m_llHoleMs)
            return m_llHoleAtMs + m_llHoleMs;
        const int64_t llOrigin = m_llHoleMs > 0 && llMs >= m_llHoleAtMs ? m_llHoleAtMs + m_llHoleMs : 0;
        const int64_t llIn = llMs - llOrigin;
        return llOrigin + llIn - ((llIn % m_nFrameMs) + m_nFrameMs) % m_nFrameMs;
    }

    void Answer(int64_t llFrameMs, uint32_t nEpoch, unsigned nId)
    {
        // As the player stores what it is pushed: an audio stream packet.
        CmAudioFrameDataWrapper frame = MakePlacedFrame(llFrameMs, m_nFrameMs);
        // Around the hole the neighbours lie across it.
        if (m_llHoleMs > 0 && llFrameMs + m_nFrameMs == m_llHoleAtMs)
            frame.nextTime = RecordingTime(m_llHoleAtMs + m_llHoleMs);
        if (m_llHoleMs > 0 && llFrameMs == m_llHoleAtMs + m_llHoleMs)
            frame.previousTime = RecordingTime(m_llHoleAtMs - m_nFrameMs);
        CmAudioFrameDataWrapper stored(frame);
        NmGenericByteData::MakeAudioPacket(frame.data.Get(), true, stored.data);
        Lock();
        AddFrame(stored, nEpoch);
        if (m_bPending && nId == m_nRequests)
        {
            m_bPending = false;
            if (m_bQueued)
            {
                m_bQueued = false;
                Send(m_llQueuedMs);
            }
        }
        Unlock();
    }

    CmSimulatedClock& m_clock;
    const unsigned m_nFrameMs;
    const int64_t m_llRoundTripMs;
    bool m_bPending = false;
    int64_t m_llPendingMs = 0;
    bool m_bQueued = false;
    int64_t m_llQueuedMs = 0;
    unsigned m_nRequests = 0;
    int64_t m_llHoleAtMs = 0;
    int64_t m_llHoleMs = 0;
    bool m_bStalled = false;
    unsigned m_nStall = 0;
};

// A clocked device that also runs an action of the test's each time the
// player opens it, while the render is being opened.
class CmOpeningDecorator : public NmTestSupport::CmClockedRenderDecorator
{
public:
    using NmTestSupport::CmClockedRenderDecorator::CmClockedRenderDecorator;

    UMC::AudioRender* Decorate(UMC::AudioRender* pRender, int nKind) override
    {
        if (m_fOnOpen)
            m_fOnOpen();
        return NmTestSupport::CmClockedRenderDecorator::Decorate(pRender, nKind);
    }

    std::function<void()> m_fOnOpen;
};

// A player on simulated time with a clocked device; with bReactor its live
// loop is handed to a reactor on the same clock while the stream flows, as
// the process's reactor takes it on the system clock.
class CmScenario
{
public:
    explicit CmScenario(const SmDeviceModel& device, bool bReactor = false)
        : m_decorator(m_clock, device, m_tape),
          m_reactor(m_clock)
    {
        m_player.SetClock(&m_clock, bReactor ? &m_reactor : nullptr);
        m_player.SetRenderDecorator(&m_decorator);
        m_player.SetPreferredAudioRender(0, 0);
    }

    ~CmScenario()
    {
        m_player.Stop();
        m_player.SetMode(false, nullptr);
    }

    CmSimulatedClock m_clock;
    CmDeviceTape m_tape;
    CmOpeningDecorator m_decorator;
    NmTestSupport::CmSimulatedReactor m_reactor;
    // The playback buffer, when it plays back; outlives the player.
    std::unique_ptr<CmSimulatedServer> m_pServer;
    NmGenericAudio::CmGenericAudioPlayer m_player;
};

// Playback ------------------------------------------------------------------

struct SmJump
{
    int64_t llAtMs;  // clock time of the request
    int64_t llToMs;  // recording time asked for
};

struct SmPlaybackCase
{
    const char* pName;
    unsigned nFrameMs;
    int64_t llRoundTripMs;
    SmDeviceModel device;
    std::vector<SmJump> jumps;           // the first is the start
    std::vector<int64_t> renderChanges;  // clock times of a render change
    int64_t llRunMs;
    int64_t llMaxSilenceMs;     // inserted silence allowed after the first sound
    double dMinRecordedShare;   // recorded audio per millisecond of the run after the first sound
    int64_t llMaxChangeSkipMs;  // what a render change may lose
};

void PrintTo(const SmPlaybackCase& c, std::ostream* pStream)
{
    *pStream << c.pName;
}

class PlaybackScenarioTest : public ::testing::TestWithParam<SmPlaybackCase>
{
};

TEST_P(PlaybackScenarioTest, PlaysInPlaceWithoutGaps)
{
    const SmPlaybackCase& c = GetParam();
    const int64_t llStart = 0;
    CmScenario scenario(c.device);
    scenario.m_pServer.reset(new CmSimulatedServer(scenario.m_clock, c.nFrameMs, c.llRoundTripMs));
    ASSERT_TRUE(scenario.m_player.SetMode(true, scenario.m_pServer.get()));
    ASSERT_TRUE(scenario.m_player.Start());

    // The test's own events, in clock order: jumps and render changes.
    struct SmEvent
    {
        int64_t llAt;
        int64_t llTo;  // -1: a render change
    };
    std::vector<SmEvent> events;
    for (const SmJump& jump : c.jumps)
        events.push_back({llStart + jump.llAtMs, jump.llToMs});
    for (int64_t llAt : c.renderChanges)
        events.push_back({llStart + llAt, -1});
    std::sort(events.begin(), events.end(), [](const SmEvent& a, const SmEvent& b) { return a.llAt < b.llAt; });
    for (const SmEvent& event : events)
    {
        ASSERT_TRUE(scenario.m_clock.RunUntil(event.llAt));
        if (event.llTo >= 0)
        {
            ASSERT_TRUE(scenario.m_player.ReSync(RecordingTime(event.llTo)));
        }
        else
        {
            ASSERT_TRUE(scenario.m_player.SetPreferredAudioRender(0, 0));
            ASSERT_TRUE(scenario.m_player.Start());
        }
    }
    ASSERT_TRUE(scenario.m_clock.RunUntil(llStart + c.llRunMs));
    ASSERT_TRUE(scenario.m_player.Stop());

    const std::vector<SmStretch> stretches = Stretches(scenario.m_tape);
    const std::string sHeard = Describe(stretches);
    ASSERT_FALSE(stretches.empty()) << "nothing reached the device";
    // Sound or silence reaches the device soon after the start, whatever
    // the link.
    EXPECT_LE(stretches.front().llAtMs - llStart, 250) << sHeard;

    // Each jump is heard within a round trip and a bit, from its place on
    // (the clock goes on from the place once its first frame is there).
    // With one request in flight the buffer fills a round trip per frame
    // until it hands out its first (two frames and 99 ms).
    const int64_t llFill = std::max<int64_t>(2, (99 + c.nFrameMs - 1) / c.nFrameMs);
    const int64_t llLanding = llFill * c.llRoundTripMs + 300;
    for (size_t j = 0; j < c.jumps.size(); ++j)
    {
        const SmJump& jump = c.jumps[j];
        const SmStretch* pLanded = nullptr;
        for (const SmStretch& stretch : stretches)
        {
            if (!stretch.bSilence && stretch.llAtMs >= llStart + jump.llAtMs)
            {
                pLanded = &stretch;
                break;
            }
        }
        ASSERT_NE(nullptr, pLanded) << "jump to " << jump.llToMs << " never heard\n" << sHeard;
        const int64_t llOffset =
            ((pLanded->llPlaceMs - jump.llToMs) % PLACE_PERIOD_MS + PLACE_PERIOD_MS) % PLACE_PERIOD_MS;
        EXPECT_EQ(0, llOffset) << "jump to " << jump.llToMs << "\n" << sHeard;
        EXPECT_LE(pLanded->llAtMs - (llStart + jump.llAtMs), llLanding) << "jump to " << jump.llToMs << "\n" << sHeard;
    }
    // Between the jumps the recorded audio runs on without a skip: each
    // stretch of audio takes up where the one before it ended, silence
    // between them or not, except where a jump asked for another place. A
    // render change goes on from what the old render had played: it may lose
    // the part of a frame it still held (up to llMaxChangeSkipMs), never
    // more, and never goes back.
    int64_t llSilence = 0;
    const SmStretch* pLastAudio = nullptr;
    size_t nNextJump = 1;
    for (const SmStretch& stretch : stretches)
    {
        if (stretch.bSilence)
        {
            llSilence += pLastAudio != nullptr ? stretch.llMs : 0;
            continue;
        }
        const bool bAfterJump = nNextJump < c.jumps.size() && stretch.llAtMs >= llStart + c.jumps[nNextJump].llAtMs;
        if (bAfterJump)
            ++nNextJump;
        if (pLastAudio != nullptr && !bAfterJump)
        {
            const int64_t llSkip =
                ((stretch.llPlaceMs - pLastAudio->llPlaceMs - pLastAudio->llMs) % PLACE_PERIOD_MS + PLACE_PERIOD_MS) %
                PLACE_PERIOD_MS;
            EXPECT_LE(llSkip, c.llMaxChangeSkipMs) << "skipped at " << stretch.llAtMs << "\n" << sHeard;
        }
        pLastAudio = &stretch;
    }
    EXPECT_LE(llSilence, c.llMaxSilenceMs) << sHeard;
    const int64_t llAfterFirst = llStart + c.llRunMs - stretches.front().llAtMs;
    EXPECT_GE(static_cast<double>(RecordedMs(stretches)), c.dMinRecordedShare * static_cast<double>(llAfterFirst))
        << sHeard;
}

SmDeviceModel OnTime()
{
    return SmDeviceModel();
}

SmDeviceModel Bursts(int64_t llMs)
{
    SmDeviceModel model;
    model.llBurstMs = llMs;
    return model;
}

SmDeviceModel Slow(int nPercent)
{
    SmDeviceModel model;
    model.nRatePercent = nPercent;
    return model;
}

SmDeviceModel Stall(int64_t llFromMs, int64_t llToMs)
{
    SmDeviceModel model;
    model.llStallFromMs = llFromMs;
    model.llStallToMs = llToMs;
    return model;
}

INSTANTIATE_TEST_SUITE_P(
    Matrix, PlaybackScenarioTest,
    ::testing::Values(
        SmPlaybackCase{"Plays40MsFramesForAMinute", 40, 2, OnTime(), {{0, 60000}}, {}, 60000, 0, 0.99, 0},
        SmPlaybackCase{"Plays20MsFrames", 20, 2, OnTime(), {{0, 60000}}, {}, 30000, 0, 0.99, 0},
        SmPlaybackCase{"Plays100MsFrames", 100, 2, OnTime(), {{0, 60000}}, {}, 30000, 0, 0.99, 0},
        SmPlaybackCase{"DeviceInBursts", 40, 2, Bursts(20), {{0, 60000}}, {}, 30000, 0, 0.99, 0},
        SmPlaybackCase{"SlowDevice", 40, 2, Slow(95), {{0, 60000}}, {}, 30000, 0, 0.94, 0},
        SmPlaybackCase{"JumpForward", 40, 2, OnTime(), {{0, 60000}, {5000, 120000}}, {}, 10000, 100, 0.95, 0},
        SmPlaybackCase{"JumpBackShort", 40, 2, OnTime(), {{0, 60000}, {5000, 64000}}, {}, 10000, 100, 0.95, 0},
        SmPlaybackCase{"JumpBackFar", 40, 2, OnTime(), {{0, 60000}, {5000, 30000}}, {}, 10000, 100, 0.95, 0},
        SmPlaybackCase{"FarJumpForward", 40, 2, OnTime(), {{0, 60000}, {5000, 3600000}}, {}, 10000, 100, 0.95, 0},
        SmPlaybackCase{"RenderChange", 40, 2, OnTime(), {{0, 60000}}, {4000}, 10000, 200, 0.95, 40},
        SmPlaybackCase{"DeviceStall", 40, 2, Stall(5000, 5500), {{0, 60000}}, {}, 10000, 0, 0.9, 0},
        SmPlaybackCase{"Link20MsFrames40Ms", 40, 20, OnTime(), {{0, 60000}}, {}, 10000, 0, 0.99, 0},
        // From a round trip of two to three frames recorded audio comes one
        // frame per round trip: it plays as it comes, with silence between.
        SmPlaybackCase{"Link100MsFrames40Ms", 40, 100, OnTime(), {{0, 60000}}, {}, 10000, 10000, 0.3, 0},
        SmPlaybackCase{"Link60MsFrames20Ms", 20, 60, OnTime(), {{0, 60000}}, {}, 10000, 10000, 0.25, 0},
        SmPlaybackCase{
            "Link200MsFrames40MsWithJump", 40, 200, OnTime(), {{0, 60000}, {5000, 90000}}, {}, 10000, 10000, 0.15, 0}),
    [](const ::testing::TestParamInfo<SmPlaybackCase>& info) { return std::string(info.param.pName); });

// A hole in the recording: silence of its length when it is longer than
// 250 ms, else the audio on either side of it runs together.
struct SmHoleCase
{
    unsigned nFrameMs;
    int64_t llHoleMs;
    int64_t llSilenceMs;
};

class PlaybackHoleScenarioTest : public ::testing::TestWithParam<SmHoleCase>
{
};

TEST_P(PlaybackHoleScenarioTest, AHoleIsHeardAsSilenceOfItsLengthOrNotAtAll)
{
    const SmHoleCase& c = GetParam();
    const int64_t llHoleAt = 62000;
    CmScenario scenario(OnTime());
    scenario.m_pServer.reset(new CmSimulatedServer(scenario.m_clock, c.nFrameMs, 2));
    scenario.m_pServer->SetHole(llHoleAt, c.llHoleMs);
    ASSERT_TRUE(scenario.m_player.SetMode(true, scenario.m_pServer.get()));
    ASSERT_TRUE(scenario.m_player.Start());
    ASSERT_TRUE(scenario.m_player.ReSync(RecordingTime(60000)));
    ASSERT_TRUE(scenario.m_clock.RunUntil(6000));
    ASSERT_TRUE(scenario.m_player.Stop());

    const std::vector<SmStretch> stretches = Stretches(scenario.m_tape);
    const std::string sHeard = Describe(stretches);
    // Audio up to the hole, the silence, and audio from its end on.
    std::vector<SmStretch> heard;
    for (const SmStretch& stretch : stretches)
    {
        if (!heard.empty() || !stretch.bSilence)
            heard.push_back(stretch);
    }
    const size_t nExpected = c.llSilenceMs > 0 ? 3 : 2;
    ASSERT_EQ(nExpected, heard.size()) << sHeard;
    EXPECT_EQ((llHoleAt - heard[0].llMs) % PLACE_PERIOD_MS, heard[0].llPlaceMs) << sHeard;
    if (c.llSilenceMs > 0)
    {
        EXPECT_TRUE(heard[1].bSilence) << sHeard;
        EXPECT_EQ(c.llSilenceMs, heard[1].llMs) << sHeard;
    }
    EXPECT_EQ((llHoleAt + c.llHoleMs) % PLACE_PERIOD_MS, heard.back().llPlaceMs) << sHeard;
}

INSTANTIATE_TEST_SUITE_P(Matrix, PlaybackHoleScenarioTest,
                         ::testing::Values(SmHoleCase{40, 300, 300}, SmHoleCase{40, 360, 360}, SmHoleCase{40, 200, 0},
                                           SmHoleCase{20, 1000, 1000}, SmHoleCase{100, 500, 500}),
                         [](const ::testing::TestParamInfo<SmHoleCase>& info) {
                             return std::to_string(info.param.nFrameMs) + "MsFramesHoleOf" +
                                    std::to_string(info.param.llHoleMs) + "Ms";
                         });

// A start whose first answer comes after the start silence has begun, with
// the next answers further on: a window of gotos sent ahead leaves out the
// frames that the clock will have passed when they come. The first frame is
// heard from its beginning and the clock goes on from it; it must not wait
// for a successor that nobody asks for.
TEST(PlaybackStartScenarioTest, ALateFirstFramePlaysWhenTheFramesAfterItLieFurtherOn)
{
    // A buffer that asks for nothing: the test puts the answers in. It
    // outlives the player.
    NmGenericAudio::CmGenericAudioStreamPlaybackBuffer buffer;
    CmScenario scenario(OnTime());
    ASSERT_TRUE(scenario.m_player.SetMode(true, &buffer));
    ASSERT_TRUE(scenario.m_player.Start());
    ASSERT_TRUE(scenario.m_player.ReSync(RecordingTime(1000)));
    // Past the start's grace: silence by the clock is being written.
    ASSERT_TRUE(scenario.m_clock.RunUntil(130));
    // As the player stores what it is pushed: an audio stream packet.
    auto add = [&](int64_t llAtMs) {
        const CmAudioFrameDataWrapper frame = MakePlacedFrame(llAtMs, 40);
        CmAudioFrameDataWrapper stored(frame);
        return NmGenericByteData::MakeAudioPacket(frame.data.Get(), true, stored.data) && buffer.AddFrame(stored);
    };
    ASSERT_TRUE(add(1000));
    for (int64_t llAt = 1160; llAt < 4000; llAt += 40)
        ASSERT_TRUE(add(llAt));
    ASSERT_TRUE(scenario.m_clock.RunUntil(2000));
    ASSERT_TRUE(scenario.m_player.Stop());

    const std::vector<SmStretch> stretches = Stretches(scenario.m_tape);
    const std::string sHeard = Describe(stretches);
    const auto first =
        std::find_if(stretches.begin(), stretches.end(), [](const SmStretch& stretch) { return !stretch.bSilence; });
    ASSERT_NE(stretches.end(), first) << "no recorded audio reached the device\n" << sHeard;
    EXPECT_EQ(1000, first->llPlaceMs) << sHeard;
    // From the next frame there is on, the recording runs on.
    EXPECT_GE(RecordedMs(stretches), 1500) << sHeard;
}

// A restart of the player after an outage (the server stalled, the
// connection was found dead and made again) goes on where the sound stopped,
// however soon the first answer comes: before the start's grace is over, as
// on a short link, or after it.
class PlaybackResumeScenarioTest : public ::testing::TestWithParam<int64_t>
{
};

TEST_P(PlaybackResumeScenarioTest, GoesOnWhereTheSoundStopped)
{
    const int64_t llRoundTripMs = GetParam();
    CmScenario scenario(OnTime());
    scenario.m_pServer.reset(new CmSimulatedServer(scenario.m_clock, 40, llRoundTripMs));
    ASSERT_TRUE(scenario.m_player.SetMode(true, scenario.m_pServer.get()));
    ASSERT_TRUE(scenario.m_player.Start());
    ASSERT_TRUE(scenario.m_player.ReSync(RecordingTime(60000)));
    ASSERT_TRUE(scenario.m_clock.RunUntil(3000));
    scenario.m_pServer->SetStalled(true);
    ASSERT_TRUE(scenario.m_clock.RunUntil(8000));
    ASSERT_TRUE(scenario.m_player.Stop());
    scenario.m_pServer->SetStalled(false);
    ASSERT_TRUE(scenario.m_player.Start());
    ASSERT_TRUE(scenario.m_clock.RunUntil(11000));
    ASSERT_TRUE(scenario.m_player.Stop());

    const std::vector<SmStretch> stretches = Stretches(scenario.m_tape);
    const std::string sHeard = Describe(stretches);
    const SmStretch* pBefore = nullptr;
    const SmStretch* pAfter = nullptr;
    for (const SmStretch& stretch : stretches)
    {
        if (stretch.bSilence)
            continue;
        if (stretch.llAtMs < 8000)
            pBefore = &stretch;
        else if (pAfter == nullptr)
            pAfter = &stretch;
    }
    ASSERT_NE(nullptr, pBefore) << sHeard;
    ASSERT_NE(nullptr, pAfter) << "nothing heard after the restart\n" << sHeard;
    EXPECT_EQ((pBefore->llPlaceMs + pBefore->llMs) % PLACE_PERIOD_MS, pAfter->llPlaceMs) << sHeard;
    // And it plays on from there (over the slow link a frame per round trip).
    EXPECT_GE(pAfter->llMs, llRoundTripMs < 100 ? 2000 : 40) << sHeard;
}

INSTANTIATE_TEST_SUITE_P(Links, PlaybackResumeScenarioTest, ::testing::Values(2, 30, 150),
                         [](const ::testing::TestParamInfo<int64_t>& info) {
                             return "RoundTrip" + std::to_string(info.param) + "Ms";
                         });

// Live ----------------------------------------------------------------------

// From llFromMs the link holds back what is sent for llMs, and lets it
// through at once.
struct SmHold
{
    int64_t llFromMs;
    int64_t llMs;
};

struct SmLiveCase
{
    const char* pName;
    unsigned nPacketMs;
    int64_t llJitterMs;  // each packet comes up to this much late (in order, as over TCP)
    SmDeviceModel device;
    int64_t llRunMs;
    int64_t llMaxSilenceMs;         // inserted silence allowed after the first sound
    std::vector<int64_t> commands;  // clock times of a volume change
    unsigned nBurstAtOpen;          // packets that come while the render opens
    std::vector<SmHold> holds;      // the link holds packets back
    unsigned nOnTimeFirst;          // packets at the start that come without jitter
    std::vector<int64_t> tooLong;   // sent at these times: a packet too long to decode
    // The reactor, which reads every packet, takes no turn for a while: it
    // has fallen behind. On the player thread that is a link that holds the
    // packets back.
    std::vector<SmHold> reactorBusy;
};

// A packet of nMs sent again and again in one, over 16 MiB of PCM: more
// than a packet may decode to, and far beyond what the reactor decodes
// itself.
CmAudioFrameDataWrapper MakeTooLongFrame(int64_t llAtMs, unsigned nMs)
{
    std::vector<int16_t> samples;
    for (int64_t i = 0; i < static_cast<int64_t>(nMs) * SAMPLES_PER_MS; ++i)
        samples.push_back(PlaceValue(llAtMs + i / SAMPLES_PER_MS));
    std::vector<int16_t> repeated;
    while (repeated.size() <= (8u << 20))
        repeated.insert(repeated.end(), samples.begin(), samples.end());
    return CmAudioFrameDataWrapper(NmTestAudio::MakePcmPacket(repeated, static_cast<unsigned short>(llAtMs / nMs)),
                                   RecordingTime(llAtMs - nMs), RecordingTime(llAtMs), RecordingTime(llAtMs + nMs));
}

// Which thread drives the live loop while the stream flows.
enum EmLiveDriver
{
    PLAYER_THREAD,
    REACTOR
};

void PrintTo(const SmLiveCase& c, std::ostream* pStream)
{
    *pStream << c.pName;
}

class LiveScenarioTest : public ::testing::TestWithParam<std::tuple<SmLiveCase, EmLiveDriver>>
{
};

TEST_P(LiveScenarioTest, PlaysEveryPacketInOrder)
{
    const SmLiveCase& c = std::get<0>(GetParam());
    const bool bReactor = std::get<1>(GetParam()) == REACTOR;
    CmScenario scenario(c.device, bReactor);
    NmGenericAudio::CmGenericAudioPlayer* pPlayer = &scenario.m_player;
    const unsigned nMs = c.nPacketMs;
    // Packets that were on their way before the loop's render opened: all
    // come at once as it opens, and are behind. What is heard first may skip
    // them; once sound is heard nothing is skipped.
    const unsigned nBurst = c.nBurstAtOpen;
    scenario.m_decorator.m_fOnOpen = [pPlayer, nBurst, nMs] {
        for (unsigned i = 0; i < nBurst; ++i)
            pPlayer->PushFrame(MakePlacedFrame(static_cast<int64_t>(i) * nMs, nMs));
    };
    for (const SmHold& busy : c.reactorBusy)
        scenario.m_reactor.Busy(busy.llFromMs, busy.llMs);
    ASSERT_TRUE(scenario.m_player.SetMode(false, nullptr));
    ASSERT_TRUE(scenario.m_player.Start());
    // The packets, sent every nPacketMs from 100 ms on; the same jitter in
    // every run.
    std::mt19937 random(7);
    std::uniform_int_distribution<int64_t> jitter(0, c.llJitterMs);
    int64_t llArrival = 0;
    const int64_t llFirstSentAt = 100;
    const int64_t llFirstPlace = static_cast<int64_t>(nBurst) * nMs;
    for (int64_t llSent = llFirstSentAt; llSent < c.llRunMs; llSent += c.nPacketMs)
    {
        const int64_t llJitter = jitter(random);
        llArrival = std::max(llArrival, llSent + (llSent < llFirstSentAt + c.nOnTimeFirst * nMs ? 0 : llJitter));
        for (const SmHold& hold : c.holds)
        {
            if (llSent >= hold.llFromMs && llSent < hold.llFromMs + hold.llMs)
                llArrival = std::max(llArrival, hold.llFromMs + hold.llMs);
        }
        const int64_t llPlace = llFirstPlace + llSent - llFirstSentAt;
        if (std::find(c.tooLong.begin(), c.tooLong.end(), llSent) != c.tooLong.end())
        {
            const auto pFrame = std::make_shared<CmAudioFrameDataWrapper>(MakeTooLongFrame(llPlace, nMs));
            scenario.m_reactor.Deliver(llArrival, [pPlayer, pFrame] { pPlayer->PushFrame(*pFrame); });
            continue;
        }
        scenario.m_reactor.Deliver(llArrival,
                                   [pPlayer, llPlace, nMs] { pPlayer->PushFrame(MakePlacedFrame(llPlace, nMs)); });
    }
    bool bLoud = false;
    for (int64_t llAt : c.commands)
    {
        bLoud = !bLoud;
        const double dVolume = bLoud ? 0.5 : 1.0;
        scenario.m_clock.At(llAt, [pPlayer, dVolume] { pPlayer->SetVolume(dVolume); });
    }
    ASSERT_TRUE(scenario.m_clock.RunUntil(c.llRunMs + 1000));
    ASSERT_TRUE(scenario.m_player.Stop());

    const std::vector<SmStretch> stretches = Stretches(scenario.m_tape);
    const std::string sHeard = Describe(stretches);
    ASSERT_FALSE(stretches.empty()) << "nothing reached the device";
    // The reactor drove the loop (its deadlines came), or nothing did.
    EXPECT_EQ(bReactor, scenario.m_reactor.GetDeadlinesRun() > 0);
    // Every packet is heard, once and in order, from the first heard on;
    // before it at most the burst that came as the render opened is skipped,
    // all but the last two packets of it.
    int64_t llSilence = 0;
    int64_t llSilenceSince = 0;  // since the last audio
    int64_t llNextPlace = -1;
    for (const SmStretch& stretch : stretches)
    {
        if (stretch.bSilence)
        {
            llSilenceSince += llNextPlace >= 0 ? stretch.llMs : 0;
            continue;
        }
        if (llNextPlace < 0)
        {
            // A burst that filled the queue is behind real time as a whole.
            const int64_t llSkippable = nBurst > 5   ? static_cast<int64_t>(nBurst) * nMs
                                        : nBurst > 2 ? static_cast<int64_t>(nBurst - 2) * nMs
                                                     : 0;
            EXPECT_LE(stretch.llPlaceMs, llSkippable) << sHeard;
            llNextPlace = stretch.llPlaceMs;
        }
        // The silence after the last packet, once the stream has ended, is
        // the stall's and not counted.
        // A packet that could not be kept is heard as silence of its length
        // in its place, never skipped without a trace.
        const int64_t llSkipped =
            (stretch.llPlaceMs - llNextPlace % PLACE_PERIOD_MS + PLACE_PERIOD_MS) % PLACE_PERIOD_MS;
        if (llSkipped > 0 && llSkipped % nMs == 0 && llSilenceSince == llSkipped)
            llNextPlace += llSkipped;
        llSilence += llSilenceSince;
        llSilenceSince = 0;
        EXPECT_EQ(llNextPlace % PLACE_PERIOD_MS, stretch.llPlaceMs) << "at " << stretch.llAtMs << "\n" << sHeard;
        llNextPlace = stretch.llPlaceMs + stretch.llMs;
    }
    const int64_t llSent = llFirstPlace + (c.llRunMs - llFirstSentAt + c.nPacketMs - 1) / c.nPacketMs * c.nPacketMs;
    EXPECT_EQ(llSent % PLACE_PERIOD_MS, llNextPlace % PLACE_PERIOD_MS) << sHeard;
    // Silence only while the stream is late, or in the place of a packet
    // that could not be decoded: never for a packet that came on time. A
    // reactor that falls behind delivers on time what it reads late, and is
    // late once: the device runs dry and then plays the late audio, without
    // silence for its time in front of it (which would put the stream behind
    // by as much again).
    const bool bReactorLate = bReactor && !c.reactorBusy.empty();
    EXPECT_LE(llSilence, (bReactorLate ? 0 : c.llMaxSilenceMs) + static_cast<int64_t>(c.tooLong.size() * nMs))
        << sHeard;
    if (!c.tooLong.empty())
    {
        EXPECT_EQ(c.tooLong.size(), scenario.m_player.GetDroppedPacketCount());
    }
    if (bReactorLate)
    {
        // The render that filled up with the late audio is waited for by the
        // reactor, not by a player thread that would wake for every look.
        EXPECT_EQ(0u, scenario.m_clock.GetSleeps());
    }
    // Once playing has settled (after the first second) the device never
    // runs dry while the packets come within the render's start.
    size_t nDryRuns = 0;
    std::string sDry;
    for (int64_t llAt : scenario.m_tape.GetDryRuns())
    {
        // While the reactor is behind, nothing can keep the device fed.
        const bool bBusy = std::any_of(c.reactorBusy.begin(), c.reactorBusy.end(), [llAt](const SmHold& busy) {
            return llAt >= busy.llFromMs && llAt <= busy.llFromMs + busy.llMs;
        });
        if (llAt >= 1000 + llFirstSentAt && llAt < c.llRunMs && !bBusy)
        {
            ++nDryRuns;
            sDry += " " + std::to_string(llAt);
        }
    }
    if (c.llMaxSilenceMs == 0 || bReactorLate)
    {
        EXPECT_EQ(0u, nDryRuns) << "ran dry at" << sDry;
    }
}

SmLiveCase Live(const char* pName, unsigned nPacketMs, int64_t llJitterMs, const SmDeviceModel& device, int64_t llRunMs,
                int64_t llMaxSilenceMs)
{
    return SmLiveCase{pName, nPacketMs, llJitterMs, device, llRunMs, llMaxSilenceMs, {}, 0, {}, 0, {}, {}};
}

SmLiveCase WithOnTimeStart(SmLiveCase c, unsigned nPackets)
{
    c.nOnTimeFirst = nPackets;
    return c;
}

SmLiveCase WithCommands(SmLiveCase c, std::vector<int64_t> commands)
{
    c.commands = std::move(commands);
    return c;
}

SmLiveCase WithBurstAtOpen(SmLiveCase c, unsigned nPackets)
{
    c.nBurstAtOpen = nPackets;
    return c;
}

SmLiveCase WithHolds(SmLiveCase c, std::vector<SmHold> holds)
{
    c.holds = std::move(holds);
    return c;
}

SmLiveCase WithTooLong(SmLiveCase c, std::vector<int64_t> sentAt)
{
    c.tooLong = std::move(sentAt);
    return c;
}

SmLiveCase WithReactorBusy(SmLiveCase c, std::vector<SmHold> busy)
{
    c.reactorBusy = std::move(busy);
    return c;
}

INSTANTIATE_TEST_SUITE_P(
    Matrix, LiveScenarioTest,
    ::testing::Combine(
        ::testing::Values(
            Live("OnTime40MsForAMinute", 40, 0, OnTime(), 60000, 0), Live("OnTime20Ms", 20, 0, OnTime(), 20000, 0),
            Live("Jitter10Ms", 40, 10, OnTime(), 20000, 0), Live("Jitter30Ms", 40, 30, OnTime(), 20000, 0),
            Live("Jitter45Ms", 40, 45, OnTime(), 20000, 0), Live("Jitter60Ms", 40, 60, OnTime(), 20000, 0),
            // The render's start absorbs that much lateness of every packet
            // however the first packets came: here they come at once after
            // each other, and the render could start on the second.
            WithOnTimeStart(Live("Jitter30MsAfterAnOnTimeStart", 40, 30, OnTime(), 20000, 0), 2),
            WithHolds(WithOnTimeStart(Live("PacketsUpTo55MsLateAfterAnOnTimeStart", 40, 0, OnTime(), 20000, 0), 2),
                      {{3020, 45}, {6020, 50}, {9020, 55}}),
            Live("Jitter100Ms", 40, 100, OnTime(), 20000, 200), Live("Jitter150Ms", 40, 150, OnTime(), 20000, 300),
            Live("DeviceInBursts", 40, 0, Bursts(20), 20000, 0), Live("SlowDevice", 40, 0, Slow(99), 20000, 0),
            // The render fills up while the device stalls: a write waits.
            Live("DeviceStall", 40, 0, Stall(5000, 5300), 20000, 0),
            // Longer than the render and the live queue hold together.
            Live("LongDeviceStall", 40, 0, Stall(5000, 5600), 20000, 1000),
            // The link holds packets back and lets them through at once: the
            // render fills up with the burst.
            WithHolds(Live("LinkBursts", 40, 0, OnTime(), 20000, 1000), {{3000, 300}, {7010, 300}, {12020, 300}}),
            WithCommands(Live("VolumeChanges", 40, 30, OnTime(), 20000, 0), {1000, 1013, 4020, 9999, 15000}),
            WithBurstAtOpen(Live("BurstWhileTheRenderOpens", 40, 0, OnTime(), 10000, 0), 4),
            WithBurstAtOpen(Live("FullQueueWhileTheRenderOpens", 40, 0, OnTime(), 10000, 0), 8),
            // A packet too long to decode among them, on time or late, is
            // heard as silence of a packet in its place.
            WithTooLong(Live("PacketsTooLongToDecode", 40, 0, OnTime(), 10000, 0), {1100, 4020, 4060}),
            WithTooLong(Live("PacketsTooLongToDecodeWithJitter", 40, 30, OnTime(), 10000, 0), {2100, 6020}),
            // Behind by less than the render holds, by about as much, and by
            // twice as much.
            WithReactorBusy(Live("ReactorBehind", 40, 10, OnTime(), 20000, 1000),
                            {{3000, 50}, {5010, 190}, {7020, 400}})),
        ::testing::Values(PLAYER_THREAD, REACTOR)),
    [](const ::testing::TestParamInfo<std::tuple<SmLiveCase, EmLiveDriver>>& info) {
        return std::string(std::get<0>(info.param).pName) +
               (std::get<1>(info.param) == REACTOR ? "OnTheReactor" : "OnThePlayerThread");
    });

}  // namespace
