// Playback over a long link (the test server plays a round trip of 250 ms):
// 10 s gap-free and in place, a jump that lands within one round trip and
// 200 ms, and a server that answers gotos out of order, which shrinks the
// window while playback goes on. The recording is linear PCM whose every
// sample names its place (1 + its index modulo PLACE_PERIOD), so that what
// reached the render shows any silence put in and any sample skipped.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/audio/PlayerRenderProbe.h"
#include "tests/component/ComponentTestSupport.h"

using namespace NmComponentTest;
using NmAudioPlayerComponent::CmAudioPlayerComponent;
using NmAudioPlayerComponent::CmRecordingCallbacks;
using NmAudioPlayerComponent::COMPONENT_EVENT_CONNECTION_SUCCEEDED;
using NmTestAudio::CmProbeClock;
using NmTestAudio::CmRenderCall;

namespace
{

const int RATE = 8000;
const int PLACE_PERIOD = 30000;  // samples: 3750 ms
const int64_t PERIOD_MS = PLACE_PERIOD * 1000LL / RATE;
const int64_t ROUND_TRIP_MS = 250;
const unsigned FRAME_MS = 40;

// The place (ms, modulo PERIOD_MS) that a sample names.
int64_t PlaceMs(int16_t v)
{
    return (v - 1) * 1000LL / RATE;
}

int64_t ModPeriod(int64_t llMs)
{
    return ((llMs % PERIOD_MS) + PERIOD_MS) % PERIOD_MS;
}

// How far place b lies after place a, modulo the period.
int64_t PlaceAfter(int64_t a, int64_t b)
{
    return ModPeriod(b - a);
}

struct SmSample
{
    int16_t v;
    CmProbeClock::time_point time;  // of the write that held it
};

std::vector<SmSample> Written(const std::vector<CmRenderCall>& calls, size_t nFromCall = 0)
{
    std::vector<SmSample> samples;
    for (size_t i = nFromCall; i < calls.size(); ++i)
        if (calls[i].eType == CmRenderCall::WRITE)
            for (int16_t v : calls[i].samples)
                samples.push_back({v, calls[i].time});
    return samples;
}

class LongLinkTest : public ::testing::Test
{
protected:
    // bWindowOff: connects with a configuration document that turns the
    // window off.
    void Start(bool bOutOfOrder, bool bWindowOff = false)
    {
        sSignal = ::testing::TempDir() + "longlink-place.raw";
        {
            std::ofstream out(sSignal, std::ios::binary);
            for (int n = 0; n < PLACE_PERIOD; ++n)
            {
                const int v = 1 + n;
                const char bytes[2] = {static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff)};
                out.write(bytes, 2);
            }
            ASSERT_TRUE(static_cast<bool>(out)) << sSignal;
        }
        NmTestServer::CmAudioSourceOptions options;
        options.nCodecId = 1;
        options.nCodecSubtype = 0;
        options.nChannels = 1;
        options.nSampleRate = RATE;
        options.nPacketMs = FRAME_MS;
        options.sSignal = sSignal;
        options.llRecordingLengthMs = 60000;
        llStart = options.llRecordingStartMs;
        server.reset(new CmLoopbackServer(options, NmTestServer::CmFaultInjection(), Link(bOutOfOrder)));
        ASSERT_TRUE(server->Start()) << server->GetError();
        component.Init();
        ASSERT_TRUE(component.SetPreferredAudioRender(0, 0));
        ASSERT_TRUE(component.SetRenderDecorator(&probe));
        if (bWindowOff)
        {
            std::string sXml = server->ConfigurationXml();
            const size_t nEnd = sXml.rfind("</audiodevice>");
            ASSERT_NE(std::string::npos, nEnd);
            sXml.insert(nEnd, "<gotowindow>off</gotowindow>");
            ASSERT_TRUE(component.ConnectUsingConfigurationXml(USER, PASSWORD, sXml.c_str()));
            EXPECT_FALSE(component.IsGotoWindowEnabled());
        }
        else
        {
            ASSERT_TRUE(ConnectTo(component, *server));
            EXPECT_TRUE(component.IsGotoWindowEnabled());
        }
        ASSERT_TRUE(callbacks.WaitForEvents(1, WAIT_MS));
        ASSERT_EQ(COMPONENT_EVENT_CONNECTION_SUCCEEDED, callbacks.GetCodes()[0]);
    }

