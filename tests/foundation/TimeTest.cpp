#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "foundation/DateTime.h"
#include "foundation/TimeSpan.h"

namespace
{

// 116444736000000000 ticks divided by 10000 ticks per millisecond is 11644473600000, so this value
// lands on tick 0. At the other end, 2^64 - 1 ticks hold 1844674407370955 whole milliseconds; less
// the same offset that gives MAX_MS, and times 10000 it gives TICKS_MAX.
const int64_t MIN_MS = -11644473600000LL;
const int64_t MAX_MS = 1833029933770955LL;
const uint64_t TICKS_1970 = 116444736000000000ULL;
const uint64_t TICKS_MAX = 18446744073709550000ULL;

// 2021-03-04T05:06:07.123Z in milliseconds since 1970.
const int64_t SAMPLE_MS = 1614834367123LL;

}  // namespace

TEST(TimeTest, MillisecondConstructorClampsAndRoundTrips)
{
    struct Case
    {
        int64_t llMilliseconds;
        uint64_t nTicks;
        int64_t llBack;
    };
    const Case cases[] = {
        {0, TICKS_1970, 0},
        {1000, TICKS_1970 + 10000000ULL, 1000},
        {-1, TICKS_1970 - 10000ULL, -1},
        {SAMPLE_MS, TICKS_1970 + static_cast<uint64_t>(SAMPLE_MS) * 10000ULL, SAMPLE_MS},
        {MIN_MS, 0, MIN_MS},
        {MIN_MS - 1, 0, MIN_MS},
        {std::numeric_limits<int64_t>::min(), 0, MIN_MS},
        {MAX_MS, TICKS_MAX, MAX_MS},
        {MAX_MS + 1, TICKS_MAX, MAX_MS},
        {std::numeric_limits<int64_t>::max(), TICKS_MAX, MAX_MS},
    };
    for (const Case& c : cases)
    {
        const CmDateTime instant(c.llMilliseconds);
        EXPECT_EQ(instant.GetTicks(), c.nTicks) << c.llMilliseconds;
        EXPECT_EQ(instant.GetMillisecondsSince1970(), c.llBack) << c.llMilliseconds;
    }
}

TEST(TimeTest, DefaultZeroAndNullTimeAreTheSameInstant)
{
    const CmDateTime defaulted;
    const CmDateTime zero(0);
    EXPECT_EQ(defaulted, zero);
    EXPECT_EQ(defaulted, CmDateTime::NULL_TIME);
    EXPECT_EQ(CmDateTime::NULL_TIME.GetTicks(), TICKS_1970);
    EXPECT_EQ(CmDateTime::NULL_TIME.GetMillisecondsSince1970(), 0);
    EXPECT_EQ(CmDateTime::FromTicks(TICKS_1970), CmDateTime::NULL_TIME);
}

TEST(TimeTest, InstantsCompareAsUnsignedValues)
{
    const CmDateTime earliest = CmDateTime::FromTicks(0);
    const CmDateTime highBit = CmDateTime::FromTicks(1ULL << 63);
    const CmDateTime latest = CmDateTime::FromTicks(std::numeric_limits<uint64_t>::max());
    EXPECT_TRUE(earliest < highBit);
    EXPECT_TRUE(highBit < latest);
    EXPECT_TRUE(earliest <= CmDateTime(MIN_MS));
    EXPECT_TRUE(earliest >= CmDateTime(MIN_MS));
    EXPECT_TRUE(latest > CmDateTime::NULL_TIME);
    EXPECT_TRUE(earliest != highBit);
    EXPECT_FALSE(earliest > highBit);
}

TEST(TimeTest, InstantArithmeticWrapsAndDifferencesAreSigned)
{
    const CmDateTime a(1000);
    const CmDateTime b(3500);
    EXPECT_EQ((b - a).GetTotalMilliseconds(), 2500);
    EXPECT_EQ((a - b).GetTotalMilliseconds(), -2500);
    EXPECT_EQ(a + (b - a), b);

    CmDateTime moved = a;
    moved += CmTimeSpan(0, 0, 0, 2, 500);
    EXPECT_EQ(moved, b);
    moved -= CmTimeSpan(0, 0, 0, 2, 500);
    EXPECT_EQ(moved, a);

    // Modulo 2^64 at both ends.
    const CmDateTime earliest = CmDateTime::FromTicks(0);
    const CmDateTime latest = CmDateTime::FromTicks(std::numeric_limits<uint64_t>::max());
    EXPECT_EQ((earliest - latest).GetTicks(), 1);
    EXPECT_EQ(latest + CmTimeSpan::FromTicks(1), earliest);
    EXPECT_EQ(earliest + CmTimeSpan::FromTicks(-1), latest);
}

