#include "audio/GenericAudioPlayer.h"
#include "audio/PlaybackBuffer.h"
#include "tests/audio/PlayerFrames.h"
#include "tests/audio/PlayerRenderProbe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <vector>

namespace
{

using NmGenericAudio::CmAudioFrameDataWrapper;
using NmTestAudio::CmRenderCall;
using NmTestAudio::CmRenderProbe;
using NmTestAudio::RecordingTime;
typedef std::chrono::steady_clock Clock;

// What a write carried: the value of the frame (frames carry 1000 + their
// index in every sample), or 0 for silence.
int ValueOf(const CmRenderCall& write)
{
    return write.IsSilent() || write.samples.empty() ? 0 : write.samples.front();
}

// One frame of a recording: its length and where it lies.
struct CmRecorded
{
    int64_t llAtMs;
    unsigned nMs;
};

// Contiguous frames of nMs from llFirstMs, with a hole of nHoleMs after
// frame nHoleAfter (none when nHoleMs is 0).
std::vector<CmRecorded> MakeRecording(int64_t llFirstMs, size_t nCount, unsigned nMs, size_t nHoleAfter = 0,
                                      unsigned nHoleMs = 0)
{
    std::vector<CmRecorded> recording;
    int64_t llAt = llFirstMs;
    for (size_t i = 0; i < nCount; ++i)
    {
        recording.push_back({llAt, nMs});
        llAt += nMs + (nHoleMs != 0 && i == nHoleAfter ? nHoleMs : 0);
    }
    return recording;
}

// A playback buffer whose data requests (one after every lookup) can be
// waited for; it delivers nothing itself.
class CmLookupBuffer : public NmGenericAudio::CmGenericAudioStreamPlaybackBuffer
{
public:
    bool RequestData(CmAudioFrameDataWrapper&, bool& bHasProduced, const CmDateTime&) override
    {
        bHasProduced = false;
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_nLookups;
        m_changed.notify_all();
        return true;
    }

    size_t GetLookups()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_nLookups;
    }

    bool WaitForLookups(size_t nCount)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_nLookups >= nCount; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    size_t m_nLookups = 0;
};

class PlayerPlaybackTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_player.SetRenderDecorator(&m_probe));
        ASSERT_TRUE(m_player.SetPreferredAudioRender(0, 0));
        ASSERT_TRUE(m_player.SetMode(true, &m_buffer));
    }

    // Pushes the frames as the server sends them: each stamped with its
    // neighbours' times (its own at the ends). Only frames nFrom to nTo.
    void Push(const std::vector<CmRecorded>& recording, size_t nFrom = 0, size_t nTo = SIZE_MAX)
    {
        for (size_t i = nFrom; i < recording.size() && i < nTo; ++i)
        {
            const int64_t llPrevious = i > 0 ? recording[i - 1].llAtMs : recording[i].llAtMs;
            const int64_t llNext = i + 1 < recording.size() ? recording[i + 1].llAtMs : recording[i].llAtMs;
            ASSERT_TRUE(m_player.PushFrame(NmTestAudio::MakeRecordedFrame(static_cast<int16_t>(1000 + i), llPrevious,
                                                                          recording[i].llAtMs, llNext, recording[i].nMs,
                                                                          static_cast<unsigned short>(i))));
        }
    }

    void Start()
    {
        ASSERT_TRUE(m_player.Start());
        ASSERT_TRUE(m_probe.WaitUntil([](const std::vector<CmRenderCall>& calls) {
            const std::vector<CmRenderCall> pauses = CmRenderProbe::Only(calls, CmRenderCall::PAUSE);
            return !pauses.empty() && !pauses.back().bPause;
        }));
    }

    // Starts playing at llMs, then lets the frames arrive as the server's
    // answers would: after the first request has flushed the buffer and the
    // loop has begun looking frames up.
    void PlayFrom(int64_t llMs, const std::vector<CmRecorded>& recording)
    {
        Start();
        ASSERT_TRUE(m_player.ReSync(RecordingTime(llMs)));
        ASSERT_TRUE(m_buffer.WaitForLookups(1));
        m_playing = Clock::now();
        Push(recording);
    }

    std::vector<CmRenderCall> Writes() const { return CmRenderProbe::Only(m_probe.GetCalls(), CmRenderCall::WRITE); }

    // The values of the frames written, in order.
    std::vector<int> FramesWritten() const
    {
        std::vector<int> values;
        for (const CmRenderCall& write : Writes())
        {
            if (ValueOf(write) != 0)
                values.push_back(ValueOf(write));
        }
        return values;
    }

    bool WaitForFrame(int nValue)
    {
        return m_probe.WaitUntil([nValue](const std::vector<CmRenderCall>& calls) {
            for (const CmRenderCall& call : calls)
            {
                if (call.eType == CmRenderCall::WRITE && ValueOf(call) == nValue)
                    return true;
            }
            return false;
        });
    }

    // Waits until nCount more frames were written after the first nAfter calls.
    bool WaitForFramesAfter(size_t nAfter, size_t nCount)
    {
        return m_probe.WaitUntil([=](const std::vector<CmRenderCall>& calls) {
            size_t nFrames = 0;
            for (size_t i = nAfter; i < calls.size(); ++i)
                nFrames += calls[i].eType == CmRenderCall::WRITE && ValueOf(calls[i]) != 0 ? 1 : 0;
            return nFrames >= nCount;
        });
    }

    // The lengths of the writes of silence between the writes of two frames.
    std::vector<double> SilenceBetween(int nBefore, int nAfter) const
    {
        std::vector<double> lengths;
        bool bInside = false;
        for (const CmRenderCall& write : Writes())
        {
            if (ValueOf(write) == nBefore)
                bInside = true;
            else if (ValueOf(write) == nAfter)
                break;
            else if (bInside && ValueOf(write) == 0)
                lengths.push_back(write.GetMilliseconds());
        }
        return lengths;
    }

    // The calls after the first render reset, and whether there was one.
    bool CallsAfterReset(std::vector<CmRenderCall>& after) const
    {
        const std::vector<CmRenderCall> calls = m_probe.GetCalls();
        for (size_t i = 0; i < calls.size(); ++i)
        {
            if (calls[i].eType == CmRenderCall::RESET)
            {
                after.assign(calls.begin() + i + 1, calls.end());
                return true;
            }
        }
        return false;
    }

    CmRenderProbe m_probe;
    CmLookupBuffer m_buffer;
    NmGenericAudio::CmGenericAudioPlayer m_player;
    Clock::time_point m_playing;  // when the clock of the first request started, about
};

TEST_F(PlayerPlaybackTest, NothingPlaysBeforeTheFirstResyncAndThenEveryFrameOnceInOrder)
{
    Start();
    Push(MakeRecording(0, 25, 40));
    // Idle: nothing is looked up, nothing is written.
    EXPECT_FALSE(m_probe.WaitUntil(
        [](const std::vector<CmRenderCall>& calls) { return !CmRenderProbe::Only(calls, CmRenderCall::WRITE).empty(); },
        300));
    EXPECT_EQ(0u, m_buffer.GetLookups());

    // The first request flushes what came before it.
    ASSERT_TRUE(m_player.ReSync(RecordingTime(0)));
    ASSERT_TRUE(m_buffer.WaitForLookups(1));
    EXPECT_EQ(0u, m_buffer.GetFrameCount());
    Push(MakeRecording(0, 25, 40));
    ASSERT_TRUE(WaitForFrame(1024));
    ASSERT_TRUE(m_player.Stop());
    std::vector<int> expected;
    for (int i = 0; i < 25; ++i)
        expected.push_back(1000 + i);
    EXPECT_EQ(expected, FramesWritten());
}

// A hole in the recording after the fifth frame, and the silence written for it.
struct CmHoleCase
{
    unsigned nHoleMs;
    std::vector<double> silence;
};