    static NmTestServer::CmLinkShaping Link(bool bOutOfOrder)
    {
        NmTestServer::CmLinkShaping link;
        link.llRequestDelayMs = ROUND_TRIP_MS / 2;
        link.llAnswerDelayMs = ROUND_TRIP_MS / 2;
        link.bGotosOutOfOrder = bOutOfOrder;
        return link;
    }

    void TearDown() override
    {
        component.Close();
        callbacks.StopDelivery();
        if (!sSignal.empty())
            std::remove(sSignal.c_str());
    }

    // Waits for the first sound written after call nFromCall; its index
    // among the samples written since, or -1.
    long WaitForSound(size_t nFromCall)
    {
        long n = -1;
        probe.WaitUntil(
            [&](const std::vector<CmRenderCall>& calls) {
                const std::vector<SmSample> samples = Written(calls, nFromCall);
                for (size_t i = 0; i < samples.size(); ++i)
                    if (samples[i].v != 0)
                    {
                        n = static_cast<long>(i);
                        return true;
                    }
                return false;
            },
            WAIT_MS);
        return n;
    }

    // Waits until llMs of audio have been written after call nFromCall.
    bool WaitForWritten(size_t nFromCall, int64_t llMs)
    {
        return probe.WaitUntil(
            [&](const std::vector<CmRenderCall>& calls) {
                return static_cast<int64_t>(Written(calls, nFromCall).size()) >= llMs * RATE / 1000;
            },
            WAIT_MS);
    }

    std::string sSignal;
    NmTestAudio::CmRenderProbe probe;  // before the component: its player uses it until the component is gone
    int64_t llStart = 0;
    std::unique_ptr<CmLoopbackServer> server;
    CmRecordingCallbacks callbacks{true};
    CmAudioPlayerComponent component{&callbacks};
};

TEST_F(LongLinkTest, TenSecondsPlayGapFreeInPlaceAndAJumpLandsWithinARoundTripAnd200Ms)
{
    Start(false);
    const int64_t START_MS = 5000;
    const CmProbeClock::time_point started = CmProbeClock::now();
    ASSERT_TRUE(component.PlaybackStart(llStart + START_MS, true, 1.0));
    const long nFirst = WaitForSound(0);
    ASSERT_GE(nFirst, 0) << "nothing played";
    ASSERT_TRUE(WaitForWritten(0, static_cast<int64_t>(nFirst) * 1000 / RATE + 10000));

    const std::vector<SmSample> samples = Written(probe.GetCalls());
    const size_t nFrom = static_cast<size_t>(nFirst);
    // The first sound is where playback was asked to start, or as far
    // after it as the clock ran before the first frames came (the window
    // asks for where the clock will be when they come).
    const int64_t llFirstPlace = PlaceMs(samples[nFrom].v);
    EXPECT_LE(PlaceAfter(ModPeriod(START_MS), llFirstPlace), ROUND_TRIP_MS + 200) << llFirstPlace;
    // Then every sample follows the one before: nothing skipped, no
    // silence put in.
    size_t nBreaks = 0;
    std::string sFirstBreaks;
    for (size_t i = nFrom + 1; i < nFrom + 10 * RATE; ++i)
    {
        const int nExpected = samples[i - 1].v % PLACE_PERIOD + 1;
        if (samples[i].v == nExpected)
            continue;
        if (++nBreaks <= 5)
            sFirstBreaks += " " + std::to_string((i - nFrom) * 1000 / RATE) +
                            " ms: " + std::to_string(samples[i - 1].v) + " then " + std::to_string(samples[i].v) + ";";
    }
    EXPECT_EQ(0u, nBreaks) << sFirstBreaks;
    EXPECT_GT(component.GetMostGotosInFlight(), 1);
    EXPECT_FALSE(component.IsGotoWindowShrunk());
    RecordProperty(
        "first_sound_ms",
        std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(samples[nFrom].time - started).count()));

    // A jump: the first sample of another place after it is the target, or
    // at most as far after it as the clock ran meanwhile, and it is
    // written within one round trip and 200 ms.
    const int64_t TARGET_MS = 31000;
    const size_t nCalls = probe.GetCalls().size();
    const CmProbeClock::time_point jumped = CmProbeClock::now();
    ASSERT_TRUE(component.PlaybackReSync(llStart + TARGET_MS));
    long nLanded = -1;
    ASSERT_TRUE(probe.WaitUntil(
        [&](const std::vector<CmRenderCall>& calls) {
            const std::vector<SmSample> after = Written(calls, nCalls);
            for (size_t i = 1; i < after.size(); ++i)
                if (after[i].v != 0 && after[i].v != after[i - 1].v % PLACE_PERIOD + 1 &&
                    PlaceAfter(ModPeriod(TARGET_MS), PlaceMs(after[i].v)) <= ROUND_TRIP_MS + 200)
                {
                    nLanded = static_cast<long>(i);
                    return true;
                }
            return false;
        },
        WAIT_MS))
        << "the jump never landed";
    const std::vector<SmSample> after = Written(probe.GetCalls(), nCalls);
    const int64_t llLandedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(after[static_cast<size_t>(nLanded)].time - jumped)
            .count();
    EXPECT_LE(llLandedMs, ROUND_TRIP_MS + 200);
    RecordProperty("jump_ms", std::to_string(llLandedMs));
    EXPECT_TRUE(component.PlaybackStop());
}

