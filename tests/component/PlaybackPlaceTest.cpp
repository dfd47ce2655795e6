// Where playback goes over a slow link: jumps forward and back land at their
// targets, and a restart of the player (a render change, a reconnect) goes on
// at the recording time where it was. The server's answers pass through the
// delaying proxy, so that a jump lands while a request is still unanswered,
// as it does on a real link.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/audio/PlayerRenderProbe.h"
#include "tests/component/ComponentTestSupport.h"
#include "tests/support/DelayingProxy.h"
#include "tests/support/ForwardingRender.h"

using namespace NmComponentTest;
using NmAudioPlayerComponent::CmAudioPlayerComponent;
using NmAudioPlayerComponent::CmRecordingCallbacks;
using NmAudioPlayerComponent::COMPONENT_EVENT_CONNECTION_SUCCEEDED;
using NmTestAudio::CmRenderCall;
using NmTestAudio::CmRenderProbe;

namespace
{

const int RATE = 8000;
const int64_t STRETCH_MS = 5000;
const int64_t HOLE_MS = 200;
const int64_t RECORDING_MS = 60000;

typedef NmTestAudio::CmProbeClock::time_point CmProbeClockPoint;

// The samples the player wrote, in order, each with the render it went to
// and the time the render took it.
struct CmPlayed
{
    std::vector<int16_t> samples;
    std::vector<size_t> writeStarts;  // index of the first sample of each write
    std::vector<const CmRenderCall*> writes;

    explicit CmPlayed(const std::vector<CmRenderCall>& calls, size_t nFromCall = 0, int nRender = -1)
    {
        for (size_t i = nFromCall; i < calls.size(); ++i)
        {
            const CmRenderCall& call = calls[i];
            if (call.eType != CmRenderCall::WRITE || (nRender >= 0 && call.nRender != nRender))
                continue;
            writeStarts.push_back(samples.size());
            writes.push_back(&call);
            samples.insert(samples.end(), call.samples.begin(), call.samples.end());
        }
    }

    // The write that holds sample n.
    const CmRenderCall& WriteOf(size_t n) const
    {
        const auto it = std::upper_bound(writeStarts.begin(), writeStarts.end(), n);
        return *writes[static_cast<size_t>(it - writeStarts.begin()) - 1];
    }
};

long Find(const std::vector<int16_t>& haystack, const std::vector<int16_t>& needle, size_t nFrom = 0)
{
    if (haystack.size() < nFrom + needle.size())
        return -1;
    const auto it =
        std::search(haystack.begin() + static_cast<long>(nFrom), haystack.end(), needle.begin(), needle.end());
    return it == haystack.end() ? -1 : static_cast<long>(it - haystack.begin());
}

int64_t ElapsedMs(CmProbeClockPoint from, CmProbeClockPoint to)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

struct CmLinkCase
{
    const char* pszName;
    NmTestSupport::CmLinkDelay delay;
};

void PrintTo(const CmLinkCase& c, std::ostream* pOut)
{
    *pOut << c.pszName;
}

const CmLinkCase LINKS[] = {{"slow", {15, 20}}, {"jittery", {0, 30}}};

class PlaybackPlaceFixture : public ::testing::Test
{
protected:
    explicit PlaybackPlaceFixture(const NmTestSupport::CmLinkDelay& delay)
        : delay(delay)
    {
    }

    // Starts the server (a short hole before every fifth second: the test
    // server codes a frame from the start of its recorded stretch, and short
    // stretches keep its answers quick everywhere), the proxy in front of it
    // and the component, connected through the proxy.
    void Start(const NmTestServer::CmFaultInjection& faults = NmTestServer::CmFaultInjection())
    {
        NmTestServer::CmAudioSourceOptions options;
        options.llRecordingLengthMs = RECORDING_MS;
        for (int64_t t = STRETCH_MS; t < RECORDING_MS; t += STRETCH_MS)
            options.holes.push_back({t - HOLE_MS, HOLE_MS});
        llStart = options.llRecordingStartMs;
        server.reset(new CmLoopbackServer(options, faults));
        ASSERT_TRUE(server->Start()) << server->GetError();
        proxy.reset(new NmTestSupport::CmDelayingProxy(static_cast<uint16_t>(server->GetPort()), delay));
        ASSERT_TRUE(proxy->Start()) << proxy->GetError();
        ASSERT_TRUE(server->Source().GetReferencePcm(llStart, llStart + RECORDING_MS, reference));

        component.Init();
        ASSERT_TRUE(component.SetPreferredAudioRender(0, 0));
        ASSERT_TRUE(component.SetRenderDecorator(&probe));
        ASSERT_TRUE(component.Connect(USER, PASSWORD, "127.0.0.1", proxy->GetPort(), server->GetGuid().c_str()));
        ASSERT_TRUE(callbacks.WaitForEvents(1, WAIT_MS));
        ASSERT_EQ(COMPONENT_EVENT_CONNECTION_SUCCEEDED, callbacks.GetCodes()[0]);
    }

