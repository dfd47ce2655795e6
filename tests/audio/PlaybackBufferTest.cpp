/*
 * Checks the playback buffer of timed audio frames: which frame a lookup time yields, when a
 * lookup is refused, when more data is requested and which frames leave the buffer. Frame builds
 * G.711 packets stamped with offsets, the tests add them through AddFrame, and Lookup and Times
 * turn what GetFrameAt hands out back into offsets. CmRecordingBuffer overrides the data-request
 * hook to log requests and feed a frame back. The tests share no buffer, but the order of calls
 * within a test matters, since additions and lookups can change what later calls return.
 */
#include "audio/ByteDataAudio.h"
#include "audio/PacketWriter.h"
#include "audio/PlaybackBuffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace NmGenericAudio;
using namespace NmGenericByteData;

namespace
{

// Recording times are offsets from an arbitrary moment, so that negative
// offsets are still valid instants.
const int64_t BASE_MS = 1700000000000LL;

CmDateTime At(int64_t ms)
{
    return CmDateTime(BASE_MS + ms);
}

int64_t Offset(const CmDateTime& t)
{
    return t.GetMillisecondsSince1970() - BASE_MS;
}

// A G.711 frame of durationMs at 8 kHz starting at offset ms; its successor
// is expected at nextMs (its own end when left out).
CmAudioFrameDataWrapper Frame(int64_t ms, int64_t durationMs, int64_t nextMs = INT64_MIN, int64_t prevMs = INT64_MIN)
{
    CmAudioPacketFormat format;
    format.nCodecId = AUDIO_CODEC_G711_MONO_8K;
    format.nCodecSubtype = 1;
    // At 8 kHz a millisecond is 8 samples, so 40 ms gives 320. G.711 codes each sample in one
    // byte, so the same number sizes the coded data.
    const uint32_t samples = static_cast<uint32_t>(durationMs * 8);
    std::vector<unsigned char> coded(samples, 0xFF);
    std::vector<unsigned char> bytes = CmAudioPacketWriter::MakeAudioStreamPacket(
        format, static_cast<unsigned short>(ms), samples, coded.data(), coded.size());
    CmGenericByteData source(bytes.data(), static_cast<unsigned>(bytes.size()));
    CmSharedPtr<CmGenericByteData> packet(nullptr);
    EXPECT_TRUE(MakeAudioPacket(&source, true, packet));
    // INT64_MIN marks a left-out argument because 0 and negative offsets are real values.
    // Frame(40, 40) gets the times 0, 40 and 80, so frames laid end to end link up without a gap.
    return CmAudioFrameDataWrapper(packet, At(prevMs == INT64_MIN ? ms - durationMs : prevMs), At(ms),
                                   At(nextMs == INT64_MIN ? ms + durationMs : nextMs));
}

// The offset of the frame found at offset t, or -1.
int64_t Lookup(CmGenericAudioStreamPlaybackBuffer& buffer, int64_t t)
{
    CmAudioFrameDataWrapper out;
    return buffer.GetFrameAt(out, At(t), false) ? Offset(out.currentTime) : -1;
}

// Looks up each step from fromMs to toMs inclusive. A time without a frame adds no entry, so the
// result can be shorter than the number of steps.
std::vector<int64_t> Times(CmGenericAudioStreamPlaybackBuffer& buffer, int64_t fromMs, int64_t toMs, int64_t stepMs)
{
    std::vector<int64_t> found;
    for (int64_t t = fromMs; t <= toMs; t += stepMs)
    {
        CmAudioFrameDataWrapper out;
        if (buffer.GetFrameAt(out, At(t), false))
            found.push_back(Offset(out.currentTime));
    }
    return found;
}

// Records every call of the data-request hook and may deliver a frame.
class CmRecordingBuffer : public CmGenericAudioStreamPlaybackBuffer
{
public:
    bool RequestData(CmAudioFrameDataWrapper& produced, bool& bHasProduced, const CmDateTime& from) override
    {
        requests.push_back(from);
        bHasProduced = false;
        if (!deliver.data.IsNull())
        {
            // The copy has to come before Clear, which drops only this wrapper's share of the
            // packet. Clearing makes the delivery happen once; later requests find deliver empty
            // and produce nothing.
            produced = deliver;
            bHasProduced = true;
            deliver.Clear();
        }
        return true;
    }

