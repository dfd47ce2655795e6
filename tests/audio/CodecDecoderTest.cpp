/*
 * Checks the G.711, ADPCM and PCM decoders against stored reference samples, worked byte counts
 * and random input. ParamsFor builds the format that Init takes, and DecodeInPieces runs a whole
 * stream through GetFrame, carrying unconsumed bytes from one packet to the next. The usual order
 * is Init, wrapping input and output in MediaData, GetFrame, and then a comparison of the bytes
 * produced and the bytes left over. The later tests run the same checks on all three codecs
 * through their common base class.
 */
#include "audio/Codecs.h"
#include "audio/UMCWrappedG711Decoder.h"
#include "audio/UMCWrappedG72xDecoder.h"
#include "audio/UMCWrappedPCMAudioDecoder.h"
#include "tests/kit/KitTestData.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{

using namespace NmGenericAudio;
using UMC::AudioCodecParams;
using UMC::MediaData;
using UMC::Status;

// The parameters the decoder passes for a packet's format.
AudioCodecParams ParamsFor(unsigned nCodecId, unsigned nSubtype, unsigned nChannels = 1, unsigned nRate = 8000,
                           unsigned nBits = 16)
{
    AudioCodecParams params;
    bool bAccepted = false;
    // Codec id 1 goes to the PCM helper, 2 and 3 to G.711, and every other id to ADPCM.
    if (nCodecId == 1)
        bAccepted = MakePCMStreamInfo(nCodecId, nSubtype, nChannels, nRate, nBits, params.infoIn);
    else if (nCodecId == 2 || nCodecId == 3)
        bAccepted = MakeG711StreamInfo(nCodecId, nSubtype, nChannels, nRate, nBits, params.infoIn);
    else
        bAccepted = MakeADPCMStreamInfo(nCodecId, nSubtype, nChannels, nRate, nBits, params.infoIn);
    // EXPECT rather than ASSERT, because a function that returns a value cannot use ASSERT; a
    // refused format is reported and the test goes on.
    EXPECT_TRUE(bAccepted) << "codec " << nCodecId << " subtype " << nSubtype;
    return params;
}

// Feeds the input in pieces of nPiece bytes, keeping what the codec leaves
// unconsumed in front of the next piece as the decoder does, and collects
// the output; stops at the first failure.
struct Decoded
{
    std::vector<uint8_t> bytes;
    // Bytes not consumed when the input ended; stays 0 when a failure stopped the run early.
    size_t nLeft = 0;
    Status nStatus = UMC::UMC_OK;
};

Decoded DecodeInPieces(UMC::AudioCodec& codec, const std::vector<uint8_t>& input, size_t nPiece, size_t nOutputSize)
{
    Decoded result;
    std::vector<uint8_t> pending;
    MediaData out(nOutputSize);
    for (size_t nPos = 0; nPos < input.size(); nPos += nPiece)
    {
        // The end is clamped so that the last piece may be short: 10 bytes in pieces of 4 give 4,
        // 4 and 2.
        pending.insert(pending.end(), input.begin() + nPos, input.begin() + std::min(input.size(), nPos + nPiece));
        MediaData in;
        // Set after the insert, because growing the vector can move its storage.
        in.SetBufferPointer(pending.data(), pending.size());
        // One packet can need several calls when the output is small. Each GetFrame reduces the
        // data size of the input by what it consumed, which is what ends the loop.
        while (in.GetDataSize() > 0)
        {
            const Status nStatus = codec.GetFrame(&in, &out);
            // Not a failure here: the rest is too short to decode and waits for the next piece to
            // complete it.
            if (nStatus == UMC::UMC_ERR_NOT_ENOUGH_DATA)
                break;
            if (nStatus != UMC::UMC_OK)
            {
                result.nStatus = nStatus;
                return result;
            }
            result.bytes.insert(result.bytes.end(), out.GetDataPointer(), out.GetDataPointer() + out.GetDataSize());
        }
        pending.assign(in.GetDataPointer(), in.GetDataPointer() + in.GetDataSize());
    }
    result.nLeft = pending.size();
    return result;
}

// One stored sample set under g726/, with a codec id and subtype that decode it.
struct AdpcmReference
{
    const char* pszName;
    unsigned nCodecId;
    unsigned nSubtype;  // LSB first; bit 15 added for the MSB-first file
};

