/*
 * Decodes G.726 code words by unpacking them to one per byte and running them through a single
 * adaptive state. Open allocates that state and two scratch buffers, which Close frees. Decode
 * cuts the input into runs that fit the buffers and passes them to DecodeGroups in stream order,
 * since each sample depends on the state left by those before it.
 */
#include "audio/UMCWrappedG72xDecoder.h"

#include <cstring>

#include "audio/Codecs.h"
#include "audio/kit/Memory.h"

namespace NmGenericAudio
{

namespace
{

const unsigned ADPCM_SAMPLE_RATE = 8000;
const unsigned DECODED_BITS = 16;
// Code words in a group, and bytes of output a code word gives.
const unsigned CODES_PER_GROUP = 8;
const unsigned BYTES_PER_SAMPLE = 2;
// Runs of code words decoded at once, longest first: 100, 10 and 1 groups.
const unsigned RUN_GROUPS[] = {100, 10, 1};

}  // namespace

CmUMCWrappedG72xDecoder::CmUMCWrappedG72xDecoder()
    : m_pState(nullptr),
      m_pUnpacked(nullptr),
      m_pSamples(nullptr),
      m_nCodeBits(0),
      m_bMsbFirst(false)
{
}

CmUMCWrappedG72xDecoder::~CmUMCWrappedG72xDecoder()
{
    // During destruction this call resolves to this class's own Close, so the buffers are freed
    // here.
    Close();
}

bool CmUMCWrappedG72xDecoder::Open(const CmCodedFormat& format, CmDecoding& decoding)
{
    unsigned nCodeBits = 0;
    if (!MakeADPCMStreamInfo(format.nCodecId, format.nSubtype, format.nChannels, format.nSampleRate, DECODED_BITS,
                             decoding.coded, &nCodeBits))
        return false;

    m_pState = static_cast<UMC::G726State*>(UMC::AllocAligned(UMC::G726GetStateSize()));
    // The bit rate is code bits times 8000: 4-bit codes give 32000.
    if (m_pState == nullptr || UMC::G726Init(m_pState, static_cast<int>(nCodeBits * ADPCM_SAMPLE_RATE)) != UMC::UMC_OK)
    {
        Close();
        return false;
    }
    m_pUnpacked = static_cast<uint8_t*>(UMC::AllocAligned(UNPACK_BUFFER_SIZE));
    m_pSamples = static_cast<int16_t*>(UMC::AllocAligned(UNPACK_BUFFER_SIZE * sizeof(int16_t)));
    if (m_pUnpacked == nullptr || m_pSamples == nullptr)
    {
        Close();
        return false;
    }
    m_nCodeBits = nCodeBits;
    m_bMsbFirst = (format.nSubtype & ADPCM_SUBTYPE_MSB_FIRST) != 0;
    decoding.nBits = DECODED_BITS;
    // Eight b-bit codes fill exactly b bytes, so 3-bit codes take 3 bytes in and give 16 bytes, or
    // 8 frames, out.
    decoding.nUnitInputBytes = nCodeBits;
    decoding.nUnitOutputBytes = CODES_PER_GROUP * BYTES_PER_SAMPLE;
    decoding.nUnitFrames = CODES_PER_GROUP;
    return true;
}

UMC::Status CmUMCWrappedG72xDecoder::DecodeGroups(const uint8_t* pIn, unsigned nGroups, uint8_t* pDst)
{
    // nGroups must not exceed 100: 100 groups of 8 codes fill the 800-entry buffers exactly.
    const size_t nCodes = size_t(nGroups) * CODES_PER_GROUP;
    UnpackCodeWords(pIn, nGroups, m_nCodeBits, m_bMsbFirst, m_pUnpacked);
    if (reinterpret_cast<uintptr_t>(pDst) % alignof(int16_t) == 0)
        return UMC::G726Decode(m_pState, m_pUnpacked, reinterpret_cast<int16_t*>(pDst), nCodes);
    // An unaligned output buffer takes the samples by copy.
    const UMC::Status nStatus = UMC::G726Decode(m_pState, m_pUnpacked, m_pSamples, nCodes);
    // On failure the unaligned output is left untouched.
    if (nStatus == UMC::UMC_OK)
        std::memcpy(pDst, m_pSamples, nCodes * BYTES_PER_SAMPLE);
    return nStatus;
}

bool CmUMCWrappedG72xDecoder::Decode(const uint8_t* pSrc, size_t nUnits, size_t /*nInputBytes*/, uint8_t* pDst)
{
    size_t nGroupsLeft = nUnits;
    // 237 groups decode as two runs of 100, three of 10 and seven of 1. The final run length of 1
    // ensures no group is left over.
    for (unsigned nRun : RUN_GROUPS)
    {
        for (; nGroupsLeft >= nRun; nGroupsLeft -= nRun)
        {
            if (DecodeGroups(pSrc, nRun, pDst) != UMC::UMC_OK)
                return false;
            // At 4 bits, a run of 100 groups advances the input by 400 bytes and the output by
            // 1600.
            pSrc += nRun * m_nCodeBits;
            pDst += nRun * CODES_PER_GROUP * BYTES_PER_SAMPLE;
        }
    }
    return true;
}

UMC::Status CmUMCWrappedG72xDecoder::Close()
{
    CmUMCWrappedAudioDecoder::Close();
    UMC::FreeAligned(m_pState);
    UMC::FreeAligned(m_pUnpacked);
    UMC::FreeAligned(m_pSamples);
    // Reset tests m_pState for null to tell that the decoder is closed.
    m_pState = nullptr;
    m_pUnpacked = nullptr;
    m_pSamples = nullptr;
    m_nCodeBits = 0;
    m_bMsbFirst = false;
    return UMC::UMC_OK;
}

UMC::Status CmUMCWrappedG72xDecoder::Reset()
{
    CmUMCWrappedAudioDecoder::Reset();
    if (m_pState == nullptr)
        return UMC::UMC_ERR_FAILED;
    // G726Reset keeps the bit rate set by G726Init, so decoding can resume without another Open.
    return UMC::G726Reset(m_pState) == UMC::UMC_OK ? UMC::UMC_OK : UMC::UMC_ERR_FAILED;
}

}  // namespace NmGenericAudio