void PrintTo(const CmHoleCase& c, std::ostream* pStream)
{
    *pStream << "hole of " << c.nHoleMs << " ms";
}

class PlayerHoleTest : public PlayerPlaybackTest, public ::testing::WithParamInterface<CmHoleCase>
{
};

TEST_P(PlayerHoleTest, AHoleInTheRecordingBecomesSilenceInPiecesOf100Ms)
{
    PlayFrom(0, MakeRecording(0, 10, 40, 4, GetParam().nHoleMs));
    ASSERT_TRUE(WaitForFrame(1009));
    ASSERT_TRUE(m_player.Stop());
    EXPECT_EQ(GetParam().silence, SilenceBetween(1004, 1005));
}

INSTANTIATE_TEST_SUITE_P(Holes, PlayerHoleTest,
                         ::testing::Values(CmHoleCase{300, {100.0, 100.0, 100.0}},
                                           CmHoleCase{370, {100.0, 100.0, 100.0, 70.0}},
                                           // Short holes are not filled.
                                           CmHoleCase{200, {}}),
                         [](const ::testing::TestParamInfo<CmHoleCase>& info) {
                             return std::to_string(info.param.nHoleMs) + "Ms";
                         });

TEST_F(PlayerPlaybackTest, AFirstFrameAfterTheRequestedTimeIsPrecededBySilence)
{
    PlayFrom(0, MakeRecording(120, 10, 40));
    ASSERT_TRUE(WaitForFrame(1001));
    ASSERT_TRUE(m_player.Stop());
    const std::vector<CmRenderCall> writes = Writes();
    double dSilence = 0.0;
    size_t i = 0;
    for (; i < writes.size() && ValueOf(writes[i]) == 0; ++i)
        dSilence += writes[i].GetMilliseconds();
    ASSERT_LT(i, writes.size());
    EXPECT_EQ(1000, ValueOf(writes[i]));
    // 120 ms less what the clock has run before the frame was taken.
    EXPECT_LE(dSilence, 120.0);
    EXPECT_GE(dSilence, 60.0);
}

// On a slow link each frame comes a round trip after the one before it; right
// after a start the render holds the frames written ahead, and a frame that
// comes a little late is waited for at its place instead of being preceded
// by silence.
TEST_F(PlayerPlaybackTest, AFrameThatComesLateAfterTheStartIsNotPrecededBySilence)
{
    const std::vector<CmRecorded> recording = MakeRecording(0, 10, 40);
    Start();
    ASSERT_TRUE(m_player.ReSync(RecordingTime(0)));
    ASSERT_TRUE(m_buffer.WaitForLookups(1));
    // Three frames, as much as the buffer needs to hand one out; the third
    // is played once nothing follows it.
    Push(recording, 0, 3);
    ASSERT_TRUE(WaitForFrame(1002));
    // The fourth comes after the loop has looked for it twice.
    ASSERT_TRUE(m_buffer.WaitForLookups(m_buffer.GetLookups() + 2));
    Push(recording, 3, 10);
    ASSERT_TRUE(WaitForFrame(1009));
    ASSERT_TRUE(m_player.Stop());
    EXPECT_EQ(std::vector<double>(), SilenceBetween(1002, 1003));
    const std::vector<int> expected = {1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008, 1009};
    EXPECT_EQ(expected, FramesWritten());
}

TEST_F(PlayerPlaybackTest, AFirstFrameFarBeforeTheRequestedTimeIsSkipped)
{
    // The first frame lies 250 ms before the requested time and reaches up
    // to the second frame, 40 ms after it.
    std::vector<CmRecorded> recording = {{-250, 40}};
    for (const CmRecorded& frame : MakeRecording(40, 9, 40))
        recording.push_back(frame);
    PlayFrom(0, recording);
    ASSERT_TRUE(WaitForFrame(1003));
    ASSERT_TRUE(m_player.Stop());
    const std::vector<int> frames = FramesWritten();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(1001, frames.front());
}