// Some files are listed under two formats. For example, speech4 is decoded both as codec id 4
// subtype 1 and as codec id 9 subtype 3, and both have to give the same samples.
const AdpcmReference ADPCM_REFERENCES[] = {
    {"speech2", 9, 1}, {"speech3", 7, 1}, {"speech3", 9, 2}, {"speech4", 4, 1}, {"speech4", 9, 3},
    {"speech5", 7, 2}, {"speech5", 9, 4}, {"rand4", 4, 0},   {"rand4", 4, 1},
};

TEST(CodecDecoderTest, AdpcmReproducesTheReferencesInBothPackings)
{
    CmUMCWrappedG72xDecoder codec;
    for (const AdpcmReference& reference : ADPCM_REFERENCES)
        for (bool bMsbFirst : {false, true})
        {
            if (bMsbFirst && reference.nSubtype == 0)
                continue;  // subtype 0 of codec id 4 has no MSB-first form
            const std::string sName = std::string("g726/") + reference.pszName;
            const std::vector<uint8_t> packed = NmKitTest::ReadTestFile(sName + (bMsbFirst ? ".msb" : ".lsb"));
            std::vector<uint8_t> expected = NmKitTest::ReadTestFile(sName + ".pcm");
            AudioCodecParams params = ParamsFor(reference.nCodecId, reference.nSubtype | (bMsbFirst ? 0x8000 : 0));
            ASSERT_EQ(UMC::UMC_OK, codec.Init(&params));
            const unsigned nBits = static_cast<unsigned>(params.infoIn.nBitPerSample);
            // Eight samples take nBits bytes of codes and 16 bytes of PCM. At 3 bits, 100 packed
            // bytes hold 33 groups, so 33 * 8 * 2 = 528 bytes are expected.
            expected.resize(packed.size() / nBits * 8 * 2);  // whole groups only
            // Whole file; packets of 7 bytes; packets of 40 ms into 100 bytes of output.
            const size_t PIECES[][2] = {{packed.size(), 1 << 20}, {7, 1 << 20}, {40 * nBits, 100}};
            // At 8000 samples a second, 40 ms are 320 samples, or 40 * nBits bytes. They decode to
            // 640 bytes, and as 100 bytes of output hold six groups of 16, such a packet takes
            // seven calls. No group size from 2 to 5 divides 7, so the small packets exercise the
            // carry-over.
            for (const size_t* piece : PIECES)
            {
                SCOPED_TRACE(sName + (bMsbFirst ? " msb" : " lsb") + " in pieces of " + std::to_string(piece[0]) +
                             " into " + std::to_string(piece[1]));
                // ADPCM decoding depends on the samples before, so each run has to start from a
                // cleared state to match the reference from its first sample.
                ASSERT_EQ(UMC::UMC_OK, codec.Reset());
                const Decoded decoded = DecodeInPieces(codec, packed, piece[0], piece[1]);
                ASSERT_EQ(UMC::UMC_OK, decoded.nStatus);
                EXPECT_EQ(0u, decoded.nLeft);
                EXPECT_EQ(-1, NmKitTest::FirstDifference(expected, decoded.bytes));
            }
        }
}

