/*
 * Checks the G.726 coder against stored code and sample files at its four bit rates. Decode and
 * Encode each set up one state and push a whole stream through it in calls of a chosen size, so a
 * result that depends on where the calls are split shows up as a difference. The remaining tests
 * work on the state directly: Init must succeed before anything else, Reset starts the stream
 * again, and bad rates, unset states and null pointers each have their own error.
 */
#include "audio/kit/G726.h"
#include "tests/kit/KitTestData.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace
{

using namespace UMC;

struct Reference
{
    const char* pszName;  // tests/data/g726/<name>.codes and .pcm
    int nBitRate;
};

// The order matters to BitsAboveTheCodeWordAreIgnored, which takes entry 2 for its 4-bit codes.
// The encoding test picks its entries by the prefix "speech", so rand4 serves for decoding only.
const Reference REFERENCES[] = {
    {"speech2", 16000}, {"speech3", 24000}, {"speech4", 32000}, {"speech5", 40000}, {"rand4", 32000},
};

std::string Path(const Reference& reference, const char* pszExtension)
{
    return std::string("g726/") + reference.pszName + pszExtension;
}

// Decodes the codes in calls of nChunk code words from one state.
std::vector<int16_t> Decode(int nBitRate, const std::vector<uint8_t>& codes, size_t nChunk)
{
    G726State state;
    EXPECT_EQ(UMC_OK, G726Init(&state, nBitRate));
    // One code word fills one byte and gives one sample, so the same index serves both buffers.
    std::vector<int16_t> samples(codes.size());
    for (size_t i = 0; i < codes.size(); i += nChunk)
    {
        // The last call takes what is left: 1000 codes in calls of 13 make 76 full calls and one
        // of 12.
        const size_t n = std::min(nChunk, codes.size() - i);
        EXPECT_EQ(UMC_OK, G726Decode(&state, codes.data() + i, samples.data() + i, n));
    }
    return samples;
}

// The counterpart of Decode: the state lives across all calls, and each sample yields one byte
// with one code word.
std::vector<uint8_t> Encode(int nBitRate, const std::vector<int16_t>& samples, size_t nChunk)
{
    G726State state;
    EXPECT_EQ(UMC_OK, G726Init(&state, nBitRate));
    std::vector<uint8_t> codes(samples.size());
    for (size_t i = 0; i < samples.size(); i += nChunk)
    {
        const size_t n = std::min(nChunk, samples.size() - i);
        EXPECT_EQ(UMC_OK, G726Encode(&state, samples.data() + i, codes.data() + i, n));
    }
    return codes;
}

// Call sizes that split the coder's runs at every point of its unrolled loop.
const size_t CHUNKS[] = {1000000, 1, 5, 7, 8, 13, 800};

TEST(G726Test, DecodingReproducesTheReferencesBitForBit)
{
    for (const Reference& reference : REFERENCES)
    {
        const std::vector<uint8_t> codes = NmKitTest::ReadTestFile(Path(reference, ".codes"));
        const std::vector<int16_t> expected = NmKitTest::ReadTestPcm(Path(reference, ".pcm"));
        // Two empty vectors would compare equal, so an empty reference has to stop the test here.
        ASSERT_FALSE(codes.empty());
        ASSERT_EQ(codes.size(), expected.size());
        for (size_t nChunk : CHUNKS)
        {
            SCOPED_TRACE(std::string(reference.pszName) + " in calls of " + std::to_string(nChunk));
            EXPECT_EQ(-1, NmKitTest::FirstDifference(expected, Decode(reference.nBitRate, codes, nChunk)));
        }
    }
}

TEST(G726Test, EncodingTheSpeechReproducesTheReferenceCodes)
{
    const std::vector<int16_t> speech = NmKitTest::ReadTestPcm("speech8k.pcm");
    for (const Reference& reference : REFERENCES)
    {
        if (std::string(reference.pszName).find("speech") != 0)
            continue;
        const std::vector<uint8_t> expected = NmKitTest::ReadTestFile(Path(reference, ".codes"));
        ASSERT_EQ(speech.size(), expected.size());
        for (size_t nChunk : {size_t(1000000), size_t(7), size_t(13)})
        {
            SCOPED_TRACE(std::string(reference.pszName) + " in calls of " + std::to_string(nChunk));
            EXPECT_EQ(-1, NmKitTest::FirstDifference(expected, Encode(reference.nBitRate, speech, nChunk)));
        }
    }
}

TEST(G726Test, BitsAboveTheCodeWordAreIgnored)
{
    const Reference& reference = REFERENCES[2];
    std::vector<uint8_t> codes = NmKitTest::ReadTestFile(Path(reference, ".codes"));
    // Decoded before the codes are changed below, to give the result that the altered codes must
    // still produce.
    const std::vector<int16_t> expected = Decode(reference.nBitRate, codes, codes.size());
    std::mt19937 random(7);
    // At 32000 bit/s and 8000 samples a second a code word has 4 bits, so the mask 0xF0 touches
    // only the bits above it: 0x05 may become 0x95, but its low half stays 5. The fixed seed gives
    // the same bits in every run.
    for (uint8_t& nCode : codes)
        nCode = static_cast<uint8_t>(nCode | (random() & 0xF0));
    EXPECT_EQ(-1, NmKitTest::FirstDifference(expected, Decode(reference.nBitRate, codes, codes.size())));
}

TEST(G726Test, ResetRestartsTheStreamAtTheSameRate)
{
    for (const Reference& reference : REFERENCES)
    {
        SCOPED_TRACE(reference.pszName);
        std::vector<uint8_t> codes = NmKitTest::ReadTestFile(Path(reference, ".codes"));
        codes.resize(1000);
        const std::vector<int16_t> fresh = Decode(reference.nBitRate, codes, codes.size());

        G726State state;
        // The second Init must fully replace the first, including its rate.
        ASSERT_EQ(UMC_OK, G726Init(&state, 40000));
        ASSERT_EQ(UMC_OK, G726Init(&state, reference.nBitRate));
        std::vector<int16_t> samples(codes.size());
        // Moves the state away from its start, so that the full decode below matches only if Reset
        // really goes back. That decode also overwrites these 333 samples.
        ASSERT_EQ(UMC_OK, G726Decode(&state, codes.data(), samples.data(), 333));
        ASSERT_EQ(UMC_OK, G726Reset(&state));
        ASSERT_EQ(UMC_OK, G726Decode(&state, codes.data(), samples.data(), codes.size()));
        EXPECT_EQ(-1, NmKitTest::FirstDifference(fresh, samples));
    }
}

TEST(G726Test, OnlyTheFourRatesAreAccepted)
{
    G726State state;
    // Includes a near miss (16001), a value between two valid rates (20000) and a valid rate with
    // its sign changed.
    for (int nRate : {0, 8000, 16001, 20000, 48000, 64000, -32000})
        EXPECT_EQ(UMC_ERR_FAILED, G726Init(&state, nRate)) << nRate;
    EXPECT_EQ(UMC_ERR_NULL_PTR, G726Init(nullptr, 32000));
}

TEST(G726Test, AStateThatWasNeverInitialisedIsRefused)
{
    // The braces zero the state, which is what the calls below must recognise as not initialised.
    // The pointers passed with it are valid, so the state alone causes the error.
    G726State state = {};
    uint8_t nCode = 0;
    int16_t nSample = 0;
    EXPECT_EQ(UMC_ERR_NOT_INITIALIZED, G726Decode(&state, &nCode, &nSample, 1));
    EXPECT_EQ(UMC_ERR_NOT_INITIALIZED, G726Encode(&state, &nSample, &nCode, 1));
    EXPECT_EQ(UMC_ERR_NOT_INITIALIZED, G726Reset(&state));
    ASSERT_EQ(UMC_OK, G726Init(&state, 24000));
    EXPECT_EQ(UMC_ERR_NULL_PTR, G726Decode(&state, nullptr, &nSample, 1));
    EXPECT_EQ(UMC_ERR_NULL_PTR, G726Encode(&state, &nSample, nullptr, 1));
    // With a count of zero the null pointers are accepted.
    EXPECT_EQ(UMC_OK, G726Decode(&state, nullptr, nullptr, 0));
}

}  // namespace