    std::vector<CmDateTime> requests;
    CmAudioFrameDataWrapper deliver;
};

}  // namespace

TEST(PlaybackBufferTest, LookupFindsTheCoveringFrameOrTheNearestEnd)
{
    CmGenericAudioStreamPlaybackBuffer buffer;
    for (int64_t ms : {0, 40, 80})
        ASSERT_TRUE(buffer.AddFrame(Frame(ms, 40)));
    EXPECT_EQ(120, buffer.GetTotalDuration().GetTotalMilliseconds());

    // A frame covers its start but not its end: 39 still belongs to the frame at 0, 40 to the next
    // one. Times outside the buffered range, such as -10 and 500, get the oldest or the newest
    // frame.
    struct Case
    {
        int64_t t, found;
    } cases[] = {{0, 0}, {39, 0}, {40, 40}, {50, 40}, {80, 80}, {119, 80}, {-10, 0}, {500, 80}};
    for (const Case& c : cases)
    {
        CmAudioFrameDataWrapper out;
        ASSERT_TRUE(buffer.GetFrameAt(out, At(c.t), false)) << c.t;
        EXPECT_EQ(c.found, Offset(out.currentTime)) << c.t;
        EXPECT_FALSE(out.data.IsNull());
    }
}

TEST(PlaybackBufferTest, NothingIsHandedOutBelowTwoFramesAnd99Ms)
{
    // Both minimums must hold. One frame of 200 ms fails on the count, two of 40 ms fail with 80
    // ms, and three of 33 ms pass with exactly 99 ms, so that limit is inclusive.
    struct Case
    {
        const char* name;
        std::vector<int64_t> starts;
        int64_t durationMs;
        bool found;
    } cases[] = {
        {"one frame of 200 ms", {0}, 200, false},
        {"two frames of 40 ms", {0, 40}, 40, false},
        {"two frames of 50 ms", {0, 50}, 50, true},
        {"three frames of 33 ms", {0, 33, 66}, 33, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CmRecordingBuffer buffer;
        for (int64_t ms : c.starts)
            ASSERT_TRUE(buffer.AddFrame(Frame(ms, c.durationMs)));
        CmAudioFrameDataWrapper out;
        EXPECT_EQ(c.found, buffer.GetFrameAt(out, At(10), false));
        // The hook is asked for data from where the newest frame says the
        // recording continues.
        ASSERT_EQ(1u, buffer.requests.size());
        EXPECT_EQ(c.starts.back() + c.durationMs, Offset(buffer.requests[0]));
    }
}

TEST(PlaybackBufferTest, HookOfAnEmptyBufferGetsTheLookedUpTime)
{
    CmRecordingBuffer buffer;
    CmAudioFrameDataWrapper out;
    EXPECT_FALSE(buffer.GetFrameAt(out, At(1234), false));
    ASSERT_EQ(1u, buffer.requests.size());
    EXPECT_EQ(1234, Offset(buffer.requests[0]));
}

TEST(PlaybackBufferTest, NullTimeFindsNothingAndAsksForNothing)
{
    CmRecordingBuffer buffer;
    for (int64_t ms : {0, 40, 80})
        buffer.AddFrame(Frame(ms, 40));
    CmAudioFrameDataWrapper out;
    EXPECT_FALSE(buffer.GetFrameAt(out, CmDateTime::NULL_TIME, false));
    EXPECT_TRUE(buffer.requests.empty());
    EXPECT_TRUE(out.data.IsNull());
}

TEST(PlaybackBufferTest, FrameDeliveredByTheHookIsAdded)
{
    CmRecordingBuffer buffer;
    buffer.AddFrame(Frame(0, 60));
    buffer.deliver = Frame(60, 60);
    CmAudioFrameDataWrapper out;
    // The hook's frame goes in during this call but does not change its result; the next lookup
    // has two frames and 120 ms to work with.
    EXPECT_FALSE(buffer.GetFrameAt(out, At(0), false));  // one frame only, before the hook ran
    EXPECT_EQ(2u, buffer.GetFrameCount());
    EXPECT_TRUE(buffer.GetFrameAt(out, At(70), false));
    EXPECT_EQ(60, Offset(out.currentTime));
}

TEST(PlaybackBufferTest, TimeInAGapFindsNothing)
{
    CmGenericAudioStreamPlaybackBuffer buffer;
    buffer.AddFrame(Frame(0, 60));    // ends at 60, next at 60
    buffer.AddFrame(Frame(200, 60));  // the hole is 60..200
    // 0 and 50 fall in the first frame, 100 and 150 in the hole, 200 and 250 in the second. The
    // nearest-end rule does not apply between two frames. The total leaves out the hole, and its
    // 120 ms are enough for lookups.
    EXPECT_EQ((std::vector<int64_t>{0, 0, 200, 200}), Times(buffer, 0, 250, 50));
}

TEST(PlaybackBufferTest, FrameWithoutSuccessorMatchesEveryLaterTime)
{
    CmGenericAudioStreamPlaybackBuffer buffer;
    // A next time equal to the frame's own time leaves its end open, so it also takes 100 and 150,
    // which the second frame covers.
    buffer.AddFrame(Frame(0, 60, 0));  // nextTime == currentTime
    buffer.AddFrame(Frame(100, 60));
    // The first frame wins in list order, so the later one is never returned.
    EXPECT_EQ((std::vector<int64_t>{0, 0, 0, 0}), Times(buffer, 0, 150, 50));
}

TEST(PlaybackBufferTest, FramesNotLaterThanABufferedOneReplaceIt)
{
    CmGenericAudioStreamPlaybackBuffer buffer;
    for (int64_t ms : {100, 150, 200})
        buffer.AddFrame(Frame(ms, 50));

    EXPECT_TRUE(buffer.AddFrame(Frame(150, 30)));  // same time: replaced
    EXPECT_EQ(3u, buffer.GetFrameCount());
    // The sum of the frames' own lengths, 50 + 30 + 50, not the span from 100 to 250.
    EXPECT_EQ(130, buffer.GetTotalDuration().GetTotalMilliseconds());

    EXPECT_TRUE(buffer.AddFrame(Frame(10, 40, 100)));  // earlier than all: replaces the first
    EXPECT_EQ(3u, buffer.GetFrameCount());
    EXPECT_EQ(120, buffer.GetTotalDuration().GetTotalMilliseconds());
    EXPECT_EQ(10, Lookup(buffer, 10));
    EXPECT_EQ(150, Lookup(buffer, 155));
    EXPECT_EQ(200, Lookup(buffer, 205));

    EXPECT_TRUE(buffer.AddFrame(Frame(160, 50)));  // between two: replaces the later one
    EXPECT_EQ(3u, buffer.GetFrameCount());
    // 185 is past the end of the frame at 150, which is 180, so the lookup reaches the new frame,
    // which covers 160 to 210.
    EXPECT_EQ(160, Lookup(buffer, 185));
    EXPECT_EQ(-1, Lookup(buffer, 100));  // no frame left covers 100..150
}

TEST(PlaybackBufferTest, CountLimitRemovesTheOldestFrameFirst)
{
    CmGenericAudioStreamPlaybackBuffer buffer;
    for (int64_t i = 0; i < 1001; ++i)
        ASSERT_TRUE(buffer.AddFrame(Frame(i, 1)));
    EXPECT_EQ(1001u, buffer.GetFrameCount());
    ASSERT_TRUE(buffer.AddFrame(Frame(1001, 1)));
    EXPECT_EQ(1001u, buffer.GetFrameCount());
    EXPECT_EQ(1001, buffer.GetTotalDuration().GetTotalMilliseconds());
    CmAudioFrameDataWrapper out;
    // A time before all frames returns the oldest one, which shows that the frame at 0 was the one
    // removed.
    ASSERT_TRUE(buffer.GetFrameAt(out, At(-5), false));
    EXPECT_EQ(1, Offset(out.currentTime));
}

TEST(PlaybackBufferTest, DurationLimitRemovesOneFrameFirst)
{
    CmGenericAudioStreamPlaybackBuffer buffer;
    for (int64_t i = 0; i < 10; ++i)
        ASSERT_TRUE(buffer.AddFrame(Frame(i * 1000, 1000)));
    EXPECT_EQ(10000, buffer.GetTotalDuration().GetTotalMilliseconds());  // at the limit, not above
    // With this frame the total would be 10 500, so the frame at 0 goes: 10 000 - 1000 + 500 =
    // 9500.
    ASSERT_TRUE(buffer.AddFrame(Frame(10000, 500)));
    EXPECT_EQ(10u, buffer.GetFrameCount());
    EXPECT_EQ(9500, buffer.GetTotalDuration().GetTotalMilliseconds());
    CmAudioFrameDataWrapper out;
    ASSERT_TRUE(buffer.GetFrameAt(out, At(0), false));
    EXPECT_EQ(1000, Offset(out.currentTime));
}

TEST(PlaybackBufferTest, DropOldestKeepsTheMinimumBuffered)
{
    // Passing true lets the lookup drop the oldest frame. Looking up 60 takes the frame at 50, and
    // dropping the one at 0 leaves 150 ms. Looking up 10 takes the oldest itself, which stays.
    // Three frames of 40 ms would shrink to 80 ms, under the 99 needed; two of 100 ms would keep
    // enough audio but only one frame.
    struct Case
    {
        const char* name;
        std::vector<int64_t> starts;
        int64_t durationMs, lookup;
        unsigned countAfter;
    } cases[] = {
        {"oldest dropped", {0, 50, 100, 150}, 50, 60, 3},
        {"taken frame is the oldest", {0, 50, 100, 150}, 50, 10, 4},
        {"would leave too little audio", {0, 40, 80}, 40, 50, 3},
        {"would leave too few frames", {0, 100}, 100, 120, 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CmGenericAudioStreamPlaybackBuffer buffer;
        for (int64_t ms : c.starts)
            buffer.AddFrame(Frame(ms, c.durationMs));
        CmAudioFrameDataWrapper out;
        ASSERT_TRUE(buffer.GetFrameAt(out, At(c.lookup), true));
        EXPECT_EQ(c.countAfter, buffer.GetFrameCount());
        EXPECT_EQ(int64_t(c.countAfter) * c.durationMs, buffer.GetTotalDuration().GetTotalMilliseconds());
    }
}

TEST(PlaybackBufferTest, RefusesFramesThatAreNotAudioPackets)
{
    CmGenericAudioStreamPlaybackBuffer buffer;
    buffer.AddFrame(Frame(0, 40));
    const std::vector<unsigned char> other =
        CmAudioPacketWriter::MakeGenericPacket(40, reinterpret_cast<const unsigned char*>("abc"), 3);
    const CmAudioFrameDataWrapper good = Frame(40, 40);

    CmAudioFrameDataWrapper empty;
    CmAudioFrameDataWrapper generic(
        CmSharedPtr<CmGenericByteData>(new CmGenericByteData(other.data(), static_cast<unsigned>(other.size()))),
        At(40), At(40), At(80));
    CmAudioFrameDataWrapper unattached(CmSharedPtr<CmGenericByteData>(new CmGenericAudioStreamDataPacket()), At(40),
                                       At(40), At(80));
    // Uses the packet of a good frame, so only the null times can cause the refusal.
    CmAudioFrameDataWrapper nullTime(good.data, CmDateTime::NULL_TIME, CmDateTime::NULL_TIME, CmDateTime::NULL_TIME);
    for (const CmAudioFrameDataWrapper* f : {&empty, &generic, &unattached, &nullTime})
        EXPECT_FALSE(buffer.AddFrame(*f));
    EXPECT_EQ(1u, buffer.GetFrameCount());
    EXPECT_EQ(40, buffer.GetTotalDuration().GetTotalMilliseconds());
}

TEST(PlaybackBufferTest, ClearEmptiesTheBuffer)
{
    CmGenericAudioStreamPlaybackBuffer buffer;
    for (int64_t ms : {0, 40, 80})
        buffer.AddFrame(Frame(ms, 40));
    buffer.Clear();
    EXPECT_EQ(0u, buffer.GetFrameCount());
    EXPECT_EQ(0, buffer.GetTotalDuration().GetTotalMilliseconds());
    CmAudioFrameDataWrapper out;
    EXPECT_FALSE(buffer.GetFrameAt(out, At(40), false));
}

TEST(AudioFrameDataWrapperTest, CopiesShareThePacketAndClearReleasesIt)
{
    // The previous time equals the frame's own, which is how a frame without a predecessor is
    // marked; by default Frame sets it one duration earlier.
    CmAudioFrameDataWrapper frame = Frame(100, 40, 140, 100);
    EXPECT_TRUE(frame.HasNoPrevious());
    CmAudioFrameDataWrapper copy(frame);
    EXPECT_EQ(frame.data.Get(), copy.data.Get());
    copy.Clear();
    EXPECT_TRUE(copy.data.IsNull());
    EXPECT_TRUE(copy.HasNoPrevious());
    EXPECT_TRUE(copy.currentTime == CmDateTime::NULL_TIME);
    EXPECT_FALSE(frame.data.IsNull());
    EXPECT_FALSE(Frame(100, 40).HasNoPrevious());
}

TEST(PlaybackBufferTest, AnswersGoInAtTheirPlaceOnceAndNeverBehindWhatWasHandedOut)
{
    CmGenericAudioStreamPlaybackBuffer buffer;
    // Adding with an epoch follows other rules than the one-argument AddFrame: a frame goes in
    // between its neighbours, and one already buffered is refused instead of replaced. Here 40
    // lands between 0 and 80; without an epoch it would replace the frame at 80.
    const uint32_t nEpoch = buffer.GetEpoch();
    const struct
    {
        int64_t ms;
        bool bAdded;
    } answers[] = {
        {0, true},    // in order
        {80, true},   // ahead of the one before it (several gotos in flight)
        {40, true},   // the late one goes in between, nothing replaced
        {80, false},  // already buffered: not twice
        {120, true},
    };
    for (const auto& a : answers)
        EXPECT_EQ(a.bAdded, buffer.AddFrame(Frame(a.ms, 40), nEpoch)) << a.ms;
    EXPECT_EQ(4u, buffer.GetFrameCount());
    // These lookups also move the hand-out position to 120, on which the next two additions
    // depend.
    EXPECT_EQ((std::vector<int64_t>{0, 40, 80, 120}), Times(buffer, 0, 120, 40));
    // The last lookup handed out the frame at 120: a frame at or before it
    // is behind the player and dropped, a later one goes in.
    EXPECT_FALSE(buffer.AddFrame(Frame(100, 20), nEpoch));
    EXPECT_TRUE(buffer.AddFrame(Frame(160, 40), nEpoch));
    // After a restart the answers asked for before it are dropped.
    buffer.Restart();
    // The same frame is refused with the old epoch and taken with the new one, so the epoch has to
    // be read again after Restart.
    EXPECT_FALSE(buffer.AddFrame(Frame(200, 40), nEpoch));
    EXPECT_TRUE(buffer.AddFrame(Frame(200, 40), buffer.GetEpoch()));
}
