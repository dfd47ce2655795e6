/*
 * Checks the mu-law and A-law conversions over their whole input range: the 256 codes are
 * expanded, compared with reference PCM and compressed back, and all 65536 sample values are
 * compressed and expanded again. Each test walks the LAWS table, so both laws go through the same
 * checks, and SCOPED_TRACE names the law in a failure. ExpandAll supplies the levels, indexed by
 * code.
 */
#include "audio/kit/G711.h"
#include "tests/kit/KitTestData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace
{

using namespace UMC;

struct Law
{
    const char* pszName;
    const char* pszReference;
    Status (*expand)(const uint8_t*, int16_t*, size_t);
    Status (*compress)(const int16_t*, uint8_t*, size_t);
};

const Law LAWS[] = {
    {"mu-law", "g711/ulaw.pcm", G711ExpandMuLaw, G711CompressMuLaw},
    {"A-law", "g711/alaw.pcm", G711ExpandALaw, G711CompressALaw},
};

std::vector<int16_t> ExpandAll(const Law& law)
{
    std::vector<uint8_t> codes(256);
    for (int i = 0; i < 256; ++i)
        codes[i] = static_cast<uint8_t>(i);
    std::vector<int16_t> samples(256);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and only compiles in a
    // void function.
    EXPECT_EQ(UMC_OK, law.expand(codes.data(), samples.data(), codes.size()));
    return samples;
}

TEST(G711Test, ExpansionReproducesTheReferenceTables)
{
    for (const Law& law : LAWS)
    {
        SCOPED_TRACE(law.pszName);
        const std::vector<int16_t> reference = NmKitTest::ReadTestPcm(law.pszReference);
        // A wrong reference length ends the whole test, so the laws after it in the table are not
        // checked.
        ASSERT_EQ(256u, reference.size());
        EXPECT_EQ(-1, NmKitTest::FirstDifference(reference, ExpandAll(law)));
    }
}

TEST(G711Test, CompressionInvertsExpansion)
{
    for (const Law& law : LAWS)
    {
        SCOPED_TRACE(law.pszName);
        const std::vector<int16_t> levels = ExpandAll(law);
        std::vector<uint8_t> codes(256);
        ASSERT_EQ(UMC_OK, law.compress(levels.data(), codes.data(), levels.size()));
        for (int i = 0; i < 256; ++i)
        {
            // mu-law has two codes for zero; both compress to the positive one.
            const int nExpected = (law.compress == G711CompressMuLaw && i == 0x7F) ? 0xFF : i;
            EXPECT_EQ(nExpected, codes[i]) << "code " << i;
        }
    }
}

// Every sample goes to one of the two levels around it, and a larger sample
// never to a smaller level.
TEST(G711Test, CompressionKeepsOrderAndChoosesANeighbouringLevel)
{
    for (const Law& law : LAWS)
    {
        SCOPED_TRACE(law.pszName);
        std::vector<int16_t> levels = ExpandAll(law);
        // The codes do not run in the order of their levels, and lower_bound needs ascending ones.
        std::sort(levels.begin(), levels.end());
        std::vector<int16_t> all(65536);
        for (int i = 0; i < 65536; ++i)
            all[i] = static_cast<int16_t>(i - 32768);
        std::vector<uint8_t> codes(all.size());
        ASSERT_EQ(UMC_OK, law.compress(all.data(), codes.data(), all.size()));
        std::vector<int16_t> decoded(all.size());
        ASSERT_EQ(UMC_OK, law.expand(codes.data(), decoded.data(), codes.size()));
        for (size_t i = 0; i < all.size(); ++i)
        {
            const int16_t x = all[i];
            // The first level not below x. With neighbouring levels 0 and 8, x = 3 gives 8 above
            // and 0 below. When x is itself a level, or lies beyond either end, both names hold
            // the same level and only that one is accepted.
            const auto above = std::lower_bound(levels.begin(), levels.end(), x);
            const int16_t nAbove = above == levels.end() ? levels.back() : *above;
            const int16_t nBelow =
                (above != levels.end() && *above == x) || above == levels.begin() ? nAbove : *(above - 1);
            ASSERT_TRUE(decoded[i] == nBelow || decoded[i] == nAbove)
                << "sample " << x << " gave " << decoded[i] << ", not " << nBelow << " or " << nAbove;
            if (i > 0)
            {
                ASSERT_LE(decoded[i - 1], decoded[i]) << "sample " << x;
            }
        }
    }
}

TEST(G711Test, NullPointersAreRefusedUnlessNothingIsConverted)
{
    int16_t nSample = 0;
    uint8_t nCode = 0;
    for (const Law& law : LAWS)
    {
        SCOPED_TRACE(law.pszName);
        EXPECT_EQ(UMC_ERR_NULL_PTR, law.expand(nullptr, &nSample, 1));
        EXPECT_EQ(UMC_ERR_NULL_PTR, law.expand(&nCode, nullptr, 1));
        EXPECT_EQ(UMC_ERR_NULL_PTR, law.compress(nullptr, &nCode, 1));
        // A count of 0 touches neither buffer, so null is accepted for both.
        EXPECT_EQ(UMC_OK, law.compress(nullptr, nullptr, 0));
    }
}

}  // namespace