TEST_F(LongLinkTest, AnswersOutOfOrderShrinkTheWindowAndPlaybackGoesOn)
{
    Start(true);
    ASSERT_TRUE(component.PlaybackStart(llStart + 5000, true, 1.0));
    const long nFirst = WaitForSound(0);
    ASSERT_GE(nFirst, 0) << "nothing played";
    ASSERT_TRUE(WaitUntil([&] { return component.IsGotoWindowShrunk(); }));
    // Sound goes on after the shrink, the samples still in order where they
    // follow each other: every sample of the recording plays at most once.
    const size_t nCalls = probe.GetCalls().size();
    ASSERT_GE(WaitForSound(nCalls), 0) << "nothing played after the window shrank";
    ASSERT_TRUE(WaitForWritten(nCalls, 2000));
    const std::vector<SmSample> samples = Written(probe.GetCalls());
    size_t nBackwards = 0;
    int16_t previous = 0;
    for (const SmSample& s : samples)
    {
        if (s.v == 0)
            continue;
        if (previous != 0 && PlaceAfter(PlaceMs(previous), PlaceMs(s.v)) > PERIOD_MS / 2)
            ++nBackwards;
        previous = s.v;
    }
    EXPECT_EQ(0u, nBackwards);
    EXPECT_TRUE(component.PlaybackStop());
}

TEST_F(LongLinkTest, TheWindowTurnedOffByTheConfigurationKeepsOneGotoInFlight)
{
    Start(false, true);
    ASSERT_TRUE(component.PlaybackStart(llStart + 5000, true, 1.0));
    ASSERT_TRUE(server->Server().WaitForRequests("goto", 6, WAIT_MS));
    EXPECT_EQ(1, component.GetMostGotosInFlight());
    EXPECT_TRUE(component.PlaybackStop());
    // A document without the element leaves the setting; one with it on
    // turns the window on again.
    EXPECT_TRUE(component.SetConfigurationXml(server->ConfigurationXml().c_str()));
    EXPECT_FALSE(component.IsGotoWindowEnabled());
    std::string sXml = server->ConfigurationXml();
    sXml.insert(sXml.rfind("</audiodevice>"), "<gotowindow>on</gotowindow>");
    EXPECT_TRUE(component.SetConfigurationXml(sXml.c_str()));
    EXPECT_TRUE(component.IsGotoWindowEnabled());
}

}  // namespace