    void TearDown() override
    {
        component.Close();
        callbacks.StopDelivery();
    }

    // The recording's samples for [llFromMs, llToMs) after its start.
    std::vector<int16_t> Recorded(int64_t llFromMs, int64_t llToMs) const
    {
        return std::vector<int16_t>(reference.begin() + llFromMs * RATE / 1000,
                                    reference.begin() + llToMs * RATE / 1000);
    }

    // Jumps (by jump) to llTargetMs after the recording's start and waits
    // for the target's audio to reach the render: a 120 ms piece with sound
    // in it from the first 600 ms from the target on (the signal pauses
    // between its syllables), played after the jump. Returns the time from
    // the jump to the write that held it: the target was audible by then.
    // -1 when it did not come.
    int64_t JumpAndWait(const std::function<bool()>& jump, int64_t llTargetMs, size_t& nFoundCall)
    {
        std::vector<std::vector<int16_t>> pieces;
        for (int64_t t = llTargetMs; t <= llTargetMs + 600; t += 40)
        {
            std::vector<int16_t> piece = Recorded(t, t + 120);
            if (CountSound(piece) > piece.size() / 4)
                pieces.push_back(piece);
        }
        EXPECT_FALSE(pieces.empty()) << llTargetMs;
        const size_t nFrom = probe.GetCalls().size();
        const CmProbeClockPoint jumped = NmTestAudio::CmProbeClock::now();
        EXPECT_TRUE(jump()) << llTargetMs;
        int64_t llMs = -1;
        probe.WaitUntil(
            [&](const std::vector<CmRenderCall>& calls) {
                const CmPlayed played(calls, nFrom);
                for (const std::vector<int16_t>& piece : pieces)
                {
                    const long n = Find(played.samples, piece);
                    if (n >= 0)
                    {
                        const CmRenderCall& write = played.WriteOf(static_cast<size_t>(n));
                        llMs = ElapsedMs(jumped, write.time);
                        nFoundCall = static_cast<size_t>(&write - calls.data());
                        return true;
                    }
                }
                return false;
            },
            WAIT_MS);
        return llMs;
    }

    // Waits until llMs of audio have been written after call nCall.
    bool WaitForPlaying(size_t nCall, int64_t llMs)
    {
        return probe.WaitUntil(
            [&](const std::vector<CmRenderCall>& calls) {
                double dMs = 0;
                for (size_t i = nCall + 1; i < calls.size(); ++i)
                    if (calls[i].eType == CmRenderCall::WRITE)
                        dMs += calls[i].GetMilliseconds();
                return dMs >= static_cast<double>(llMs);
            },
            WAIT_MS);
    }

    // Where the samples lie in the recording, in ms after its start: the
    // occurrence nearest to llNearMs; -1 when they do not occur.
    int64_t PlaceOf(const std::vector<int16_t>& samples, int64_t llNearMs) const
    {
        int64_t llBest = -1;
        for (long n = Find(reference, samples); n >= 0; n = Find(reference, samples, static_cast<size_t>(n) + 1))
        {
            const int64_t llMs = n * 1000LL / RATE;
            if (llBest < 0 || std::abs(llMs - llNearMs) < std::abs(llBest - llNearMs))
                llBest = llMs;
        }
        return llBest;
    }

