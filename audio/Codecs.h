// What the three codec classes share: the tagging of this system's codecs in
// stream information, the format rules of the codec families, the packing of
// ADPCM code words, and the once-per-process initialisation of the media kit.
//
// The decoder checks a packet's format with the family's rule before it
// creates a codec, and the codec applies the same rule again in Init:
//
//   UMC::AudioCodecParams params;
//   unsigned nCodeBits = 0;
//   if (MakeADPCMStreamInfo(9, 0x8003, 1, 8000, 16, params.infoIn, &nCodeBits))
//       codec.Init(&params);           // G.726 at 32 kbit/s, packed MSB first
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "audio/kit/StreamInfo.h"
#include "foundation/ThreadMutex.h"

namespace NmGenericAudio
{

// Bit 20 of the stream type and subtype marks this system's codecs; the rest
// is the codec id or subtype of the audio packet header.
const int32_t CODEC_STREAM_TAG = 0x100000;

// Bit 15 of an ADPCM subtype: code words packed most significant bits first.
const unsigned ADPCM_SUBTYPE_MSB_FIRST = 0x8000;

// G.711 subtypes.
const unsigned G711_SUBTYPE_MULAW = 1;
const unsigned G711_SUBTYPE_ALAW = 2;

// The family rules. Each accepts a format (codec id, subtype, channels,
// sample rate, bits per decoded sample) or refuses it, and on acceptance fills
// the coded stream's information. A format with 0 channels, rate or bits, or
// with more than 255 channels or bits (beyond what a packet header holds), is
// always refused.
//
// Linear PCM, codec id 1: bytes per sample (bits + 4) / 8, so at least 4 bits.
bool MakePCMStreamInfo(unsigned nCodecId, unsigned nSubtype, unsigned nChannels, unsigned nSampleRate,
                       unsigned nBits, UMC::AudioStreamInfo& info);
// G.711, codec ids 2 and 3: subtype 1 mu-law or 2 A-law, 16 bits; codec id 3
// only one channel at 8000 Hz.
bool MakeG711StreamInfo(unsigned nCodecId, unsigned nSubtype, unsigned nChannels, unsigned nSampleRate,
                        unsigned nBits, UMC::AudioStreamInfo& info);
// G.726, codec ids 4, 7 and 9: one channel, 8000 Hz, 16 bits and a rate
// selector in the subtype's low 15 bits; pnCodeBits (if given) receives the
// code-word size, 2 to 5 bits.
bool MakeADPCMStreamInfo(unsigned nCodecId, unsigned nSubtype, unsigned nChannels, unsigned nSampleRate,
                         unsigned nBits, UMC::AudioStreamInfo& info, unsigned* pnCodeBits = nullptr);

// Code-word packing: every group of nCodeBits bytes holds eight code words.
// Least significant bits first, the group is one little-endian integer with
// word 0 in its lowest bits; most significant bits first, one big-endian
// integer with word 0 in its highest bits. Unpacking writes one code word a
// byte, in the low bits.
void UnpackCodeWords(const uint8_t* pPacked, size_t nGroups, unsigned nCodeBits, bool bMsbFirst, uint8_t* pCodes);
// The reverse; bits of a code byte above the code word are ignored.
void PackCodeWords(const uint8_t* pCodes, size_t nGroups, unsigned nCodeBits, bool bMsbFirst, uint8_t* pPacked);

// The processor level for the media kit's code paths by CPUID vendor, family
// and model; 0 when the processor has no level of its own.
int SelectProcessorLevel(const std::string& sVendor, int nFamily, int nModel);

// Makes sure, once per process, that the media kit's code paths are selected.
// Cheap once done; thread-safe; never raises. The codec classes, the decoder
// and the player call it when constructed.
void EnsureIPPInitialized();

// The process-wide guard behind EnsureIPPInitialized: created on first use,
// destroyed at process exit.
class CmAutoInitializeIPP
{
public:
    CmAutoInitializeIPP();
    ~CmAutoInitializeIPP();
    CmAutoInitializeIPP(const CmAutoInitializeIPP&) = delete;
    CmAutoInitializeIPP& operator=(const CmAutoInitializeIPP&) = delete;

    // Selects the kit's code paths the first time; later calls only count
    // one more user. False when the kit refuses the level.
    bool Initialize();
    int GetUserCount();
    // Guards alive in the process.
    static int GetInstanceCount();

private:
    NmThread::CmMutex m_mutex;  // guards the fields below
    bool m_bInitialized;
    int m_nUsers;
};

}  // namespace NmGenericAudio
