/*
 * Checks the audio encoders against stored data and against the decoders. G.726 output must equal
 * reference codes byte for byte, however the input is cut into calls, and a flush must equal
 * padding the input by hand. G.711 codes go through the wrapped decoder and must land near the
 * input, while PCM must come back unchanged. CreateAudioEncoder supplies the encoders and gives
 * null plus an error text for a format it refuses. G.726 encoders hold adaptive state and pending
 * samples between calls, so a test that reuses one calls Reset first.
 */
#include "audio/Codecs.h"
#include "audio/Encoders.h"
#include "audio/UMCWrappedG711Decoder.h"
#include "tests/kit/KitTestData.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using namespace NmGenericAudio;

struct Packed
{
    const char* pszFile;
    unsigned nCodecId;
    unsigned nSubtype;
};

// Subtypes with the 0x8000 bit go with the .msb files. One code size can be reached through
// different codec ids: three bits is id 7 subtype 1 as well as id 9 subtype 0x8002.
const Packed PACKED[] = {
    {"g726/speech2.lsb", 9, 1},      {"g726/speech2.msb", 9, 0x8001}, {"g726/speech3.lsb", 7, 1},
    {"g726/speech3.msb", 9, 0x8002}, {"g726/speech4.lsb", 4, 0},      {"g726/speech4.msb", 4, 0x8001},
    {"g726/speech5.lsb", 9, 4},      {"g726/speech5.msb", 7, 0x8002},
};

// Encodes in calls of nChunk samples.
std::vector<uint8_t> EncodeInChunks(ImAudioEncoder& encoder, const std::vector<int16_t>& samples, size_t nChunk)
{
    // nChunk must be above zero, or i would not advance. The last call takes what is left: 12
    // samples in chunks of 5 go as 5, 5 and 2.
    std::vector<uint8_t> out;
    for (size_t i = 0; i < samples.size(); i += nChunk)
        encoder.Encode(samples.data() + i, std::min(nChunk, samples.size() - i), out);
    return out;
}

TEST(CodecEncoderTest, G726ReproducesTheReferenceCodesInBothPackings)
{
    const std::vector<int16_t> speech = NmKitTest::ReadTestPcm("speech8k.pcm");
    for (const Packed& packed : PACKED)
    {
        const std::vector<uint8_t> expected = NmKitTest::ReadTestFile(packed.pszFile);
        std::string sError;
        std::unique_ptr<ImAudioEncoder> encoder = CreateAudioEncoder(packed.nCodecId, packed.nSubtype, 1, 8000, sError);
        ASSERT_NE(nullptr, encoder) << sError;
        // A group is 8 samples, so calls of 5 cut through groups while calls of 320 hold 40 whole
        // ones.
        for (size_t nChunk : {speech.size(), size_t(5), size_t(320)})
        {
            SCOPED_TRACE(std::string(packed.pszFile) + " in calls of " + std::to_string(nChunk));
            // Without this the two pending samples and the adapted state of the previous run would
            // shift the next one.
            encoder->Reset();
            // The references hold whole groups; the last two samples stay pending.
            EXPECT_EQ(-1, NmKitTest::FirstDifference(expected, EncodeInChunks(*encoder, speech, nChunk)));
        }
    }
}

TEST(CodecEncoderTest, FlushCompletesTheLastGroupWithSilence)
{
    std::string sError;
    std::unique_ptr<ImAudioEncoder> encoder = CreateAudioEncoder(9, 3, 1, 8000, sError);
    ASSERT_NE(nullptr, encoder);
    const std::vector<int16_t> samples = {1000, -2000, 3000};
    std::vector<uint8_t> flushed;
    // Three samples are fewer than a group of 8, so no byte can come out before Flush.
    encoder->Encode(samples.data(), samples.size(), flushed);
    EXPECT_TRUE(flushed.empty());
    encoder->Flush(flushed);

    encoder->Reset();
    std::vector<int16_t> padded = samples;
    // Eight codes of 4 bits fill the 4 bytes expected below.
    padded.resize(8, 0);
    std::vector<uint8_t> whole;
    encoder->Encode(padded.data(), padded.size(), whole);
    EXPECT_EQ(4u, whole.size());
    EXPECT_EQ(whole, flushed);
}

TEST(CodecEncoderTest, G711AndPcmEncodingsDecodeBack)
{
    std::vector<int16_t> samples;
    // Gives 676 values from -32768 to 32707. The counter is an int because an int16_t cannot reach
    // the limit of 32768.
    for (int i = -32768; i < 32768; i += 97)
        samples.push_back(static_cast<int16_t>(i));
    for (unsigned nSubtype : {1u, 2u})
    {
        SCOPED_TRACE(nSubtype);
        std::string sError;
        std::unique_ptr<ImAudioEncoder> encoder = CreateAudioEncoder(2, nSubtype, 1, 8000, sError);
        ASSERT_NE(nullptr, encoder);
        std::vector<uint8_t> coded;
        encoder->Encode(samples.data(), samples.size(), coded);
        ASSERT_EQ(samples.size(), coded.size());

        CmUMCWrappedG711Decoder decoder;
        UMC::AudioCodecParams params;
        ASSERT_TRUE(MakeG711StreamInfo(2, nSubtype, 1, 8000, 16, params.infoIn));
        ASSERT_EQ(UMC::UMC_OK, decoder.Init(&params));
        UMC::MediaData in;
        in.SetBufferPointer(coded.data(), coded.size());
        UMC::MediaData out(2 * coded.size());
        ASSERT_EQ(UMC::UMC_OK, decoder.GetFrame(&in, &out));
        const std::vector<int16_t> decoded =
            NmKitTest::ToSamples(std::vector<uint8_t>(out.GetDataPointer(), out.GetDataPointer() + out.GetDataSize()));
        ASSERT_EQ(samples.size(), decoded.size());
        for (size_t i = 0; i < samples.size(); ++i)
        {
            // Within half the largest step of the law (mu-law 1024, A-law 1024).
            ASSERT_LE(std::abs(decoded[i] - samples[i]), 1024) << samples[i];
        }
    }

    std::string sError;
    std::unique_ptr<ImAudioEncoder> pcm = CreateAudioEncoder(1, 0, 2, 44100, sError);
    ASSERT_NE(nullptr, pcm);
    std::vector<uint8_t> bytes;
    // The 676 samples form 338 whole stereo frames, and 16-bit PCM loses nothing, so equality is
    // exact here.
    pcm->Encode(samples.data(), samples.size(), bytes);
    EXPECT_EQ(samples, NmKitTest::ToSamples(bytes));
}

TEST(CodecEncoderTest, FormatsNoCodecDecodesAreRefused)
{
    struct Case
    {
        unsigned nCodecId, nSubtype, nChannels, nRate;
    };
    // In order: an unknown id, a subtype without a code size, G.726 in stereo, the wrong rate,
    // stereo for the mono-only id 3, an unknown G.711 law, no channels, and id 0.
    const Case CASES[] = {{5, 0, 1, 8000}, {9, 0, 1, 8000}, {9, 1, 2, 8000}, {4, 1, 1, 16000},
                          {3, 1, 2, 8000}, {2, 3, 1, 8000}, {1, 0, 0, 8000}, {0, 0, 1, 8000}};
    for (const Case& c : CASES)
    {
        std::string sError;
        EXPECT_EQ(nullptr, CreateAudioEncoder(c.nCodecId, c.nSubtype, c.nChannels, c.nRate, sError))
            << c.nCodecId << "/" << c.nSubtype;
        EXPECT_FALSE(sError.empty());
    }
}

}  // namespace