TEST_F(PlayerPlaybackTest, ResyncRequestsCloseToThePlayPositionAreIgnored)
{
    PlayFrom(0, MakeRecording(0, 100, 40));
    const Clock::time_point start = m_playing;
    ASSERT_TRUE(WaitForFrame(1010));
    // The play position is about the time played since the first request.
    for (int64_t llOffset : {100, -100})
    {
        const int64_t llPosition = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        const size_t nCalls = m_probe.GetCalls().size();
        ASSERT_TRUE(m_player.ReSync(RecordingTime(llPosition + llOffset)));
        ASSERT_TRUE(WaitForFramesAfter(nCalls, 3));
    }
    ASSERT_TRUE(m_player.Stop());
    std::vector<CmRenderCall> after;
    EXPECT_FALSE(CallsAfterReset(after)) << "a request close to the play position restarted playing";
    const std::vector<int> frames = FramesWritten();
    for (size_t i = 0; i < frames.size(); ++i)
        ASSERT_EQ(static_cast<int>(1000 + i), frames[i]) << "frame " << i;
}

// A request that restarts playing: where the run starts, where the request
// goes, the frame played first after it (0 for none) and whether the buffered
// frames are kept.
struct CmResyncCase
{
    const char* pName;
    unsigned nFrameMs;
    size_t nFrames;
    int64_t llStartMs;
    int nWaitForValue;
    int64_t llRequestMs;
    int nFirstAfter;
    bool bKeepsBuffer;
};

void PrintTo(const CmResyncCase& c, std::ostream* pStream)
{
    *pStream << c.pName;
}

class PlayerResyncTest : public PlayerPlaybackTest, public ::testing::WithParamInterface<CmResyncCase>
{
};

TEST_P(PlayerResyncTest, RestartsAtTheRequestedPosition)
{
    const CmResyncCase& c = GetParam();
    PlayFrom(c.llStartMs, MakeRecording(0, c.nFrames, c.nFrameMs));
    ASSERT_TRUE(WaitForFrame(c.nWaitForValue));
    ASSERT_TRUE(m_player.ReSync(RecordingTime(c.llRequestMs)));
    ASSERT_TRUE(m_probe.WaitUntil([](const std::vector<CmRenderCall>& calls) {
        return !CmRenderProbe::Only(calls, CmRenderCall::RESET).empty();
    }));
    // The buffer is cleared before the render is reset, and nothing refills it.
    EXPECT_EQ(c.bKeepsBuffer ? c.nFrames : 0u, m_buffer.GetFrameCount());
    if (c.nFirstAfter != 0)
    {
        ASSERT_TRUE(WaitForFrame(c.nFirstAfter));
    }
    ASSERT_TRUE(m_player.Stop());

    std::vector<CmRenderCall> after;
    ASSERT_TRUE(CallsAfterReset(after));
    int nFirstAfter = 0;
    for (const CmRenderCall& call : after)
    {
        if (call.eType == CmRenderCall::WRITE && ValueOf(call) != 0)
        {
            nFirstAfter = ValueOf(call);
            break;
        }
    }
    EXPECT_EQ(c.nFirstAfter, nFirstAfter);
}

INSTANTIATE_TEST_SUITE_P(Requests, PlayerResyncTest,
                         ::testing::Values(
                             // Forward past what was written, into the frame fetched ahead: that
                             // frame plays from its start, after silence up to the request.
                             CmResyncCase{"ForwardIntoTheLookaheadFrame", 500, 6, 0, 1000, 650, 1001, true},
                             // Back by about a second, to a buffered frame: it plays next.
                             CmResyncCase{"BackToABufferedFrame", 100, 60, 5000, 1051, 4100, 1041, true},
                             // Back by more than three seconds: everything is flushed.
                             CmResyncCase{"FarBack", 100, 60, 5000, 1051, 1000, 0, false}),
                         [](const ::testing::TestParamInfo<CmResyncCase>& info) {
                             return std::string(info.param.pName);
                         });

}  // namespace