// Input groups and what one GetFrame makes of them; the long inputs pass
// through every run length (800, 80 and 8 code words).
TEST(CodecDecoderTest, AdpcmDecodesWholeGroupsThatFitTheOutput)
{
    // For codec id 9 a group is nSubtype + 1 bytes of input and 16 bytes of output, which ties
    // nConsumed to nProduced. The same sum names the reference file: subtype 3 reads speech4.
    struct Case
    {
        unsigned nSubtype;  // codec id 9
        size_t nInputBytes;
        size_t nOutputSize;
        size_t nConsumed;
        size_t nProduced;
    };
    // The scarcer side sets the number of groups. For subtype 4, 23 bytes hold four groups of 5,
    // so 20 are consumed and 3 stay. For subtype 3, 100 bytes hold 25 groups, but 40 bytes of
    // output take only 40 / 16 = 2.
    const Case CASES[] = {
        {3, 7, 1000, 4, 16},                             // one group of 4 bytes, 3 bytes left
        {1, 250, 4000, 250, 2000},                       // 1000 code words: 800 + 80 + 80 + 5 x 8
        {1, 200, 4000, 200, 1600},                       // exactly 800
        {1, 222, 4000, 222, 1776},                       // 800 + 80 + 8
        {4, 23, 1000, 20, 64},     {3, 100, 40, 8, 32},  // the output holds two groups
        {2, 300, 16, 3, 16},                             // the output holds one group
    };
    for (const Case& c : CASES)
    {
        SCOPED_TRACE(::testing::Message()
                     << "subtype " << c.nSubtype << ", " << c.nInputBytes << " bytes into " << c.nOutputSize);
        // The reference of the rate, from its start.
        const std::string sName = "g726/speech" + std::to_string(c.nSubtype + 1);
        std::vector<uint8_t> input = NmKitTest::ReadTestFile(sName + ".lsb");
        std::vector<uint8_t> expected = NmKitTest::ReadTestFile(sName + ".pcm");
        // Decoding runs forward only, so the start of the packed file has to give the start of its
        // PCM, and both can be cut.
        input.resize(c.nInputBytes);
        expected.resize(c.nProduced);

        // A new codec for each case, because state left from the case before would change the
        // samples.
        CmUMCWrappedG72xDecoder codec;
        AudioCodecParams params = ParamsFor(9, c.nSubtype);
        ASSERT_EQ(UMC::UMC_OK, codec.Init(&params));
        MediaData in;
        in.SetBufferPointer(input.data(), input.size());
        MediaData out(c.nOutputSize);
        ASSERT_EQ(UMC::UMC_OK, codec.GetFrame(&in, &out));
        EXPECT_EQ(c.nInputBytes - c.nConsumed, in.GetDataSize());
        EXPECT_EQ(expected, std::vector<uint8_t>(out.GetDataPointer(), out.GetDataPointer() + out.GetDataSize()));
    }
}

TEST(CodecDecoderTest, AdpcmRefusesTooLittleInputOrOutput)
{
    CmUMCWrappedG72xDecoder codec;
    AudioCodecParams params = ParamsFor(9, 1);
    ASSERT_EQ(UMC::UMC_OK, codec.Init(&params));
    uint8_t aInput[64] = {};
    MediaData in;
    // One group decodes to 16 bytes, so this buffer is a single byte short of the smallest that
    // works.
    MediaData out15(15);
    in.SetBufferPointer(aInput, sizeof(aInput));
    EXPECT_EQ(UMC::UMC_ERR_NOT_ENOUGH_DATA, codec.GetFrame(&in, &out15));
    MediaData out16(16);
    // Subtype 1 needs 2 bytes for a group. The lone byte must stay in the input, so that a
    // following packet can complete it.
    in.SetBufferPointer(aInput, 1);
    EXPECT_EQ(UMC::UMC_ERR_NOT_ENOUGH_DATA, codec.GetFrame(&in, &out16));
    EXPECT_EQ(1u, in.GetDataSize());
}

TEST(CodecDecoderTest, OneCodecObjectServesEveryRateInTurn)
{
    // The object is shared on purpose: a new Init, with no Close or Reset before it, has to switch
    // the rate and drop the state of the previous format.
    CmUMCWrappedG72xDecoder codec;
    for (const AdpcmReference& reference : ADPCM_REFERENCES)
    {
        SCOPED_TRACE(reference.pszName);
        const std::string sName = std::string("g726/") + reference.pszName;
        std::vector<uint8_t> packed = NmKitTest::ReadTestFile(sName + ".lsb");
        packed.resize(packed.size() / 10 / 40 * 40);  // a tenth, in whole groups of every size
        AudioCodecParams params = ParamsFor(reference.nCodecId, reference.nSubtype);
        ASSERT_EQ(UMC::UMC_OK, codec.Init(&params));
        std::vector<uint8_t> expected = NmKitTest::ReadTestFile(sName + ".pcm");
        // Dividing first leaves out an incomplete group at the end: with 3-bit codes, 40 bytes
        // give 13 groups and 13 * 16 = 208 bytes.
        expected.resize(packed.size() / static_cast<size_t>(params.infoIn.nBitPerSample) * 16);
        EXPECT_EQ(-1, NmKitTest::FirstDifference(expected, DecodeInPieces(codec, packed, 1000, 1 << 16).bytes));
    }
}

