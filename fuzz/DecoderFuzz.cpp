// Audio packets through the decoder, for every codec, subtype and packing the
// player decodes, bare and inside a packet container.
//
// Input: one byte choosing the format (a value past the table feeds the rest
// as raw packets instead), one byte choosing where the stream is cut, then
// the coded bytes.
//
// Checked: one packet with all the coded bytes decodes to the same PCM as
// the same bytes cut into consecutive packets, in playback and through the
// live queue; linear PCM passes through unchanged and G.711 expands as the
// companding tables say. Raw packets of any header must neither crash the
// decoder nor report more PCM than it holds.

#include <algorithm>
#include <cstring>
#include <vector>

#include "FuzzCheck.h"
#include "audio/ByteData.h"
#include "audio/ByteDataAudio.h"
#include "audio/Codecs.h"
#include "audio/GenericAudioDecoder.h"
#include "audio/PacketWriter.h"
#include "audio/kit/G711.h"

using NmGenericAudio::CmGenericAudioDecoder;
using NmGenericByteData::CmAudioPacketFormat;
using NmGenericByteData::CmAudioPacketWriter;
using NmGenericByteData::CmGenericByteData;

namespace
{

typedef std::vector<unsigned char> Bytes;

struct CmFormatCase
{
    unsigned short nCodecId;
    unsigned short nSubtype;
    unsigned char nChannels;
    uint32_t nSampleRate;
    unsigned char nBits;
};

// Every codec id, subtype and code-word packing that decodes, and formats
// each codec refuses.
const CmFormatCase FORMATS[] = {
    {1, 0, 1, 8000, 16},      {1, 0, 2, 44100, 16},     {1, 0, 1, 16000, 8},      {1, 0, 2, 8000, 24},
    {1, 0, 1, 8000, 0},       {2, 1, 1, 8000, 16},      {2, 2, 1, 8000, 16},      {2, 1, 2, 16000, 16},
    {2, 2, 2, 8000, 16},      {2, 3, 1, 8000, 16},      {2, 1, 1, 8000, 8},       {3, 1, 1, 8000, 16},
    {3, 2, 1, 8000, 16},      {3, 1, 2, 8000, 16},      {4, 0, 1, 8000, 16},      {4, 1, 1, 8000, 16},
    {4, 0x8001, 1, 8000, 16}, {4, 2, 1, 8000, 16},      {7, 1, 1, 8000, 16},      {7, 2, 1, 8000, 16},
    {7, 0x8001, 1, 8000, 16}, {7, 0x8002, 1, 8000, 16}, {9, 1, 1, 8000, 16},      {9, 2, 1, 8000, 16},
    {9, 3, 1, 8000, 16},      {9, 4, 1, 8000, 16},      {9, 0x8001, 1, 8000, 16}, {9, 0x8002, 1, 8000, 16},
    {9, 0x8003, 1, 8000, 16}, {9, 0x8004, 1, 8000, 16}, {9, 5, 1, 8000, 16},      {9, 1, 1, 16000, 16},
    {9, 1, 2, 8000, 16},      {5, 0, 1, 8000, 16},
};
const size_t FORMAT_COUNT = sizeof(FORMATS) / sizeof(FORMATS[0]);

// The PCM of the decoder's last step, when it produced one.
void Collect(CmGenericAudioDecoder& decoder, bool bProduced, Bytes& pcm)
{
    unsigned nBytes = 0;
    unsigned nSamples = 0;
    if (!bProduced)
        return;
    FUZZ_CHECK(decoder.ReadDecoded(nBytes, nSamples));
    Bytes step(nBytes + 1);
    unsigned nCopied = 0;
    unsigned nCopiedSamples = 0;
    FUZZ_CHECK(
        decoder.ReadDecodedPart(step.data(), static_cast<unsigned>(step.size()), nBytes, 0, nCopied, nCopiedSamples));
    FUZZ_CHECK(nCopied == nBytes && nCopiedSamples == nSamples);
    pcm.insert(pcm.end(), step.begin(), step.begin() + nBytes);
}

// Decodes the packets one by one, in playback or through the live queue;
// false when the decoder refused one.
bool DecodeAll(const std::vector<Bytes>& packets, bool bLive, Bytes& pcm)
{
    CmGenericAudioDecoder decoder;
    FUZZ_CHECK(decoder.SetQueueCapacity(static_cast<unsigned>(packets.size()) + 1));
    bool bAccepted = true;
    for (const Bytes& bytes : packets)
    {
        CmGenericByteData source(bytes.data(), static_cast<unsigned>(bytes.size()));
        bool bProduced = false;
        if (bLive)
        {
            // A packet of a codec that is never decoded is not queued.
            if (!decoder.PushLive(&source))
            {
                bAccepted = false;
                continue;
            }
            bAccepted = decoder.DecodeNext(bProduced) && bAccepted;
        }
        else
        {
            CmSharedPtr<CmGenericByteData> packet(
                new CmGenericByteData(bytes.data(), static_cast<unsigned>(bytes.size())));
            bAccepted = decoder.DecodePacket(packet, true, bProduced) && bAccepted;
        }
        Collect(decoder, bProduced, pcm);
    }
    return bAccepted;
}

void CheckFormat(const CmFormatCase& c, bool bContainer, uint8_t nCutSeed, const uint8_t* pCoded, size_t nCoded)
{
    CmAudioPacketFormat format;
    format.nCodecId = c.nCodecId;
    format.nCodecSubtype = c.nSubtype;
    format.nChannels = c.nChannels;
    format.nSampleRate = c.nSampleRate;
    format.nBitsPerSample = c.nBits;

    CmAudioPacketWriter whole(format, bContainer, 7);
    const std::vector<Bytes> one = {whole.Write(pCoded, nCoded, static_cast<uint32_t>(nCoded))};

    // Cut points from the seed: pieces of 1 to 256 bytes, sequence numbers
    // running on across the 65535 wrap.
    CmAudioPacketWriter cut(format, bContainer, 65533);
    std::vector<Bytes> many;
    uint32_t nState = nCutSeed * 2246822519u + 3;
    for (size_t nAt = 0; nAt < nCoded;)
    {
        nState = nState * 1103515245u + 12345u;
        const size_t nPiece = std::min<size_t>(nCoded - nAt, ((nState >> 16) % ((nCutSeed % 4) == 0 ? 7 : 256)) + 1);
        many.push_back(cut.Write(pCoded + nAt, nPiece, static_cast<uint32_t>(nPiece)));
        nAt += nPiece;
    }

    Bytes pcmOne;
    Bytes pcmMany;
    Bytes pcmLive;
    const bool bOne = DecodeAll(one, false, pcmOne);
    const bool bMany = DecodeAll(many, false, pcmMany);
    const bool bLive = DecodeAll(many, true, pcmLive);
    FUZZ_CHECK(bOne == bMany || nCoded == 0);
    FUZZ_CHECK(bMany == bLive);
    FUZZ_CHECK(pcmOne == pcmMany);
    FUZZ_CHECK(pcmMany == pcmLive);
    if (!bOne)
    {
        FUZZ_CHECK(pcmOne.empty());
        return;
    }

    if (c.nCodecId == 1)
    {
        // Linear PCM is copied, in whole sample frames.
        const size_t nFrame = c.nChannels * ((c.nBits + 4u) / 8u);
        FUZZ_CHECK(pcmOne.size() == nCoded - nCoded % nFrame);
        FUZZ_CHECK(std::equal(pcmOne.begin(), pcmOne.end(), pCoded));
    }
    else if (c.nCodecId == 2 || c.nCodecId == 3)
    {
        const size_t nSamples = nCoded - nCoded % c.nChannels;
        std::vector<int16_t> expected(nSamples);
        if (c.nSubtype == 1)
            UMC::G711ExpandMuLaw(pCoded, expected.data(), nSamples);
        else
            UMC::G711ExpandALaw(pCoded, expected.data(), nSamples);
        FUZZ_CHECK(pcmOne.size() == nSamples * 2);
        FUZZ_CHECK(nSamples == 0 || std::memcmp(pcmOne.data(), expected.data(), pcmOne.size()) == 0);
    }
    else
    {
        // One 16-bit sample per code word, eight words in every whole group
        // of code-bits bytes.
        UMC::AudioStreamInfo info;
        unsigned nCodeBits = 0;
        FUZZ_CHECK(NmGenericAudio::MakeADPCMStreamInfo(c.nCodecId, c.nSubtype, c.nChannels, c.nSampleRate, c.nBits,
                                                       info, &nCodeBits));
        FUZZ_CHECK(pcmOne.size() == nCoded / nCodeBits * 8 * 2);
    }
}

// Raw packets: a 16-bit big-endian length before each.
void CheckRaw(const uint8_t* pData, size_t nSize)
{
    std::vector<Bytes> packets;
    while (nSize >= 2)
    {
        const size_t nLength = std::min<size_t>(nSize - 2, (pData[0] << 8) | pData[1]);
        packets.emplace_back(pData + 2, pData + 2 + nLength);
        pData += 2 + nLength;
        nSize -= 2 + nLength;
    }
    for (bool bLive : {false, true})
    {
        CmGenericAudioDecoder decoder;
        for (const Bytes& bytes : packets)
        {
            CmGenericByteData source(bytes.data(), static_cast<unsigned>(bytes.size()));
            bool bProduced = false;
            if (bLive)
            {
                decoder.PushLive(&source);
                decoder.DecodeNext(bProduced);
            }
            else
            {
                CmSharedPtr<CmGenericByteData> packet(
                    new CmGenericByteData(bytes.data(), static_cast<unsigned>(bytes.size())));
                decoder.DecodePacket(packet, bytes.size() % 2 == 0, bProduced);
            }
            Bytes pcm;
            Collect(decoder, bProduced, pcm);
            UMC::AudioStreamInfo info;
            if (bProduced && decoder.GetStreamInfo(info, false) && info.nChannels > 0 && info.nBitPerSample >= 8)
                FUZZ_CHECK(pcm.size() % (info.nChannels * (info.nBitPerSample / 8)) == 0);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    if (nSize < 2 || nSize > 16384)
        return 0;
    const unsigned nChoice = pData[0];
    if (nChoice >= 2 * FORMAT_COUNT)
        CheckRaw(pData + 2, nSize - 2);
    else
        CheckFormat(FORMATS[nChoice % FORMAT_COUNT], nChoice >= FORMAT_COUNT, pData[1], pData + 2, nSize - 2);
    return 0;
}