    // Where each write of 500 ms of them, from sample nFrom on, lies in the
    // recording, for a failure message: "ms after the first write: samples
    // @ place" (place -1 when not in the recording, "silence" when it has
    // no sound).
    std::string PlacesOf(const CmPlayed& played, int64_t llNearMs, size_t nFrom = 0) const
    {
        std::string sPlaces;
        for (size_t w = 0; w < played.writes.size() && played.writeStarts[w] < nFrom + 4000; ++w)
        {
            if (played.writeStarts[w] + played.writes[w]->samples.size() <= nFrom)
                continue;
            const CmRenderCall& write = *played.writes[w];
            sPlaces += "\n  " + std::to_string(ElapsedMs(played.writes[0]->time, write.time)) +
                       " ms: " + std::to_string(write.samples.size()) + " samples @ " +
                       (CountSound(write.samples) == 0 ? std::string("silence")
                                                       : std::to_string(PlaceOf(write.samples, llNearMs)));
        }
        return sPlaces;
    }

    const NmTestSupport::CmLinkDelay delay;
    CmRenderProbe probe;  // before the component: its player uses it until the component is gone
    std::vector<int16_t> reference;
    int64_t llStart = 0;
    std::unique_ptr<CmLoopbackServer> server;
    std::unique_ptr<NmTestSupport::CmDelayingProxy> proxy;
    CmRecordingCallbacks callbacks{true};
    CmAudioPlayerComponent component{&callbacks};
};

class PlaybackJumpTest : public PlaybackPlaceFixture, public ::testing::WithParamInterface<CmLinkCase>
{
protected:
    PlaybackJumpTest()
        : PlaybackPlaceFixture(GetParam().delay)
    {
    }
};

TEST_P(PlaybackJumpTest, TwentyJumpsForwardAndBackEachLandWithinASecond)
{
    Start();
    // Each target lies inside a recorded stretch, at a frame's start; short
    // jumps back (under three seconds) are among them.
    const int64_t TARGETS[] = {30400, 10400, 45400, 20400, 55400, 5400, 40400, 25400, 50400, 15400,
                               35400, 33400, 47400, 46400, 57400, 2400, 22400, 12400, 42400, 37400};
    size_t nCall = 0;
    ASSERT_GE(JumpAndWait([&] { return component.PlaybackStart(llStart + 1400, true, 1.0); }, 1400, nCall), 0);
    int nJump = 0;
    std::string sLatencies;
    for (int64_t llTarget : TARGETS)
    {
        ++nJump;
        // Playing for a while first, so that the jump meets requests in
        // flight and a filled buffer.
        ASSERT_TRUE(WaitForPlaying(nCall, 400)) << "before jump " << nJump;
        // Every fourth jump is a new start during playback.
        auto jump = [&]() {
            return nJump % 4 == 0 ? component.PlaybackStart(llStart + llTarget, true, 1.0)
                                  : component.PlaybackReSync(llStart + llTarget);
        };
        const int64_t llMs = JumpAndWait(jump, llTarget, nCall);
        EXPECT_GE(llMs, 0) << "jump " << nJump << " to " << llTarget << " never landed";
        EXPECT_LE(llMs, 1000) << "jump " << nJump << " to " << llTarget;
        sLatencies += " " + std::to_string(llMs);
        if (llMs < 0)
            break;
    }
    RecordProperty("jump_ms", sLatencies);
    std::printf("ms from each jump to its target at the render:%s\n", sLatencies.c_str());
    EXPECT_GE(proxy->GetLongestDelayMs(), delay.nMinMs);
    EXPECT_TRUE(component.PlaybackStop());
}

struct CmRestartCase
{
    const char* pszName;
    bool bReconnect;  // else a render change
    bool bStall;      // the reconnect follows a stall: the server stops answering
};

void PrintTo(const CmRestartCase& c, std::ostream* pOut)
{
    *pOut << c.pszName;
}

class PlaybackRestartTest : public PlaybackPlaceFixture, public ::testing::WithParamInterface<CmRestartCase>
{
protected:
    PlaybackRestartTest()
        : PlaybackPlaceFixture(LINKS[0].delay)
    {
    }
};

TEST_P(PlaybackRestartTest, PlayingGoesOnWhereItWas)
{
    const CmRestartCase& c = GetParam();
    // The reconnect: the server drops each connection after 2.4 s of audio,
    // and the component reconnects.
    NmTestServer::CmFaultInjection faults;
    if (c.bReconnect && !c.bStall)
        faults.nCloseAfterFrames = 60;
    Start(faults);
    if (c.bReconnect)
        component.SetAutoReconnectStatus(true);
    size_t nCall = 0;
    ASSERT_GE(JumpAndWait([&] { return component.PlaybackStart(llStart + 400, true, 1.0); }, 400, nCall), 0);
    if (!c.bReconnect)
    {
        ASSERT_TRUE(WaitForPlaying(nCall, 1500));
        ASSERT_TRUE(component.SetPreferredAudioRender(0, 7));
    }
    if (c.bStall)
    {
        // The clock runs on through the stall, with silence, until the
        // stall is noticed; the server answers again on the new connection.
        ASSERT_TRUE(WaitForPlaying(nCall, 1500));
        server->Server().SetStalled(true);
        ASSERT_TRUE(proxy->WaitForConnection(2, WAIT_MS));
        server->Server().SetStalled(false);
    }
    // The second render the player opens plays what follows.
    ASSERT_TRUE(probe.WaitUntil(
        [](const std::vector<CmRenderCall>& calls) { return CountSound(CmPlayed(calls, 0, 1).samples) >= 2400; },
        WAIT_MS));
    const std::vector<CmRenderCall> calls = probe.GetCalls();
    CmPlayed before(calls, 0, 0);
    const CmPlayed after(calls, 0, 1);
    // The sound stopped where the stall's silence began.
    size_t nSoundEnd = before.samples.size();
    if (c.bStall)
    {
        while (nSoundEnd > 0 && before.samples[nSoundEnd - 1] == 0)
            --nSoundEnd;
        ASSERT_GE(before.samples.size() - nSoundEnd, 4000u * RATE / 1000) << "no stall";
        before.samples.resize(nSoundEnd);
    }
    ASSERT_GE(before.samples.size(), 2400u);
    const std::vector<int16_t> last(before.samples.end() - 2400, before.samples.end());
    ASSERT_GT(CountSound(last), last.size() / 4) << "the player stopped in a pause";
    const auto firstSound = std::find_if(after.samples.begin(), after.samples.end(), [](int16_t v) { return v != 0; });
    const int64_t llLeadingSilenceMs = (firstSound - after.samples.begin()) * 1000LL / RATE;
    ASSERT_GE(after.samples.end() - firstSound, 2400);
    const std::vector<int16_t> first(firstSound, firstSound + 2400);

    const int64_t llLastAt = PlaceOf(last, 2000);
    ASSERT_GE(llLastAt, 0) << "what played before the restart is not in the recording:"
                           << PlacesOf(before, 2000,
                                       before.samples.size() - std::min<size_t>(before.samples.size(), 4000));
    const int64_t llStoppedAt = llLastAt + 300;
    const int64_t llFirstAt = PlaceOf(first, llStoppedAt);
    ASSERT_GE(llFirstAt, 0) << "what played after the restart is not in the recording:" << PlacesOf(after, llStoppedAt);
    if (c.bStall)
    {
        // The recording's silence before the stall's is not told apart from
        // it: what plays first after the stall is the recording's next sound.
        size_t nNext = static_cast<size_t>(llStoppedAt * RATE / 1000);
        while (nNext < reference.size() && reference[nNext] == 0)
            ++nNext;
        const int64_t llNextSoundAt = static_cast<int64_t>(nNext) * 1000 / RATE;
        EXPECT_LE(std::abs(llFirstAt - llNextSoundAt), 100)
            << "sound stopped at " << llStoppedAt << " ms, went on with the sound at " << llFirstAt
            << " ms, the next sound recorded is at " << llNextSoundAt << " ms";
    }
    else
    {
        // What was written to the old render and not yet played is lost with
        // it, so the player goes on from what the old render had played: up
        // to what a render holds (the lead, a frame and its start) before
        // the end of what it was given, and no later than that end.
        const int64_t llWentOnAt = llFirstAt - llLeadingSilenceMs;
        EXPECT_GE(llWentOnAt, llStoppedAt - 200)
            << "stopped at " << llStoppedAt << " ms, went on at " << llWentOnAt << " ms";
        EXPECT_LE(llWentOnAt, llStoppedAt + 100)
            << "stopped at " << llStoppedAt << " ms, went on at " << llWentOnAt << " ms";
    }
    EXPECT_TRUE(component.PlaybackStop());
}

class PlaybackLeadTest : public PlaybackPlaceFixture
{
protected:
    // A link with a little delay: the frames come in time for the render,
    // and not so early that each one's arrival wakes the player ahead of
    // its turn.
    PlaybackLeadTest()
        : PlaybackPlaceFixture(NmTestSupport::CmLinkDelay{5, 10})
    {
    }
};

// While it plays, the player keeps the render ahead of the clock, also where
// its thread wakes a few ms late at every turn (as under Wine). Reckoned turn
// by turn, those ms wore the lead away within a second, and then the writes
// fell further and further behind the clock. A machine that wakes threads on
// time cannot show that fault.
TEST_F(PlaybackLeadTest, TheRenderStaysAheadOfTheClockWhilePlaying)
{
    Start();
    size_t nCall = 0;
    ASSERT_GE(JumpAndWait([&] { return component.PlaybackStart(llStart + 400, true, 1.0); }, 400, nCall), 0);
    ASSERT_TRUE(WaitForPlaying(nCall, 5000));
    const std::vector<CmRenderCall> calls = probe.GetCalls();
    const CmPlayed played(calls, 0, 0);
    // How much the render held when each write came, from the second
    // second on: what was written before it, less the time since the first.
    std::vector<double> held;
    double dWrittenMs = 0;
    for (const CmRenderCall* pWrite : played.writes)
    {
        const double dSinceFirstMs =
            std::chrono::duration<double, std::milli>(pWrite->time - played.writes[0]->time).count();
        if (dSinceFirstMs >= 1000)
            held.push_back(dWrittenMs - dSinceFirstMs);
        dWrittenMs += pWrite->GetMilliseconds();
    }
    ASSERT_GE(held.size(), 50u);
    std::nth_element(held.begin(), held.begin() + held.size() / 2, held.end());
    // Half the lead of 80 ms it is written with.
    EXPECT_GE(held[held.size() / 2], 40.0) << "ms the render held at the median write";
    EXPECT_TRUE(component.PlaybackStop());
}

// A device that takes up to 240 ms and then nothing until its next period:
// every nPeriodMs it plays all it holds at once. Faster than real time, in
// bursts, or slower (a device that drains slowly).
class CmBurstyDecorator : public NmGenericAudio::ImAudioRenderDecorator
{
public:
    CmBurstyDecorator(NmGenericAudio::ImAudioRenderDecorator& next, int nPeriodMs)
        : m_next(next),
          m_nPeriodMs(nPeriodMs)
    {
    }

