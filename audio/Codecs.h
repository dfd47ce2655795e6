// What the three codec classes share: the tagging of this system's codecs in
// stream information, the format rules of the codec families, the packing of
// ADPCM code words, the once-per-process initialisation of the media kit, and
// their common base.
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

#include "audio/kit/AudioCodec.h"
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
bool MakePCMStreamInfo(unsigned nCodecId, unsigned nSubtype, unsigned nChannels, unsigned nSampleRate, unsigned nBits,
                       UMC::AudioStreamInfo& info);
// G.711, codec ids 2 and 3: subtype 1 mu-law or 2 A-law, 16 bits; codec id 3
// only one channel at 8000 Hz.
bool MakeG711StreamInfo(unsigned nCodecId, unsigned nSubtype, unsigned nChannels, unsigned nSampleRate, unsigned nBits,
                        UMC::AudioStreamInfo& info);
// G.726, codec ids 4, 7 and 9: one channel, 8000 Hz, 16 bits and a rate
// selector in the subtype's low 15 bits; pnCodeBits (if given) receives the
// code-word size, 2 to 5 bits.
bool MakeADPCMStreamInfo(unsigned nCodecId, unsigned nSubtype, unsigned nChannels, unsigned nSampleRate, unsigned nBits,
                         UMC::AudioStreamInfo& info, unsigned* pnCodeBits = nullptr);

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

// The base of the codec classes: the misuse statuses, the sizing of a frame
// in whole units of input, the decoded stream's information, and the time and
// count of the frames decoded. A codec class adds its format rule (Open) and
// the decoding of units (Decode); for G.711 a unit is one sample frame:
//
//   if (!MakeG711StreamInfo(format.nCodecId, ..., decoding.coded))
//       return false;                  // Init answers UMC_ERR_INVALID_STREAM
//   decoding.nBits = 16;
//   decoding.nUnitInputBytes = format.nChannels;
//   decoding.nUnitOutputBytes = 2 * format.nChannels;
//   decoding.nUnitFrames = 1;
class CmUMCWrappedAudioDecoder : public UMC::AudioCodec
{
public:
    // Params must be UMC::AudioCodecParams (else UMC_ERR_FAILED) whose input
    // information is a format the codec's rule accepts (else
    // UMC_ERR_INVALID_STREAM).
    UMC::Status Init(UMC::BaseCodecParams* pParams) override;
    // Decodes as many whole units of in's data as fit out's buffer.
    UMC::Status GetFrame(UMC::MediaData* pIn, UMC::MediaData* pOut) override;
    UMC::Status GetInfo(UMC::BaseCodecParams* pParams) override;
    // A codec class holding more overrides Close and Reset, calls these from
    // them, and calls Close from its destructor.
    UMC::Status Close() override;
    UMC::Status Reset() override;
    UMC::Status GetDuration(float* pfSeconds) override;

protected:
    CmUMCWrappedAudioDecoder();

    // The coded format Init was given, tags cleared.
    struct CmCodedFormat
    {
        unsigned nCodecId = 0;
        unsigned nSubtype = 0;
        unsigned nChannels = 0;
        unsigned nSampleRate = 0;
        unsigned nBits = 0;
    };

    // What Open accepted. A unit is the smallest piece of input that decodes
    // by itself.
    struct CmDecoding
    {
        UMC::AudioStreamInfo coded;  // as the codec's format rule fills it
        unsigned nBits = 0;          // of a decoded sample
        unsigned nUnitInputBytes = 0;
        unsigned nUnitOutputBytes = 0;
        unsigned nUnitFrames = 0;  // sample frames a unit decodes to
    };

    // Accepts the format, filling decoding, and readies the codec; false
    // refuses it (the codec stays closed).
    virtual bool Open(const CmCodedFormat& format, CmDecoding& decoding) = 0;
    // Decodes nUnits whole units (nInputBytes) from pSrc to pDst, which has
    // room for them; false on failure.
    virtual bool Decode(const uint8_t* pSrc, size_t nUnits, size_t nInputBytes, uint8_t* pDst) = 0;

private:
    bool m_bOpen;
    CmDecoding m_decoding;
    uint32_t m_nFrames;
    double m_dStart;  // seconds, of the last decoded frame
    double m_dEnd;
};

}  // namespace NmGenericAudio