TEST(CodecDecoderTest, G711ExpandsInterleavedChannelsByItsLaw)
{
    for (unsigned nSubtype : {1u, 2u})
    {
        SCOPED_TRACE(nSubtype == 1 ? "mu-law" : "A-law");
        // The table holds the expansions of codes 0 to 255 in order, 2 bytes each, so decoding all
        // the codes in sequence has to reproduce it whole.
        const std::vector<uint8_t> table = NmKitTest::ReadTestFile(nSubtype == 1 ? "g711/ulaw.pcm" : "g711/alaw.pcm");
        std::vector<uint8_t> codes(256);
        for (int i = 0; i < 256; ++i)
            codes[i] = static_cast<uint8_t>(i);
        CmUMCWrappedG711Decoder codec;
        // Two channels make a sample frame of 2 codes. Interleaved output keeps the order of the
        // input, so the one table still fits.
        AudioCodecParams params = ParamsFor(2, nSubtype, 2, 16000);
        ASSERT_EQ(UMC::UMC_OK, codec.Init(&params));
        // Whole sample frames only: 1 byte becomes pending, 3 bytes give one frame.
        for (size_t nPiece : {size_t(256), size_t(1), size_t(3)})
        {
            SCOPED_TRACE(nPiece);
            // No Reset between the piece sizes: G.711 expands each code independently of the ones
            // before it.
            const Decoded decoded = DecodeInPieces(codec, codes, nPiece, 1 << 12);
            EXPECT_EQ(UMC::UMC_OK, decoded.nStatus);
            EXPECT_EQ(-1, NmKitTest::FirstDifference(table, decoded.bytes));
        }
        // An output buffer of 5 bytes holds one frame of two channels.
        MediaData in;
        in.SetBufferPointer(codes.data(), codes.size());
        MediaData out(5);
        ASSERT_EQ(UMC::UMC_OK, codec.GetFrame(&in, &out));
        // A frame is 2 codes in and 4 bytes out. The 5 bytes hold one frame, which leaves 256 - 2
        // = 254 codes in the input, while the 3 bytes below hold none.
        EXPECT_EQ(4u, out.GetDataSize());
        EXPECT_EQ(254u, in.GetDataSize());
        MediaData out3(3);
        EXPECT_EQ(UMC::UMC_ERR_NOT_ENOUGH_DATA, codec.GetFrame(&in, &out3));
    }
}

TEST(CodecDecoderTest, OutputBuffersNeedNoAlignment)
{
    const std::vector<uint8_t> packed = NmKitTest::ReadTestFile("g726/speech4.lsb");
    std::vector<uint8_t> expected = NmKitTest::ReadTestFile("g726/speech4.pcm");
    // With 4-bit codes a byte holds two samples of 2 bytes each, so the PCM is four times as long
    // as the input.
    expected.resize(packed.size() * 4);
    CmUMCWrappedG72xDecoder adpcm;
    CmUMCWrappedG711Decoder g711;
    CmUMCWrappedPCMAudioDecoder pcm;
    AudioCodecParams adpcmParams = ParamsFor(4, 1);
    AudioCodecParams g711Params = ParamsFor(3, 1);
    AudioCodecParams pcmParams = ParamsFor(1, 0);
    ASSERT_EQ(UMC::UMC_OK, adpcm.Init(&adpcmParams));
    ASSERT_EQ(UMC::UMC_OK, g711.Init(&g711Params));
    ASSERT_EQ(UMC::UMC_OK, pcm.Init(&pcmParams));
    for (UMC::AudioCodec* pCodec : std::initializer_list<UMC::AudioCodec*>{&adpcm, &g711, &pcm})
    {
        // G.711 and PCM only need some bytes to work on, so they borrow the start of the ADPCM
        // file. The odd count of 999 leaves 16-bit PCM with half a sample that cannot be copied.
        std::vector<uint8_t> input =
            pCodec == &adpcm ? packed : std::vector<uint8_t>(packed.begin(), packed.begin() + 999);
        // Four times the input is what ADPCM needs, more than the twice of G.711 or the once of
        // PCM. The extra byte makes room for the offset below.
        std::vector<uint8_t> storage(input.size() * 4 + 1);
        MediaData in;
        in.SetBufferPointer(input.data(), input.size());
        MediaData out;
        // Starting one byte into the allocation puts the 16-bit samples at odd addresses.
        out.SetBufferPointer(storage.data() + 1, storage.size() - 1);
        ASSERT_EQ(UMC::UMC_OK, pCodec->GetFrame(&in, &out));
        std::vector<uint8_t> produced(out.GetDataPointer(), out.GetDataPointer() + out.GetDataSize());
        if (pCodec == &adpcm)
        {
            EXPECT_EQ(-1, NmKitTest::FirstDifference(expected, produced));
        }
        else
        {
            // The same bytes through an aligned buffer.
            MediaData alignedIn;
            alignedIn.SetBufferPointer(input.data(), input.size());
            MediaData alignedOut(storage.size());
            // Brings the codec back to its start, so that the second GetFrame runs under the same
            // conditions as the first.
            pCodec->Reset();
            ASSERT_EQ(UMC::UMC_OK, pCodec->GetFrame(&alignedIn, &alignedOut));
            EXPECT_EQ(0, std::memcmp(alignedOut.GetDataPointer(), produced.data(), produced.size()));
            EXPECT_EQ(alignedOut.GetDataSize(), produced.size());
        }
    }
}