    UMC::AudioRender* Decorate(UMC::AudioRender* pRender, int nKind) override
    {
        return m_next.Decorate(new CmBurstyRender(pRender, m_nPeriodMs), nKind);
    }

private:
    class CmBurstyRender : public NmTestSupport::CmForwardingRender
    {
    public:
        CmBurstyRender(UMC::AudioRender* pInner, int nPeriodMs)
            : CmForwardingRender(pInner),
              m_period(nPeriodMs)
        {
        }

        UMC::Status Init(UMC::AudioRenderParams* pParams) override
        {
            m_nQueued = 0;
            m_lastPeriod = std::chrono::steady_clock::now();
            return CmForwardingRender::Init(pParams);
        }
        UMC::Status LockInputBuffer(UMC::AudioData* pData) override
        {
            const auto now = std::chrono::steady_clock::now();
            if (now - m_lastPeriod >= m_period)
            {
                m_nQueued = 0;
                m_lastPeriod = now;
            }
            if (m_nQueued >= CAPACITY_BYTES)
                return UMC::UMC_ERR_NOT_ENOUGH_BUFFER;
            pData->SetBufferPointer(m_piece, CAPACITY_BYTES - m_nQueued);
            pData->SetDataSize(0);
            return UMC::UMC_OK;
        }
        UMC::Status UnLockInputBuffer(UMC::AudioData* pData, UMC::Status) override
        {
            m_nQueued += pData->GetDataSize();
            return UMC::UMC_OK;
        }
        UMC::Status Reset() override
        {
            m_nQueued = 0;
            return CmForwardingRender::Reset();
        }

