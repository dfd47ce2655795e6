/*
 * Checks, with tables of exact inputs and outputs, how values from a COM host become the types
 * used inside: doubles to 64-bit milliseconds, wide integers to int, shorts to ports and flags,
 * and BSTRs to narrow strings. The cases sit at sign changes and range ends, where a plain cast
 * would differ or be undefined.
 */
#include "control/Conversions.h"

#include <gtest/gtest.h>

#include <limits>

using namespace NmQuorvelConversions;

TEST(ConversionsTest, MillisecondsAreTruncatedTowardZero)
{
    struct SmCase
    {
        double dIn;
        int64_t llOut;
    };
    // -1.5 must give -1, where rounding down would give -2. NaN becomes 0 and values beyond the
    // 64-bit range stop at its ends, since a bare cast of either is undefined in C++.
    const SmCase cases[] = {
        {1234.9, 1234},
        {0.7, 0},
        {-1.5, -1},
        {1500000000000.0, 1500000000000LL},
        {std::numeric_limits<double>::quiet_NaN(), 0},
        {1e300, std::numeric_limits<int64_t>::max()},
        {-1e300, std::numeric_limits<int64_t>::min()},
    };
    for (const SmCase& c : cases)
        EXPECT_EQ(c.llOut, MillisecondsFromDouble(c.dIn)) << c.dIn;
}

TEST(ConversionsTest, IntegerArgumentsKeepTheirSignAndLowBits)
{
    EXPECT_EQ(5, RenderParamFromInt64((1LL << 32) + 5));
    EXPECT_EQ(-1, RenderParamFromInt64(-1));
    // The upper half is dropped: 0x7FFFFFFF12345678 leaves 0x12345678.
    EXPECT_EQ(0x12345678, RenderParamFromInt64(0x7FFFFFFF12345678LL));
    EXPECT_EQ(-1, IntFromShort(-1));
    EXPECT_EQ(-32768, IntFromShort(-32768));
}

TEST(ConversionsTest, PortIsTheUnsigned16BitValueTheHostPasses)
{
    struct SmCase
    {
        short nIn;
        int nPort;
    };
    // A negative short stands for itself plus 65536: -25536 + 65536 = 40000.
    const SmCase cases[] = {
        {0, 0}, {1, 1}, {32767, 32767}, {-32768, 32768}, {-25536, 40000}, {-1, 65535},
    };
    for (const SmCase& c : cases)
        EXPECT_EQ(c.nPort, PortFromShort(c.nIn)) << c.nIn;
}

TEST(ConversionsTest, NonZeroMeansTrueOrForward)
{
    const short values[] = {1, -1, 7, 0};
    const bool expected[] = {true, true, true, false};
    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ(expected[i], BoolFromVariantBool(values[i])) << values[i];
        EXPECT_EQ(expected[i], ForwardFromDirection(values[i])) << values[i];
    }
    EXPECT_EQ(VARIANT_TRUE, VariantBoolFromBool(true));
    EXPECT_EQ(VARIANT_FALSE, VariantBoolFromBool(false));
}

TEST(ConversionsTest, BstrBecomesAnAnsiString)
{
    // COM treats a null BSTR as an empty string, so it must read like an allocated empty one.
    EXPECT_EQ("", NarrowFromBstr(nullptr));
    BSTR bstrEmpty = SysAllocString(L"");
    EXPECT_EQ("", NarrowFromBstr(bstrEmpty));
    SysFreeString(bstrEmpty);
    BSTR bstrHost = SysAllocString(L"server.example:80 / user");
    EXPECT_EQ("server.example:80 / user", NarrowFromBstr(bstrHost));
    SysFreeString(bstrHost);
    // An embedded null ends the text that the component sees.
    BSTR bstrNull = SysAllocStringLen(L"ab\0cd", 5);
    EXPECT_EQ("ab", NarrowFromBstr(bstrNull));
    SysFreeString(bstrNull);
    // The expected byte E9 depends on the ANSI code page, so systems with another one skip this
    // check.
    if (GetACP() == 1252)
    {
        BSTR bstrAccent = SysAllocString(L"caf\u00e9");
        EXPECT_EQ("caf\xe9", NarrowFromBstr(bstrAccent));
        SysFreeString(bstrAccent);
    }
}