TEST(TimeTest, SpanFromComponents)
{
    struct Case
    {
        int nDays, nHours, nMinutes, nSeconds;
        int64_t llMilliseconds;
        int64_t llTicks;
        int64_t llTotalMilliseconds;
        int64_t llTotalSeconds;
    };
    const Case cases[] = {
        {0, 0, 0, 0, 1000, 10000000LL, 1000, 1},
        {0, 0, 0, 1, 0, 10000000LL, 1000, 1},
        {1, 0, 0, 0, 0, 864000000000LL, 86400000, 86400},
        {0, 1, 2, 3, 4, 37230040000LL, 3723004, 3723},
        {0, 0, 0, 0, -1500, -15000000LL, -1500, -1},
        {0, 0, 0, -1, 999, -10000LL, -1, 0},
        {0, 0, 0, 0, 0, 0, 0, 0},
        // 24856 days are 2147558400 s, past the 32-bit seconds: they wrap to
        // -2147408896 s.
        {24856, 0, 0, 0, 0, -2147408896LL * 10000000LL, -2147408896000LL, -2147408896LL},
    };
    for (const Case& c : cases)
    {
        const CmTimeSpan span(c.nDays, c.nHours, c.nMinutes, c.nSeconds, c.llMilliseconds);
        EXPECT_EQ(span.GetTicks(), c.llTicks) << c.nDays << " " << c.nSeconds << " " << c.llMilliseconds;
        EXPECT_EQ(span.GetTotalMilliseconds(), c.llTotalMilliseconds) << c.llMilliseconds;
        EXPECT_EQ(span.GetTotalSeconds(), c.llTotalSeconds) << c.llMilliseconds;
    }
    EXPECT_EQ(CmTimeSpan(0, 0, 0, 0, 1000), CmTimeSpan(0, 0, 0, 1, 0));
    EXPECT_EQ(CmTimeSpan::ZERO.GetTicks(), 0);
    EXPECT_EQ(CmTimeSpan().GetTicks(), 0);
}

TEST(TimeTest, SpanComparisonIsSignedAndArithmeticIsInPlace)
{
    const CmTimeSpan minus(0, 0, 0, 0, -1);
    const CmTimeSpan plus(0, 0, 0, 0, 1);
    EXPECT_TRUE(plus > minus);
    EXPECT_TRUE(plus >= minus);
    EXPECT_TRUE(plus >= plus);
    EXPECT_FALSE(minus > plus);
    EXPECT_FALSE(minus >= plus);
    EXPECT_TRUE(CmTimeSpan::ZERO > minus);

    CmTimeSpan sum = plus;
    sum += plus;
    EXPECT_EQ(sum.GetTotalMilliseconds(), 2);
    sum -= CmTimeSpan(0, 0, 0, 0, 5);
    EXPECT_EQ(sum.GetTotalMilliseconds(), -3);
    EXPECT_EQ((plus - minus).GetTotalMilliseconds(), 2);
    EXPECT_EQ((-plus), minus);
}

TEST(TimeTest, NowHasMillisecondResolutionAndDoesNotGoBack)
{
    CmDateTime first;
    first.SetToNow();
    CmDateTime second;
    second.SetToNow();
    EXPECT_EQ(first.GetTicks() % 10000, 0u);
    EXPECT_EQ(second.GetTicks() % 10000, 0u);
    EXPECT_TRUE(second - first >= CmTimeSpan::ZERO);
    // Later than 2020-01-01.
    EXPECT_GT(first.GetMillisecondsSince1970(), 1577836800000LL);
}

TEST(TimeTest, LocalFieldsOfAnInstant)
{
    const CmDateTime sample(SAMPLE_MS);
    EXPECT_EQ(sample.GetMillisecond(), 123);
    EXPECT_EQ(CmDateTime(SAMPLE_MS + 876).GetMillisecond(), 999);
    const std::string sText = sample.ToString();
    EXPECT_FALSE(sText.empty());
    // Whole hours apart cannot print alike.
    EXPECT_NE(sText, CmDateTime(SAMPLE_MS + 3600000).ToString());
    // The milliseconds are not part of the text.
    EXPECT_EQ(sText, CmDateTime(SAMPLE_MS - 123).ToString());
}