    private:
        static const size_t CAPACITY_BYTES = 3840;  // 240 ms at 8 kHz, 16 bits
        const std::chrono::milliseconds m_period;
        std::chrono::steady_clock::time_point m_lastPeriod;
        size_t m_nQueued = 0;
        uint8_t m_piece[CAPACITY_BYTES];
    };

    NmGenericAudio::ImAudioRenderDecorator& m_next;
    const int m_nPeriodMs;
};

struct CmDrainCase
{
    const char* pszName;
    int nPeriodMs;
};

void PrintTo(const CmDrainCase& c, std::ostream* pOut)
{
    *pOut << c.pszName;
}

class PlaybackDrainTest : public PlaybackPlaceFixture, public ::testing::WithParamInterface<CmDrainCase>
{
protected:
    PlaybackDrainTest()
        : PlaybackPlaceFixture(LINKS[0].delay)
    {
    }
};

// After a start and after a jump, playback goes on for as long as it is
// left alone, whatever the pace at which the device takes the audio: the
// player keeps asking for what follows.
TEST_P(PlaybackDrainTest, PlaybackGoesOnAfterAStartAndAJump)
{
    Start();
    CmBurstyDecorator bursty(probe, GetParam().nPeriodMs);
    ASSERT_TRUE(component.SetRenderDecorator(&bursty));
    const int64_t STARTS[] = {400, 20400};
    for (int64_t llAt : STARTS)
    {
        size_t nCall = 0;
        const auto jump = [&]() {
            return llAt == STARTS[0] ? component.PlaybackStart(llStart + llAt, true, 1.0)
                                     : component.PlaybackReSync(llStart + llAt);
        };
        ASSERT_GE(JumpAndWait(jump, llAt, nCall), 0) << llAt;
        // Three seconds of audio later, the recording three seconds on plays.
        ASSERT_TRUE(WaitForPlaying(nCall, 3000)) << llAt;
        const std::vector<CmRenderCall> calls = probe.GetCalls();
        const CmPlayed played(calls, nCall);
        // Where the end of it lies in the recording, from the last 300 ms
        // with sound in them (the signal pauses between its syllables).
        int64_t llEndAt = -1;
        for (size_t nEnd = played.samples.size(); nEnd >= 2400 && llEndAt < 0; nEnd -= 400)
        {
            const std::vector<int16_t> window(played.samples.begin() + static_cast<long>(nEnd - 2400),
                                              played.samples.begin() + static_cast<long>(nEnd));
            if (CountSound(window) > window.size() / 4)
            {
                const int64_t llPlace = PlaceOf(window, llAt + 3000);
                if (llPlace >= 0)
                    llEndAt = llPlace + 300 + static_cast<int64_t>(played.samples.size() - nEnd) * 1000 / RATE;
            }
        }
        EXPECT_GE(llEndAt, llAt + 2700) << "playback from " << llAt << " ended near " << llEndAt;
    }
    EXPECT_TRUE(component.PlaybackStop());
    component.SetRenderDecorator(nullptr);
}

const CmDrainCase DRAINS[] = {{"Bursts", 200}, {"Slow", 300}};
INSTANTIATE_TEST_SUITE_P(Devices, PlaybackDrainTest, ::testing::ValuesIn(DRAINS),
                         [](const ::testing::TestParamInfo<CmDrainCase>& info) { return info.param.pszName; });

INSTANTIATE_TEST_SUITE_P(Links, PlaybackJumpTest, ::testing::ValuesIn(LINKS),
                         [](const ::testing::TestParamInfo<CmLinkCase>& info) { return info.param.pszName; });

const CmRestartCase RESTARTS[] = {
    {"RenderChange", false, false}, {"Reconnect", true, false}, {"StallAndReconnect", true, true}};
INSTANTIATE_TEST_SUITE_P(Restarts, PlaybackRestartTest, ::testing::ValuesIn(RESTARTS),
                         [](const ::testing::TestParamInfo<CmRestartCase>& info) { return info.param.pszName; });

}  // namespace