TEST(CodecDecoderTest, PcmPassesWholeSampleFramesThrough)
{
    struct Case
    {
        unsigned nChannels, nBits;
        size_t nInput, nOutputSize, nCopied;
    };
    // Sample sizes round up to whole bytes: 12 bits take 2 and 20 bits take 3. Two channels of 20
    // bits make a frame of 6 bytes, so 20 bytes of input give 18. In the last case the output is
    // the limit: 10 bytes hold two frames of 4.
    const Case CASES[] = {
        {1, 16, 101, 1000, 100}, {3, 16, 100, 1000, 96}, {2, 8, 9, 1000, 8},
        {1, 12, 7, 1000, 6},     {2, 20, 20, 1000, 18},  {2, 16, 100, 10, 8},
    };
    std::vector<uint8_t> input(200);
    // Steps of 7 modulo 256 do not repeat within these 200 bytes, so a copy from the wrong offset
    // would show.
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = static_cast<uint8_t>(i * 7);
    for (const Case& c : CASES)
    {
        SCOPED_TRACE(::testing::Message() << c.nChannels << " ch of " << c.nBits << " bits, " << c.nInput
                                          << " bytes into " << c.nOutputSize);
        CmUMCWrappedPCMAudioDecoder codec;
        AudioCodecParams params = ParamsFor(1, 0, c.nChannels, 8000, c.nBits);
        ASSERT_EQ(UMC::UMC_OK, codec.Init(&params));
        MediaData in;
        in.SetBufferPointer(input.data(), c.nInput);
        MediaData out(c.nOutputSize);
        ASSERT_EQ(UMC::UMC_OK, codec.GetFrame(&in, &out));
        ASSERT_EQ(c.nCopied, out.GetDataSize());
        EXPECT_EQ(0, std::memcmp(input.data(), out.GetDataPointer(), c.nCopied));
        EXPECT_EQ(c.nInput - c.nCopied, in.GetDataSize());
    }
}

// The three codecs side by side, for what they share.
struct CodecCase
{
    const char* pszName;
    // Returns an object made with new; the tests take ownership of it in a unique_ptr.
    std::function<UMC::AudioCodec*()> create;
    AudioCodecParams params;
    // What GetInfo reports after Init.
    int nOutChannels, nOutRate, nOutBits;
    // One whole unit of input in bytes: two channels of 1 byte for G.711, a group of eight 5-bit
    // codes for ADPCM, and three channels of 1 byte for PCM.
    uint32_t nSuggestedInputSize;
};

std::vector<CodecCase> CodecCases()
{
    return {
        {"G.711", [] { return new CmUMCWrappedG711Decoder(); }, ParamsFor(2, 2, 2, 16000), 2, 16000, 16, 2},
        {"ADPCM", [] { return new CmUMCWrappedG72xDecoder(); }, ParamsFor(7, 0x8002), 1, 8000, 16, 5},
        {"PCM", [] { return new CmUMCWrappedPCMAudioDecoder(); }, ParamsFor(1, 0, 3, 22050, 8), 3, 22050, 8, 3},
    };
}

