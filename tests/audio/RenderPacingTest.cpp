/*
 * Checks the arithmetic that decides when queued audio starts, how long it lasts, and when silence
 * or the next write is due. The tests pass every time in as a plain millisecond number, so none of
 * them sleeps. The queue tests replay a list of writes into a fresh CmRenderQueue and then compare
 * either its state or a time worked out from it. The remaining tests call the timing functions
 * directly. Most expected values have the 60 ms start rule, the 80 ms lead or the 5 ms margin
 * worked in as literals, so changing one of those means recalculating the tables.
 */
#include "audio/RenderPacing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace
{

using NmGenericAudio::CmRenderQueue;

// A write: when, and how many milliseconds; a clear stands for a new or
// reset render.
struct SmWrite
{
    int64_t llAt;
    int64_t llMs;  // -1: Clear
};

struct SmQueueCase
{
    // Also becomes part of the test's name, so it has to be unique within the table and hold only
    // letters, digits and underscores.
    const char* pName;
    std::vector<SmWrite> writes;
    // When the queued audio will have played out, or -1 when nothing was written. Before the start
    // it assumes the full start wait: 40 ms written at 0 gives 0 + 60 + 40 = 100.
    int64_t llHeldUntil;
    bool bStarted;
};

// GoogleTest finds this overload through the argument's namespace, so it must stay beside the
// type; without it a failure would print the raw bytes of the case.
void PrintTo(const SmQueueCase& c, std::ostream* pStream)
{
    *pStream << c.pName;
}

class RenderQueueTest : public ::testing::TestWithParam<SmQueueCase>
{
};

TEST_P(RenderQueueTest, HoldsWhatWasWrittenByTheStartRule)
{
    CmRenderQueue queue;
    for (const SmWrite& write : GetParam().writes)
    {
        // Any negative length clears the queue, and the time of that entry is then ignored.
        if (write.llMs < 0)
            queue.Clear();
        else
            queue.Written(write.llAt, write.llMs);
    }
    EXPECT_EQ(GetParam().llHeldUntil, queue.HeldUntil());
    EXPECT_EQ(GetParam().bStarted, queue.HasStarted());
}

// In Bursts the third write brings the queue to 60 ms at 50, so play runs from 50 to 110 and the
// last 100 ms extend it to 210. In SlowWriterStartsByTime play starts at 60, and 20 + 20 + 10 ms
// end it at 110. In RanDry the first run ends at 80, so the write at 200 waits again: 200 + 60 +
// 40 = 300.
INSTANTIATE_TEST_SUITE_P(
    Devices, RenderQueueTest,
    ::testing::Values(SmQueueCase{"Nothing", {}, -1, false},
                      // 40 ms then 40 ms at once: the second completes the start.
                      SmQueueCase{"StartAtOnce", {{0, 40}, {0, 40}}, 80, true},
                      // One 40 ms piece waits the start time before it plays.
                      SmQueueCase{"OnePieceWaitsTheStartTime", {{0, 40}}, 100, false},
                      SmQueueCase{"PiecesOnTime", {{0, 40}, {0, 40}, {40, 40}, {80, 40}, {120, 40}}, 200, true},
                      // A writer in bursts: the render starts once 60 ms are there.
                      SmQueueCase{"Bursts", {{0, 20}, {30, 20}, {50, 20}, {50, 100}}, 210, true},
                      // A slow writer: the start time passes before 60 ms are queued.
                      SmQueueCase{"SlowWriterStartsByTime", {{0, 20}, {30, 20}, {61, 10}}, 110, true},
                      // After it ran dry the next write starts a new run.
                      SmQueueCase{"RanDry", {{0, 40}, {0, 40}, {200, 40}}, 300, false},
                      SmQueueCase{"Reset", {{0, 100}, {10, -1}, {10, 40}}, 110, false}),
    [](const ::testing::TestParamInfo<SmQueueCase>& info) { return std::string(info.param.pName); });

struct SmStartCase
{
    int64_t llHeldSince;
    int64_t llQueuedMs;
    int64_t llAt;
    // -1 while neither condition for starting is met.
    int64_t llStart;
};

class RenderStartTest : public ::testing::TestWithParam<SmStartCase>
{
};

TEST_P(RenderStartTest, StartsWithSixtyMillisecondsQueuedOrAfterWaitingThatLong)
{
    const SmStartCase& c = GetParam();
    EXPECT_EQ(c.llStart, NmGenericAudio::RenderStartTime(c.llHeldSince, c.llQueuedMs, c.llAt));
}

// Both limits are inclusive: 60 ms queued starts at once, 59 does not, and a wait of exactly 60 ms
// is enough. Asked late, at 90, the answer is still 60, the moment the wait ended, not the moment
// of the call.
INSTANTIATE_TEST_SUITE_P(Cases, RenderStartTest,
                         ::testing::Values(SmStartCase{0, 60, 10, 10}, SmStartCase{0, 59, 10, -1},
                                           SmStartCase{0, 20, 60, 60}, SmStartCase{0, 20, 90, 60},
                                           SmStartCase{100, 100, 100, 100}));

TEST(LiveSilenceTest, TheScheduleRunsOutAfterThreeShorterWaits)
{
    // A last wait of 40 ms from 0: then 15, 10 and 5 ms.
    EXPECT_EQ(40 + 15 + 10 + 5, NmGenericAudio::StallSilenceTime(0, 40, NmGenericAudio::LIVE_TIMEOUT_BUDGET));
    int64_t llWaitStart = 0;
    int64_t llWait = 40;
    int64_t llT0 = 0;
    int nBudget = NmGenericAudio::LIVE_TIMEOUT_BUDGET;
    // The waits end at 40, 55, 65 and 70. At 56 the first two are over, so the current one began
    // at 55 and lasts 10 ms, leaving one shorter wait in the budget. The last four arguments are
    // updated in place.
    NmGenericAudio::CatchUpStallWaits(56, llWaitStart, llWait, llT0, nBudget);
    EXPECT_EQ(55, llWaitStart);
    EXPECT_EQ(10, llWait);
    EXPECT_EQ(40, llT0);
    EXPECT_EQ(1, nBudget);
}

struct SmSilenceCase
{
    const char* pName;
    int64_t llScheduled;
    // Lengths here must not be negative, since this test passes them straight to Written and has
    // no clear.
    std::vector<SmWrite> writes;
    int64_t llSilenceAt;
};

void PrintTo(const SmSilenceCase& c, std::ostream* pStream)
{
    *pStream << c.pName;
}

class LiveSilenceTimeTest : public ::testing::TestWithParam<SmSilenceCase>
{
};

TEST_P(LiveSilenceTimeTest, SilenceComesBeforeTheRenderRunsDry)
{
    CmRenderQueue queue;
    for (const SmWrite& write : GetParam().writes)
        queue.Written(write.llAt, write.llMs);
    EXPECT_EQ(GetParam().llSilenceAt, NmGenericAudio::LiveSilenceTime(GetParam().llScheduled, queue));
}

// The result is the queue's end less 5 ms, kept between the schedule and 60 ms after it. An end at
// 200 would give 195, which is cut to 70 + 60 = 130; an end at 80 gives 75, which is raised to the
// schedule of 170.
INSTANTIATE_TEST_SUITE_P(Cases, LiveSilenceTimeTest,
                         ::testing::Values(SmSilenceCase{"NothingWritten", 70, {}, 70},
                                           // The render still plays until 120: silence 5 ms before.
                                           SmSilenceCase{"RenderStillHolds", 70, {{0, 40}, {0, 40}, {40, 40}}, 115},
                                           // It holds far more: at most the start time after the schedule.
                                           SmSilenceCase{"AtMostTheStartTimeLater", 70, {{0, 200}}, 130},
                                           SmSilenceCase{"RenderRanDryEarlier", 170, {{0, 40}, {0, 40}}, 170}),
                         [](const ::testing::TestParamInfo<SmSilenceCase>& info) {
                             return std::string(info.param.pName);
                         });

struct SmWriteWaitCase
{
    const char* pName;
    std::vector<SmWrite> writes;
    int64_t llNow;
    int64_t llWait;
};

void PrintTo(const SmWriteWaitCase& c, std::ostream* pStream)
{
    *pStream << c.pName;
}

class PlaybackWriteWaitTest : public ::testing::TestWithParam<SmWriteWaitCase>
{
};

TEST_P(PlaybackWriteWaitTest, WritesWhenTheRenderIsDownToTheLead)
{
    CmRenderQueue queue;
    for (const SmWrite& write : GetParam().writes)
        queue.Written(write.llAt, write.llMs);
    EXPECT_EQ(GetParam().llWait, NmGenericAudio::PlaybackWriteWait(queue, GetParam().llNow));
}

// In WokeLate the fourth write moves the end from 120 to 160. At 50 that leaves 110 ms, 30 above
// the lead, and so a wait of 29. In RenderRanDry the write at 300 opens a new run that has not
// started, so there is no wait.
INSTANTIATE_TEST_SUITE_P(Cases, PlaybackWriteWaitTest,
                         ::testing::Values(SmWriteWaitCase{"NotStartedWritesAtOnce", {{0, 40}}, 0, 0},
                                           SmWriteWaitCase{"BuildsTheLead", {{0, 40}, {0, 40}}, 0, 0},
                                           // 120 held at 0: down to the lead of 80 at 40, less a millisecond.
                                           SmWriteWaitCase{"LeadBuilt", {{0, 40}, {0, 40}, {0, 40}}, 0, 39},
                                           // A turn that woke late is made up by the next.
                                           SmWriteWaitCase{"WokeLate", {{0, 40}, {0, 40}, {0, 40}, {50, 40}}, 50, 29},
                                           SmWriteWaitCase{"RenderRanDry", {{0, 40}, {0, 40}, {300, 40}}, 300, 0}),
                         [](const ::testing::TestParamInfo<SmWriteWaitCase>& info) {
                             return std::string(info.param.pName);
                         });

struct SmStartSilenceCase
{
    int64_t llWrittenMs;
    int64_t llNow;
    // Milliseconds of silence still to be written, never below zero in these cases.
    int64_t llDue;
};

class PlaybackStartSilenceTest : public ::testing::TestWithParam<SmStartSilenceCase>
{
};

TEST_P(PlaybackStartSilenceTest, SilenceByTheClockAfterTheGrace)
{
    const SmStartSilenceCase& c = GetParam();
    // The start is set at 1000 rather than 0, so a result that ignored the start time would fail.
    EXPECT_EQ(c.llDue, NmGenericAudio::PlaybackStartSilenceDue(1000, c.llWrittenMs, 1000 + c.llNow));
}

// The amount due is the time since the start, less the grace and what was already written: 500
// past the grace with 100 written leaves 400. Within the grace it stays 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlaybackStartSilenceTest,
    ::testing::Values(SmStartSilenceCase{0, 0, 0},
                      SmStartSilenceCase{0, NmGenericAudio::PLAYBACK_START_SILENCE_GRACE_MS, 0},
                      SmStartSilenceCase{0, NmGenericAudio::PLAYBACK_START_SILENCE_GRACE_MS + 30, 30},
                      SmStartSilenceCase{30, NmGenericAudio::PLAYBACK_START_SILENCE_GRACE_MS + 30, 0},
                      SmStartSilenceCase{100, NmGenericAudio::PLAYBACK_START_SILENCE_GRACE_MS + 500, 400}));

}  // namespace
