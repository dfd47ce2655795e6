#include "audio/UMCWrappedG711Decoder.h"

#include <cstring>

#include "audio/Codecs.h"
#include "audio/kit/G711.h"

namespace NmGenericAudio
{

CmUMCWrappedG711Decoder::CmUMCWrappedG711Decoder()
    : m_nCodecId(0),
      m_nSubtype(0),
      m_nInputStep(0),
      m_nOutputStep(0),
      m_nChannels(0),
      m_nSampleRate(0),
      m_nFrames(0),
      m_dStart(0.0),
      m_dEnd(0.0)
{
    EnsureIPPInitialized();
}

CmUMCWrappedG711Decoder::~CmUMCWrappedG711Decoder()
{
    Close();
}

UMC::Status CmUMCWrappedG711Decoder::Init(UMC::BaseCodecParams* pParams)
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
    const unsigned nRate = static_cast<unsigned>(in.nSampleFrequency);
    UMC::AudioStreamInfo checked;
    if (!MakeG711StreamInfo(nCodecId, nSubtype, nChannels, nRate, 16, checked))
        return UMC::UMC_ERR_INVALID_STREAM;
    m_nCodecId = nCodecId;
    m_nSubtype = nSubtype;
    m_nChannels = nChannels;
    m_nSampleRate = nRate;
    m_nInputStep = nChannels;
    m_nOutputStep = 2 * nChannels;
    return UMC::UMC_OK;
}

UMC::Status CmUMCWrappedG711Decoder::GetFrame(UMC::MediaData* pIn, UMC::MediaData* pOut)
{
    if (pIn == nullptr || pOut == nullptr)
        return UMC::UMC_ERR_NULL_PTR;
    if (pIn->GetDataSize() < m_nInputStep || pOut->GetBufferSize() < m_nOutputStep)
        return UMC::UMC_ERR_NOT_ENOUGH_DATA;
    if (m_nChannels == 0)
        return UMC::UMC_ERR_NOT_INITIALIZED;
    pOut->Reset();

    size_t nBytes = pIn->GetDataSize() / m_nInputStep * m_nInputStep;
    if (pOut->GetBufferSize() < 2 * nBytes)
        nBytes = pOut->GetBufferSize() / 2 / m_nInputStep * m_nInputStep;

    const bool bMuLaw = m_nSubtype == G711_SUBTYPE_MULAW;
    const uint8_t* pSrc = pIn->GetDataPointer();
    uint8_t* pDst = pOut->GetBufferPointer();
    if (reinterpret_cast<uintptr_t>(pDst) % alignof(int16_t) == 0)
    {
        int16_t* pSamples = reinterpret_cast<int16_t*>(pDst);
        const UMC::Status nStatus = bMuLaw ? UMC::G711ExpandMuLaw(pSrc, pSamples, nBytes)
                                           : UMC::G711ExpandALaw(pSrc, pSamples, nBytes);
        if (nStatus != UMC::UMC_OK)
            return UMC::UMC_ERR_FAILED;
    }
    else
    {
        // An unaligned output buffer takes the samples by copy.
        int16_t aChunk[256];
        for (size_t nDone = 0; nDone < nBytes;)
        {
            const size_t n = nBytes - nDone < 256 ? nBytes - nDone : 256;
            const UMC::Status nStatus = bMuLaw ? UMC::G711ExpandMuLaw(pSrc + nDone, aChunk, n)
                                               : UMC::G711ExpandALaw(pSrc + nDone, aChunk, n);
            if (nStatus != UMC::UMC_OK)
                return UMC::UMC_ERR_FAILED;
            std::memcpy(pDst + 2 * nDone, aChunk, 2 * n);
            nDone += n;
        }
    }
    pOut->SetDataSize(2 * nBytes);
    pIn->MoveDataPointer(nBytes);

    m_dStart = m_dEnd;
    m_dEnd = m_dStart + static_cast<double>(nBytes / m_nChannels) / m_nSampleRate;
    pOut->SetTime(m_dStart, m_dEnd);
    ++m_nFrames;
    return UMC::UMC_OK;
}

UMC::Status CmUMCWrappedG711Decoder::GetInfo(UMC::BaseCodecParams* pParams)
{
    if (pParams == nullptr)
        return UMC::UMC_ERR_NULL_PTR;
    if (m_nChannels == 0)
        return UMC::UMC_ERR_NOT_INITIALIZED;
    UMC::AudioCodecParams* pAudio = UMC::DynamicCast<UMC::AudioCodecParams>(pParams);
    if (pAudio == nullptr)
        return UMC::UMC_ERR_FAILED;
    MakeG711StreamInfo(m_nCodecId, m_nSubtype, m_nChannels, m_nSampleRate, 16, pAudio->infoIn);
    UMC::AudioStreamInfo& out = pAudio->infoOut;
    out = UMC::AudioStreamInfo();
    out.nChannels = static_cast<int32_t>(m_nChannels);
    out.nSampleFrequency = static_cast<int32_t>(m_nSampleRate);
    out.nBitPerSample = 16;
    out.nBitRate = static_cast<uint32_t>(uint64_t(m_nSampleRate) * m_nChannels * 16);
    out.nStreamType = UMC::AUDIO_STREAM_TYPE_PCM;
    pAudio->nSuggestedInputSize = m_nInputStep;
    pAudio->nFrameCount = m_nFrames;
    return UMC::UMC_OK;
}

UMC::Status CmUMCWrappedG711Decoder::Close()
{
    Reset();
    m_nCodecId = 0;
    m_nSubtype = 0;
    m_nInputStep = 0;
    m_nOutputStep = 0;
    m_nChannels = 0;
    m_nSampleRate = 0;
    return UMC::UMC_OK;
}

UMC::Status CmUMCWrappedG711Decoder::Reset()
{
    m_nFrames = 0;
    m_dStart = 0.0;
    m_dEnd = 0.0;
    return UMC::UMC_OK;
}

UMC::Status CmUMCWrappedG711Decoder::GetDuration(float* pfSeconds)
{
    if (pfSeconds == nullptr)
        return UMC::UMC_ERR_NULL_PTR;
    if (m_nChannels == 0)
    {
        *pfSeconds = -1.0f;
        return UMC::UMC_ERR_NOT_INITIALIZED;
    }
    *pfSeconds = static_cast<float>(m_dEnd);
    return UMC::UMC_OK;
}

}  // namespace NmGenericAudio