TEST(CodecCommonTest, GetInfoDescribesInputAndOutput)
{
    for (CodecCase& c : CodecCases())
    {
        SCOPED_TRACE(c.pszName);
        std::unique_ptr<UMC::AudioCodec> codec(c.create());
        ASSERT_EQ(UMC::UMC_OK, codec->Init(&c.params));
        // The content does not matter, only that 100 bytes hold at least one whole unit for each
        // codec, so that GetFrame succeeds and is counted.
        std::vector<uint8_t> input(100, 0x55);
        MediaData in;
        in.SetBufferPointer(input.data(), input.size());
        MediaData out(4096);
        ASSERT_EQ(UMC::UMC_OK, codec->GetFrame(&in, &out));

        AudioCodecParams info;
        ASSERT_EQ(UMC::UMC_OK, codec->GetInfo(&info));
        EXPECT_EQ(0, std::memcmp(&c.params.infoIn, &info.infoIn, sizeof(info.infoIn)));
        EXPECT_EQ(c.nOutChannels, info.infoOut.nChannels);
        EXPECT_EQ(c.nOutRate, info.infoOut.nSampleFrequency);
        EXPECT_EQ(c.nOutBits, info.infoOut.nBitPerSample);
        // Bits per second of the decoded sound; for the G.711 case 16000 * 2 * 16 = 512000.
        EXPECT_EQ(static_cast<uint32_t>(c.nOutRate * c.nOutChannels * c.nOutBits), info.infoOut.nBitRate);
        EXPECT_EQ(UMC::AUDIO_STREAM_TYPE_PCM, info.infoOut.nStreamType);
        EXPECT_EQ(c.nSuggestedInputSize, info.nSuggestedInputSize);
        EXPECT_EQ(1u, info.nFrameCount);

        float fSeconds = 0.0f;
        ASSERT_EQ(UMC::UMC_OK, codec->GetDuration(&fSeconds));
        EXPECT_GT(fSeconds, 0.0f);
        // Reset has to clear the frame count and the duration but keep the codec initialised, as
        // GetInfo must still succeed.
        ASSERT_EQ(UMC::UMC_OK, codec->Reset());
        ASSERT_EQ(UMC::UMC_OK, codec->GetInfo(&info));
        EXPECT_EQ(0u, info.nFrameCount);
        ASSERT_EQ(UMC::UMC_OK, codec->GetDuration(&fSeconds));
        EXPECT_EQ(0.0f, fSeconds);
    }
}

TEST(CodecCommonTest, MisuseGivesTheStatusCodes)
{
    for (CodecCase& c : CodecCases())
    {
        SCOPED_TRACE(c.pszName);
        std::unique_ptr<UMC::AudioCodec> codec(c.create());
        uint8_t aBytes[64] = {};
        MediaData in;
        in.SetBufferPointer(aBytes, sizeof(aBytes));
        MediaData out(256);
        AudioCodecParams info;
        float fSeconds = 0.0f;

        // Nothing has been initialised yet, so each of these calls has to refuse even though its
        // arguments are valid.
        EXPECT_EQ(UMC::UMC_ERR_NOT_INITIALIZED, codec->GetFrame(&in, &out));
        EXPECT_EQ(UMC::UMC_ERR_NOT_INITIALIZED, codec->GetInfo(&info));
        EXPECT_EQ(UMC::UMC_ERR_NOT_INITIALIZED, codec->GetDuration(&fSeconds));
        // The refused call still writes its result: the 0 set above has become -1.
        EXPECT_EQ(-1.0f, fSeconds);
        EXPECT_EQ(UMC::UMC_ERR_NULL_PTR, codec->Init(nullptr));
        // A plain base object passes the compiler's type check but is not an AudioCodecParams, so
        // Init, and GetInfo further down, have to find that out at run time.
        UMC::BaseCodecParams base;
        EXPECT_EQ(UMC::UMC_ERR_FAILED, codec->Init(&base));
        // Starts from a valid ADPCM format and puts codec id 5 in its stream type. None of the
        // three codecs takes that id, so one record serves them all.
        AudioCodecParams wrong = ParamsFor(9, 4);
        wrong.infoIn.nStreamType = CODEC_STREAM_TAG | 5;
        EXPECT_EQ(UMC::UMC_ERR_INVALID_STREAM, codec->Init(&wrong));

        // Succeeds after three refused Init calls, which shows that a refusal leaves the object
        // usable.
        ASSERT_EQ(UMC::UMC_OK, codec->Init(&c.params));
        EXPECT_EQ(UMC::UMC_ERR_NOT_IMPLEMENTED, codec->SetParams(&c.params));
        // The null check comes before the answer that the call is not implemented.
        EXPECT_EQ(UMC::UMC_ERR_NULL_PTR, codec->SetParams(nullptr));
        EXPECT_EQ(UMC::UMC_ERR_NULL_PTR, codec->GetFrame(nullptr, &out));
        EXPECT_EQ(UMC::UMC_ERR_NULL_PTR, codec->GetFrame(&in, nullptr));
        EXPECT_EQ(UMC::UMC_ERR_NULL_PTR, codec->GetInfo(nullptr));
        EXPECT_EQ(UMC::UMC_ERR_FAILED, codec->GetInfo(&base));
        EXPECT_EQ(UMC::UMC_ERR_NULL_PTR, codec->GetDuration(nullptr));

        EXPECT_TRUE(codec->IsKindOf("AudioCodec"));
        EXPECT_TRUE(codec->IsKindOf("BaseCodec"));
        // The name of an existing class that is not a base of the codecs, so a check that accepted
        // every name would fail here.
        EXPECT_FALSE(codec->IsKindOf("AudioCodecParams"));
        // Going up to BaseCodec and down again must give back the same object.
        EXPECT_EQ(codec.get(), UMC::DynamicCast<UMC::AudioCodec>(static_cast<UMC::BaseCodec*>(codec.get())));

        ASSERT_EQ(UMC::UMC_OK, codec->Close());
        // After Close the codec answers as it did before Init, although its arguments are still
        // valid.
        EXPECT_EQ(UMC::UMC_ERR_NOT_INITIALIZED, codec->GetFrame(&in, &out));
    }
}

