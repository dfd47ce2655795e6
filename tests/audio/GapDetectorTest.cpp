#include "tests/support/AudioComparison.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{

using NmTestAudio::CmStretchMatch;
using NmTestAudio::IsGapFreeStretchOf;

const unsigned RATE = 8000;

// Speech-like test sound: a sweep (no stretch of it looks like another) that
// passes through exact zero samples now and then, as recorded speech does, so
// that single zero samples are part of the source.
std::vector<int16_t> Speech(size_t nSamples)
{
    std::vector<int16_t> out = NmTestAudio::MakeSweep(nSamples, 1, RATE);
    for (size_t i = 18; i < out.size(); i += 37)
        out[i] = 0;
    return out;
}

std::vector<int16_t> Zeros(size_t nMs)
{
    return std::vector<int16_t>(nMs * RATE / 1000, 0);
}

std::vector<int16_t> Join(std::initializer_list<std::vector<int16_t>> parts)
{
    std::vector<int16_t> out;
    for (const std::vector<int16_t>& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

std::vector<int16_t> Slice(const std::vector<int16_t>& v, size_t nFromMs, size_t nToMs)
{
    return std::vector<int16_t>(v.begin() + static_cast<long>(nFromMs * RATE / 1000),
                                v.begin() + static_cast<long>(nToMs * RATE / 1000));
}

TEST(GapDetectorTest, SpeechFixtureHasZeroSamplesOfItsOwn)
{
    // Otherwise the cases below would not show that single zeros of the
    // source are told apart from inserted ones.
    const std::vector<int16_t> speech = Speech(8000);
    EXPECT_GT(std::count(speech.begin(), speech.end(), int16_t(0)), 100);
}

TEST(GapDetectorTest, InsertedSilenceFailsAndNamesWhereAndHowLong)
{
    const std::vector<int16_t> speech = Speech(8000);  // one second, no hole
    const struct
    {
        const char* szName;
        std::vector<int16_t> played;
        bool bGapFree;
        const char* szWhy;  // part of the failure message
    } cases[] = {
        {"the source itself", speech, true, ""},
        {"start-up padding, a later start and silence after the end",
         Join({Zeros(70), Slice(speech, 100, 900), Zeros(300)}), true, ""},
        {"3 ms of silence inside the sound", Join({Slice(speech, 0, 400), Zeros(3), Slice(speech, 400, 1000)}), false,
         "gap of 3 ms of silence at 400 ms"},
        {"40 ms of silence inside the sound", Join({Slice(speech, 0, 250), Zeros(40), Slice(speech, 250, 1000)}), false,
         "gap of 40 ms of silence at 250 ms"},
        {"under 2 ms of silence inside the sound", Join({Slice(speech, 0, 400), Zeros(1), Slice(speech, 400, 1000)}),
         true, ""},
        {"40 ms of sound missing", Join({Slice(speech, 0, 500), Slice(speech, 540, 1000)}), false,
         "departs from the source at 500 ms"},
        {"40 ms of sound replaced by silence", Join({Slice(speech, 0, 500), Zeros(40), Slice(speech, 540, 1000)}),
         false, "gap of 40 ms of silence at 500 ms"},
        {"only silence", Zeros(500), false, "nothing but silence"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szName);
        const ::testing::AssertionResult result = IsGapFreeStretchOf(c.played, speech, RATE);
        EXPECT_EQ(c.bGapFree, static_cast<bool>(result)) << result.message();
        EXPECT_NE(std::string::npos, std::string(result.message()).find(c.szWhy)) << result.message();
    }
}

TEST(GapDetectorTest, TheSourcesHoleMustComeOutAsSilenceOfItsLength)
{
    // A recording with a hole of 100 ms in it.
    const std::vector<int16_t> speech = Speech(8000);
    const std::vector<int16_t> source = Join({Slice(speech, 0, 400), Zeros(100), Slice(speech, 400, 900)});
    const struct
    {
        size_t nHoleMs;
        bool bGapFree;
    } cases[] = {{100, true}, {115, true}, {85, true}, {130, false}, {70, false}, {0, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE("hole played as " + std::to_string(c.nHoleMs) + " ms");
        const std::vector<int16_t> played = Join({Slice(speech, 0, 400), Zeros(c.nHoleMs), Slice(speech, 400, 900)});
        const ::testing::AssertionResult result = IsGapFreeStretchOf(played, source, RATE);
        EXPECT_EQ(c.bGapFree, static_cast<bool>(result)) << result.message();
        if (!result && c.nHoleMs != 0)
        {
            // The hole starts next to one of the source's own zero samples.
            const std::string sWhy = result.message();
            EXPECT_NE(std::string::npos, sWhy.find("hole of 100.1")) << sWhy;
            EXPECT_NE(std::string::npos, sWhy.find("came out as " + std::to_string(c.nHoleMs) + ".1")) << sWhy;
            EXPECT_NE(std::string::npos, sWhy.find("at 400 ms")) << sWhy;
        }
    }
}

TEST(GapDetectorTest, ReportsWhereInTheSourceThePlayedStretchLies)
{
    const std::vector<int16_t> speech = Speech(8000);
    CmStretchMatch match;
    ASSERT_TRUE(IsGapFreeStretchOf(Join({Zeros(30), Slice(speech, 250, 750)}), speech, RATE, &match));
    EXPECT_EQ(2000u, match.nReferenceFirst);
    EXPECT_EQ(6000u, match.nReferenceEnd);
    EXPECT_EQ(240u, match.nPlayedFirst);
}

TEST(GapDetectorTest, ResampledCaptureWithSilenceInsideTheSoundFails)
{
    // The sweep at 48 kHz as a sound server hands it back, with and without
    // 3 ms of silence in the middle.
    const std::vector<int16_t> sweep = NmTestAudio::MakeSweep(8000, 1, RATE);
    const std::vector<double> capture = NmTestAudio::ToDouble(NmTestAudio::MakeSweep(48000, 1, 48000));
    std::vector<double> padded(4800, 0.0);
    padded.insert(padded.end(), capture.begin(), capture.end());
    EXPECT_TRUE(NmTestAudio::HasNoGapsBeside(padded, 48000, sweep, RATE));

    std::vector<double> gapped = padded;
    gapped.insert(gapped.begin() + 4800 + 24000, 144, 0.0);
    const ::testing::AssertionResult result = NmTestAudio::HasNoGapsBeside(gapped, 48000, sweep, RATE);
    EXPECT_FALSE(result);
    EXPECT_NE(std::string::npos, std::string(result.message()).find("gap of 3 ms of silence at 500 ms"))
        << result.message();
}

}  // namespace
