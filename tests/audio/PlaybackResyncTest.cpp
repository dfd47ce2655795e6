/*
 * Pins down how the player reacts when asked to go to another recording time. DecideResync chooses
 * between ignoring the request, looking back in the buffer and a full resync, from the distance to
 * the clock, the audio already written and the state of the run. LookaheadResync answers the
 * narrower question of whether the lookahead frame can serve the requested place. Both are checked
 * through tables of cases with times in milliseconds.
 */
#include "audio/PlaybackResync.h"
#include "tests/audio/PlayerFrames.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace
{

using NmGenericAudio::EmResyncAction;
using NmTestAudio::RecordingTime;

// The clock at 10 s; the lookahead frame covers 10 040 to 10 080, after a
// frame at 10 000.
struct SmResyncCase
{
    // Also becomes the test's name, so it has to be unique and made of letters, digits or
    // underscores.
    const char* pName;
    bool bRunning;
    bool bStarting;
    int64_t llRequestedMs;
    int64_t llWrittenUntilMs;
    bool bLookahead;
    EmResyncAction action;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name on a failure
// instead of its raw bytes.
void PrintTo(const SmResyncCase& c, std::ostream* pStream)
{
    *pStream << c.pName;
}

class PlaybackResyncTest : public ::testing::TestWithParam<SmResyncCase>
{
};

TEST_P(PlaybackResyncTest, Decides)
{
    const SmResyncCase& c = GetParam();
    // input holds only a pointer to this frame, so the frame has to live until DecideResync
    // returns.
    const NmGenericAudio::CmAudioFrameDataWrapper lookahead =
        NmTestAudio::MakeRecordedFrame(1, 10000, 10040, 10080, 40, 1);
    const NmGenericAudio::SmResyncInput input = {c.bRunning,
                                                 c.bStarting,
                                                 RecordingTime(c.llRequestedMs),
                                                 RecordingTime(10000),
                                                 RecordingTime(c.llWrittenUntilMs),
                                                 c.bLookahead ? &lookahead : nullptr};
    EXPECT_EQ(c.action, NmGenericAudio::DecideResync(input));
}

// Distances count from the clock at 10 000. A step of 150 ms either way is ignored; 300 ahead is
// ignored only when audio is already written up to 10 400. Going back, 1000 looks at the buffer
// and 4000 takes a full resync.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlaybackResyncTest,
    ::testing::Values(
        SmResyncCase{"NoRunYet", false, true, 5000, 0, false, NmGenericAudio::RESYNC_FULL},
        SmResyncCase{"ForwardCloseIgnored", true, false, 10150, 10000, true, NmGenericAudio::RESYNC_IGNORE},
        SmResyncCase{"ForwardWrittenAlreadyIgnored", true, false, 10300, 10400, true, NmGenericAudio::RESYNC_IGNORE},
        SmResyncCase{"ForwardWhileStartingFull", true, true, 10300, 10000, true, NmGenericAudio::RESYNC_FULL},
        SmResyncCase{"ForwardWithoutLookaheadFull", true, false, 10300, 10000, false, NmGenericAudio::RESYNC_FULL},
        // Past the lookahead frame.
        SmResyncCase{"ForwardPastLookaheadFull", true, false, 10300, 10000, true, NmGenericAudio::RESYNC_FULL},
        SmResyncCase{"BackCloseIgnored", true, false, 9850, 10000, true, NmGenericAudio::RESYNC_IGNORE},
        SmResyncCase{"BackFarFull", true, false, 6000, 10000, true, NmGenericAudio::RESYNC_FULL},
        SmResyncCase{"BackWhileStartingFull", true, true, 9000, 10000, true, NmGenericAudio::RESYNC_FULL},
        SmResyncCase{"BackLooksAtTheBuffer", true, false, 9000, 10000, true, NmGenericAudio::RESYNC_LOOK_BACK}),
    [](const ::testing::TestParamInfo<SmResyncCase>& info) { return std::string(info.param.pName); });

struct SmLookaheadCase
{
    int64_t llRequestedMs;
    bool bHasPrevious;
    EmResyncAction action;
};

class LookaheadResyncTest : public ::testing::TestWithParam<SmLookaheadCase>
{
};

TEST_P(LookaheadResyncTest, KeepsTheBufferWhenTheFrameServesThePlace)
{
    const SmLookaheadCase& c = GetParam();
    // A previous time equal to the frame's own marks a frame without a predecessor.
    const int64_t llPrevious = c.bHasPrevious ? 10000 : 10040;
    const NmGenericAudio::CmAudioFrameDataWrapper lookahead =
        NmTestAudio::MakeRecordedFrame(1, llPrevious, 10040, 10080, 40, 1);
    EXPECT_EQ(c.action, NmGenericAudio::LookaheadResync(lookahead, RecordingTime(c.llRequestedMs)));
}

// The frame covers 10 040 up to but not including 10 080. 10 020 lies after the previous frame's
// time, so this frame still serves it, while 10 000 is the previous frame's own time and needs a
// full resync. Without a predecessor even 9000 is served.
INSTANTIATE_TEST_SUITE_P(Cases, LookaheadResyncTest,
                         ::testing::Values(SmLookaheadCase{10040, true, NmGenericAudio::RESYNC_PARTIAL},
                                           SmLookaheadCase{10079, true, NmGenericAudio::RESYNC_PARTIAL},
                                           SmLookaheadCase{10080, true, NmGenericAudio::RESYNC_FULL},
                                           SmLookaheadCase{10020, true, NmGenericAudio::RESYNC_PARTIAL},
                                           SmLookaheadCase{10000, true, NmGenericAudio::RESYNC_FULL},
                                           SmLookaheadCase{9000, false, NmGenericAudio::RESYNC_PARTIAL}));

}  // namespace