TEST(CodecCommonTest, AdpcmResetWithoutAStateFails)
{
    CmUMCWrappedG72xDecoder codec;
    // Before Init there is no state to clear. Reset reports this as a general failure, where
    // GetFrame gives UMC_ERR_NOT_INITIALIZED.
    EXPECT_EQ(UMC::UMC_ERR_FAILED, codec.Reset());
}

// Any bytes, in any amount, into any buffer: a status and nothing outside
// the buffers (the sanitizer build watches the memory).
TEST(CodecCommonTest, ArbitraryInputNeverOverrunsABuffer)
{
    // The fixed seed draws the same sizes and bytes on each run, so a failure can be repeated.
    std::mt19937 random(11);
    const AudioCodecParams FORMATS[] = {
        ParamsFor(1, 0, 2, 8000, 16),
        ParamsFor(1, 0, 5, 8000, 24),
        ParamsFor(2, 1, 3, 8000),
        ParamsFor(3, 2),
        ParamsFor(4, 0),
        ParamsFor(7, 2),
        ParamsFor(9, 0x8001),
        ParamsFor(9, 3),
    };
    for (const AudioCodecParams& format : FORMATS)
    {
        // Removes the tag bits from the stream type, leaving the codec id that selects the decoder
        // class below.
        const int nCodecId = format.infoIn.nStreamType & ~CODEC_STREAM_TAG;
        std::unique_ptr<UMC::AudioCodec> codec;
        if (nCodecId == 1)
            codec.reset(new CmUMCWrappedPCMAudioDecoder());
        else if (nCodecId <= 3)
            codec.reset(new CmUMCWrappedG711Decoder());
        else
            codec.reset(new CmUMCWrappedG72xDecoder());
        // A copy, because the formats in the array are const and Init is given a pointer to
        // modifiable parameters.
        AudioCodecParams params = format;
        ASSERT_EQ(UMC::UMC_OK, codec->Init(&params));
        // There is no Reset between rounds, so ADPCM goes on from whatever state the earlier
        // random bytes drove it into.
        for (int nRound = 0; nRound < 200; ++nRound)
        {
            // From 0 to 2999 bytes; at 0 the vector's data pointer may be null, which the codec
            // has to cope with too.
            std::vector<uint8_t> input(random() % 3000);
            for (uint8_t& nByte : input)
                nByte = static_cast<uint8_t>(random());
            MediaData in;
            in.SetBufferPointer(input.data(), input.size());
            MediaData out(random() % 5000);
            const Status nStatus = codec->GetFrame(&in, &out);
            // With valid pointers and an initialised codec, the only outcomes allowed are some
            // decoded output or too little input or room.
            ASSERT_TRUE(nStatus == UMC::UMC_OK || nStatus == UMC::UMC_ERR_NOT_ENOUGH_DATA) << nStatus;
            ASSERT_LE(out.GetDataSize(), out.GetBufferSize());
            // A remainder that wrapped below zero would show up here as a huge unsigned size.
            ASSERT_LE(in.GetDataSize(), input.size());
        }
    }
}

}  // namespace
