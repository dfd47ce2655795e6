#include "audio/UMCWrappedG72xDecoder.h"

#include <cstring>

#include "audio/Codecs.h"
#include "audio/kit/Memory.h"

namespace NmGenericAudio
{

namespace
{

const unsigned ADPCM_SAMPLE_RATE = 8000;
// Code words in a group, and bytes of output a code word gives.
const unsigned CODES_PER_GROUP = 8;
const unsigned BYTES_PER_SAMPLE = 2;
// The smallest output: one group's samples.
const size_t MIN_OUTPUT_SIZE = CODES_PER_GROUP * BYTES_PER_SAMPLE;
// Runs of code words decoded at once, longest first: 100, 10 and 1 groups.
const unsigned RUN_GROUPS[] = {100, 10, 1};

}  // namespace

CmUMCWrappedG72xDecoder::CmUMCWrappedG72xDecoder()
    : m_nCodecId(0),
      m_nSubtype(0),
      m_pState(nullptr),
      m_pUnpacked(nullptr),
      m_pSamples(nullptr),
      m_nCodeBits(0),
      m_bMsbFirst(false),
      m_nChannels(0),
      m_nFrames(0),
      m_dStart(0.0),
      m_dEnd(0.0)
{
    EnsureIPPInitialized();
}

CmUMCWrappedG72xDecoder::~CmUMCWrappedG72xDecoder()
{
    Close();
}

UMC::Status CmUMCWrappedG72xDecoder::Init(UMC::BaseCodecParams* pParams)
{
    Close();
    if (pParams == nullptr)
        return UMC::UMC_ERR_NULL_PTR;
    UMC::AudioCodecParams* pAudio = UMC::DynamicCast<UMC::AudioCodecParams>(pParams);
    if (pAudio == nullptr)
        return UMC::UMC_ERR_FAILED;
    const UMC::AudioStreamInfo& in = pAudio->infoIn;
    const unsigned nCodecId = static_cast<unsigned>(in.nStreamType & ~CODEC_STREAM_TAG);
    const unsigned nSubtype = static_cast<unsigned>(in.nStreamSubtype & ~CODEC_STREAM_TAG);
    const unsigned nChannels = static_cast<unsigned>(in.nChannels);
    UMC::AudioStreamInfo checked;
    unsigned nCodeBits = 0;
    if (!MakeADPCMStreamInfo(nCodecId, nSubtype, nChannels, static_cast<unsigned>(in.nSampleFrequency), 16,
                             checked, &nCodeBits))
        return UMC::UMC_ERR_INVALID_STREAM;

    m_pState = static_cast<UMC::G726State*>(UMC::AllocAligned(UMC::G726GetStateSize()));
    if (m_pState == nullptr || UMC::G726Init(m_pState, static_cast<int>(nCodeBits * ADPCM_SAMPLE_RATE)) != UMC::UMC_OK)
    {
        Close();
        return UMC::UMC_ERR_INVALID_STREAM;
    }
    m_pUnpacked = static_cast<uint8_t*>(UMC::AllocAligned(UNPACK_BUFFER_SIZE));
    m_pSamples = static_cast<int16_t*>(UMC::AllocAligned(UNPACK_BUFFER_SIZE * sizeof(int16_t)));
    if (m_pUnpacked == nullptr || m_pSamples == nullptr)
    {
        Close();
        return UMC::UMC_ERR_INVALID_STREAM;
    }
    m_nCodecId = nCodecId;
    m_nSubtype = nSubtype;
    m_nCodeBits = nCodeBits;
    m_bMsbFirst = (nSubtype & ADPCM_SUBTYPE_MSB_FIRST) != 0;
    m_nChannels = nChannels;
    return UMC::UMC_OK;
}

UMC::Status CmUMCWrappedG72xDecoder::DecodeGroups(const uint8_t* pIn, unsigned nGroups, uint8_t* pDst)
{
    const size_t nCodes = size_t(nGroups) * CODES_PER_GROUP;
    UnpackCodeWords(pIn, nGroups, m_nCodeBits, m_bMsbFirst, m_pUnpacked);
    if (reinterpret_cast<uintptr_t>(pDst) % alignof(int16_t) == 0)
        return UMC::G726Decode(m_pState, m_pUnpacked, reinterpret_cast<int16_t*>(pDst), nCodes);
    // An unaligned output buffer takes the samples by copy.
    const UMC::Status nStatus = UMC::G726Decode(m_pState, m_pUnpacked, m_pSamples, nCodes);
    if (nStatus == UMC::UMC_OK)
        std::memcpy(pDst, m_pSamples, nCodes * BYTES_PER_SAMPLE);
    return nStatus;
}

UMC::Status CmUMCWrappedG72xDecoder::GetFrame(UMC::MediaData* pIn, UMC::MediaData* pOut)
{
    if (pIn == nullptr || pOut == nullptr)
        return UMC::UMC_ERR_NULL_PTR;
    if (pIn->GetDataSize() < m_nCodeBits || pOut->GetBufferSize() < MIN_OUTPUT_SIZE)
        return UMC::UMC_ERR_NOT_ENOUGH_DATA;
    if (m_pState == nullptr)
        return UMC::UMC_ERR_NOT_INITIALIZED;
    pOut->Reset();

    const size_t b = m_nCodeBits;
    size_t nInBytes = b * (pIn->GetDataSize() / b);
    size_t nOutBytes = nInBytes * CODES_PER_GROUP / b * BYTES_PER_SAMPLE;
    if (pOut->GetBufferSize() < nOutBytes)
    {
        nInBytes = b * ((b * pOut->GetBufferSize() / MIN_OUTPUT_SIZE) / b);
        nOutBytes = nInBytes * CODES_PER_GROUP / b * BYTES_PER_SAMPLE;
    }

    const uint8_t* pSrc = pIn->GetDataPointer();
    uint8_t* pDst = pOut->GetBufferPointer();
    size_t nGroupsLeft = nInBytes / b;
    for (unsigned nRun : RUN_GROUPS)
    {
        for (; nGroupsLeft >= nRun; nGroupsLeft -= nRun)
        {
            if (DecodeGroups(pSrc, nRun, pDst) != UMC::UMC_OK)
                return UMC::UMC_ERR_FAILED;
            pSrc += nRun * b;
            pDst += nRun * CODES_PER_GROUP * BYTES_PER_SAMPLE;
        }
    }
    pOut->SetDataSize(nOutBytes);
    pIn->MoveDataPointer(nInBytes);

    m_dStart = m_dEnd;
    m_dEnd = m_dStart + static_cast<double>(nOutBytes / BYTES_PER_SAMPLE) / ADPCM_SAMPLE_RATE;
    pOut->SetTime(m_dStart, m_dEnd);
    ++m_nFrames;
    return UMC::UMC_OK;
}

UMC::Status CmUMCWrappedG72xDecoder::GetInfo(UMC::BaseCodecParams* pParams)
{
    if (pParams == nullptr)
        return UMC::UMC_ERR_NULL_PTR;
    if (m_pState == nullptr)
        return UMC::UMC_ERR_NOT_INITIALIZED;
    UMC::AudioCodecParams* pAudio = UMC::DynamicCast<UMC::AudioCodecParams>(pParams);
    if (pAudio == nullptr)
        return UMC::UMC_ERR_FAILED;
    MakeADPCMStreamInfo(m_nCodecId, m_nSubtype, m_nChannels, ADPCM_SAMPLE_RATE, 16, pAudio->infoIn);
    UMC::AudioStreamInfo& out = pAudio->infoOut;
    out = UMC::AudioStreamInfo();
    out.nChannels = static_cast<int32_t>(m_nChannels);
    out.nSampleFrequency = static_cast<int32_t>(ADPCM_SAMPLE_RATE);
    out.nBitPerSample = 16;
    out.nBitRate = ADPCM_SAMPLE_RATE * m_nChannels * 16;
    out.nStreamType = UMC::AUDIO_STREAM_TYPE_PCM;
    pAudio->nSuggestedInputSize = m_nCodeBits;
    pAudio->nFrameCount = m_nFrames;
    return UMC::UMC_OK;
}

UMC::Status CmUMCWrappedG72xDecoder::Close()
{
    Reset();
    UMC::FreeAligned(m_pState);
    UMC::FreeAligned(m_pUnpacked);
    UMC::FreeAligned(m_pSamples);
    m_pState = nullptr;
    m_pUnpacked = nullptr;
    m_pSamples = nullptr;
    m_nCodecId = 0;
    m_nSubtype = 0;
    m_nCodeBits = 0;
    m_bMsbFirst = false;
    m_nChannels = 0;
    return UMC::UMC_OK;
}

UMC::Status CmUMCWrappedG72xDecoder::Reset()
{
    m_nFrames = 0;
    m_dStart = 0.0;
    m_dEnd = 0.0;
    if (m_pState == nullptr)
        return UMC::UMC_ERR_FAILED;
    return UMC::G726Reset(m_pState) == UMC::UMC_OK ? UMC::UMC_OK : UMC::UMC_ERR_FAILED;
}

UMC::Status CmUMCWrappedG72xDecoder::GetDuration(float* pfSeconds)
{
    if (pfSeconds == nullptr)
        return UMC::UMC_ERR_NULL_PTR;
    if (m_pState == nullptr)
    {
        *pfSeconds = -1.0f;
        return UMC::UMC_ERR_NOT_INITIALIZED;
    }
    *pfSeconds = static_cast<float>(m_dEnd);
    return UMC::UMC_OK;
}

}  // namespace NmGenericAudio
