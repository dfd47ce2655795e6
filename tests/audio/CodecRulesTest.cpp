/*
 * Checks the rules that turn codec parameters into stream descriptions, the packing of small code
 * words into bytes, and the choice of a processor level. One table of formats serves the three
 * codec families: Apply picks the maker function for a row, and the test compares the filled
 * description with values worked out from that same row. The packing tests pin one group by hand,
 * then run a round trip over several word sizes in both bit orders. The tests share no mutable
 * state.
 */
#include "audio/Codecs.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace
{

using namespace NmGenericAudio;

// A value here selects both the function called in Apply and the expectations in the first test,
// so a new family needs a branch in both switches. Apply sends anything but PCM and G711 to the
// ADPCM maker.
enum Family
{
    PCM,
    G711,
    ADPCM
};

struct Format
{
    Family family;
    unsigned nCodecId, nSubtype, nChannels, nRate, nBits;
    bool bAccepted;
    unsigned nCodeBits;  // ADPCM: the code-word size when accepted
};

// For ADPCM the subtype's high bit leaves the code size alone: id 7 gives 5 bits for both 2 and
// 0x8002. It does not combine with 0, since id 4 takes subtype 0 but refuses 0x8000.
const Format FORMATS[] = {
    // family  id  subtype  ch   rate   bits  accepted  b
    {PCM, 1, 0, 2, 44100, 16, true, 0},        {PCM, 1, 7, 1, 8000, 8, true, 0},
    {PCM, 1, 0, 1, 8000, 4, true, 0},          {PCM, 1, 0, 1, 8000, 3, false, 0},  // no whole byte a sample
    {PCM, 2, 1, 1, 8000, 16, false, 0},        {PCM, 1, 0, 0, 8000, 16, false, 0},
    {PCM, 1, 0, 1, 0, 16, false, 0},           {PCM, 1, 0, 256, 8000, 16, false, 0},
    {G711, 2, 1, 2, 16000, 16, true, 0},       {G711, 2, 2, 1, 8000, 16, true, 0},
    {G711, 3, 1, 1, 8000, 16, true, 0},        {G711, 3, 1, 2, 8000, 16, false, 0},  // codec id 3 is mono at 8 kHz
    {G711, 3, 2, 1, 16000, 16, false, 0},      {G711, 2, 3, 1, 8000, 16, false, 0},
    {G711, 3, 3, 1, 8000, 16, false, 0},       {G711, 2, 1, 1, 8000, 8, false, 0},
    {G711, 2, 1, 0, 8000, 16, false, 0},       {G711, 4, 1, 1, 8000, 16, false, 0},
    {ADPCM, 4, 0, 1, 8000, 16, true, 4},       {ADPCM, 4, 1, 1, 8000, 16, true, 4},
    {ADPCM, 4, 0x8001, 1, 8000, 16, true, 4},  {ADPCM, 4, 2, 1, 8000, 16, false, 0},
    {ADPCM, 4, 0x8000, 1, 8000, 16, false, 0}, {ADPCM, 7, 1, 1, 8000, 16, true, 3},
    {ADPCM, 7, 2, 1, 8000, 16, true, 5},       {ADPCM, 7, 0x8002, 1, 8000, 16, true, 5},
    {ADPCM, 7, 0, 1, 8000, 16, false, 0},      {ADPCM, 7, 3, 1, 8000, 16, false, 0},
    {ADPCM, 9, 1, 1, 8000, 16, true, 2},       {ADPCM, 9, 2, 1, 8000, 16, true, 3},
    {ADPCM, 9, 0x8003, 1, 8000, 16, true, 4},  {ADPCM, 9, 4, 1, 8000, 16, true, 5},
    {ADPCM, 9, 0, 1, 8000, 16, false, 0},      {ADPCM, 9, 5, 1, 8000, 16, false, 0},
    {ADPCM, 9, 1, 2, 8000, 16, false, 0},      {ADPCM, 9, 1, 0, 8000, 16, false, 0},
    {ADPCM, 9, 1, 1, 16000, 16, false, 0},     {ADPCM, 9, 1, 1, 8000, 8, false, 0},
    {ADPCM, 2, 1, 1, 8000, 16, false, 0},
};

// Only the ADPCM call receives nCodeBits; for the other families the caller's value stays as it
// was.
bool Apply(const Format& f, UMC::AudioStreamInfo& info, unsigned& nCodeBits)
{
    switch (f.family)
    {
        case PCM:
            return MakePCMStreamInfo(f.nCodecId, f.nSubtype, f.nChannels, f.nRate, f.nBits, info);
        case G711:
            return MakeG711StreamInfo(f.nCodecId, f.nSubtype, f.nChannels, f.nRate, f.nBits, info);
        default:
            return MakeADPCMStreamInfo(f.nCodecId, f.nSubtype, f.nChannels, f.nRate, f.nBits, info, &nCodeBits);
    }
}

TEST(CodecRulesTest, EachFamilyAcceptsItsFormatsOnly)
{
    for (const Format& f : FORMATS)
    {
        SCOPED_TRACE(::testing::Message() << "id " << f.nCodecId << " subtype " << f.nSubtype << ", " << f.nChannels
                                          << " ch, " << f.nRate << " Hz, " << f.nBits << " bits");
        UMC::AudioStreamInfo info;
        unsigned nCodeBits = 0;
        ASSERT_EQ(f.bAccepted, Apply(f, info, nCodeBits));
        if (!f.bAccepted)
            continue;
        EXPECT_EQ(static_cast<int>(f.nChannels), info.nChannels);
        EXPECT_EQ(static_cast<int>(f.nRate), info.nSampleFrequency);
        EXPECT_EQ(static_cast<int>(f.nCodecId) | CODEC_STREAM_TAG, info.nStreamType);
        switch (f.family)
        {
            case PCM:
                // PCM does not carry its subtype over: the row with subtype 7 must still yield the
                // bare tag.
                EXPECT_EQ(CODEC_STREAM_TAG, info.nStreamSubtype);
                EXPECT_EQ(static_cast<int>(f.nBits), info.nBitPerSample);
                // The channel count does not enter the expected bit rate: 44100 Hz at 16 bits
                // gives 705600 for the stereo row as well.
                EXPECT_EQ(f.nRate * f.nBits, info.nBitRate);
                break;
            case G711:
                EXPECT_EQ(static_cast<int>(f.nSubtype) | CODEC_STREAM_TAG, info.nStreamSubtype);
                // The row's 16 bits are the decoded size, while the description holds the coded
                // one, so 16000 Hz gives 128000 bit/s.
                EXPECT_EQ(8, info.nBitPerSample);
                EXPECT_EQ(8 * f.nRate, info.nBitRate);
                break;
            case ADPCM:
                EXPECT_EQ(static_cast<int>(f.nSubtype) | CODEC_STREAM_TAG, info.nStreamSubtype);
                EXPECT_EQ(f.nCodeBits, nCodeBits);
                EXPECT_EQ(static_cast<int>(f.nCodeBits), info.nBitPerSample);
                // The accepted ADPCM rows run at 8000 Hz, so 3-bit words give 24000 bit/s.
                EXPECT_EQ(8000 * f.nCodeBits, info.nBitRate);
                break;
        }
    }
}

TEST(CodeWordPackingTest, AGroupOfTwoBitWordsInBothOrders)
{
    // 0xE4 is 11 10 01 00 in binary: 0, 1, 2, 3 from the low end and 3, 2, 1, 0 from the high end.
    // 0x1B is its mirror image. One group is eight words, here two bytes.
    const uint8_t aPacked[2] = {0xE4, 0x1B};
    uint8_t aCodes[8];
    UnpackCodeWords(aPacked, 1, 2, false, aCodes);
    EXPECT_EQ((std::vector<uint8_t>{0, 1, 2, 3, 3, 2, 1, 0}), std::vector<uint8_t>(aCodes, aCodes + 8));
    UnpackCodeWords(aPacked, 1, 2, true, aCodes);
    EXPECT_EQ((std::vector<uint8_t>{3, 2, 1, 0, 0, 1, 2, 3}), std::vector<uint8_t>(aCodes, aCodes + 8));
}

TEST(CodeWordPackingTest, PackingInvertsUnpackingForEverySizeAndOrder)
{
    std::mt19937 random(3);
    for (unsigned nBits = 2; nBits <= 5; ++nBits)
        for (bool bMsbFirst : {false, true})
        {
            SCOPED_TRACE(::testing::Message() << nBits << " bits, msb first " << bMsbFirst);
            // Eight words of nBits bits fill exactly nBits bytes, so five groups give 40 codes and
            // leave no spare bits that a round trip could lose.
            std::vector<uint8_t> packed(nBits * 5);
            for (uint8_t& nByte : packed)
                nByte = static_cast<uint8_t>(random());
            std::vector<uint8_t> codes(40);
            UnpackCodeWords(packed.data(), 5, nBits, bMsbFirst, codes.data());
            // The range needs its own check: the round trip could still succeed if packing masked
            // stray high bits off again.
            for (uint8_t nCode : codes)
                ASSERT_LT(nCode, 1u << nBits);
            std::vector<uint8_t> repacked(packed.size());
            PackCodeWords(codes.data(), 5, nBits, bMsbFirst, repacked.data());
            EXPECT_EQ(packed, repacked);
        }
}

TEST(ProcessorLevelTest, OnlyTheListedProcessorsHaveALevel)
{
    struct Case
    {
        const char* pszVendor;
        int nFamily, nModel, nLevel;
    };
    // Level 0 means that the processor has none. The models with a level do not form one range: in
    // family 6, model 4 gives 4, model 5 gives 0 and model 6 gives 5.
    const Case CASES[] = {
        {"AuthenticAMD", 6, 1, 4},  {"AuthenticAMD", 6, 4, 4},  {"AuthenticAMD", 6, 5, 0},  {"AuthenticAMD", 6, 6, 5},
        {"AuthenticAMD", 6, 10, 5}, {"AuthenticAMD", 6, 9, 0},  {"AuthenticAMD", 15, 4, 6}, {"AuthenticAMD", 15, 5, 6},
        {"AuthenticAMD", 15, 6, 0}, {"AuthenticAMD", 23, 1, 0}, {"GenuineIntel", 6, 1, 0},  {"", 6, 1, 0},
    };
    for (const Case& c : CASES)
        EXPECT_EQ(c.nLevel, SelectProcessorLevel(c.pszVendor, c.nFamily, c.nModel))
            << c.pszVendor << " family " << c.nFamily << " model " << c.nModel;
}

}  // namespace
