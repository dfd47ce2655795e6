#include "audio/UMCWrappedPCMAudioDecoder.h"

#include "audio/Codecs.h"
#include "audio/kit/Memory.h"

namespace NmGenericAudio
{

CmUMCWrappedPCMAudioDecoder::CmUMCWrappedPCMAudioDecoder()
    : m_nStep(0), m_nChannels(0), m_nBits(0), m_nSampleRate(0), m_nFrames(0), m_dStart(0.0), m_dEnd(0.0)
{
    EnsureIPPInitialized();
}

CmUMCWrappedPCMAudioDecoder::~CmUMCWrappedPCMAudioDecoder()
{
    Close();
}

UMC::Status CmUMCWrappedPCMAudioDecoder::Init(UMC::BaseCodecParams* pParams)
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
    const unsigned nBits = static_cast<unsigned>(in.nBitPerSample);
    UMC::AudioStreamInfo checked;
    if (!MakePCMStreamInfo(nCodecId, nSubtype, nChannels, nRate, nBits, checked))
        return UMC::UMC_ERR_INVALID_STREAM;
    m_nChannels = nChannels;
    m_nBits = nBits;
    m_nSampleRate = nRate;
    m_nStep = nChannels * ((nBits + 4) / 8);
    return UMC::UMC_OK;
}

UMC::Status CmUMCWrappedPCMAudioDecoder::GetFrame(UMC::MediaData* pIn, UMC::MediaData* pOut)
{
    if (pIn == nullptr || pOut == nullptr)
        return UMC::UMC_ERR_NULL_PTR;
    if (pIn->GetDataSize() < m_nStep || pOut->GetBufferSize() < m_nStep)
        return UMC::UMC_ERR_NOT_ENOUGH_DATA;
    if (m_nStep == 0)
        return UMC::UMC_ERR_NOT_INITIALIZED;
    pOut->Reset();

    const size_t nFitting = pIn->GetDataSize() < pOut->GetBufferSize() ? pIn->GetDataSize() : pOut->GetBufferSize();
    const size_t nBytes = nFitting / m_nStep * m_nStep;
    if (UMC::CopyBytes(pIn->GetDataPointer(), pOut->GetBufferPointer(), nBytes) != UMC::UMC_OK)
        return UMC::UMC_ERR_FAILED;
    pOut->SetDataSize(nBytes);
    pIn->MoveDataPointer(nBytes);

    m_dStart = m_dEnd;
    m_dEnd = m_dStart + static_cast<double>(nBytes / m_nStep) / m_nSampleRate;
    pOut->SetTime(m_dStart, m_dEnd);
    ++m_nFrames;
    return UMC::UMC_OK;
}

UMC::Status CmUMCWrappedPCMAudioDecoder::GetInfo(UMC::BaseCodecParams* pParams)
{
    if (pParams == nullptr)
        return UMC::UMC_ERR_NULL_PTR;
    if (m_nStep == 0)
        return UMC::UMC_ERR_NOT_INITIALIZED;
    UMC::AudioCodecParams* pAudio = UMC::DynamicCast<UMC::AudioCodecParams>(pParams);
    if (pAudio == nullptr)
        return UMC::UMC_ERR_FAILED;
    MakePCMStreamInfo(1, 0, m_nChannels, m_nSampleRate, m_nBits, pAudio->infoIn);
    UMC::AudioStreamInfo& out = pAudio->infoOut;
    out = UMC::AudioStreamInfo();
    out.nChannels = static_cast<int32_t>(m_nChannels);
    out.nSampleFrequency = static_cast<int32_t>(m_nSampleRate);
    out.nBitPerSample = static_cast<int32_t>(m_nBits);
    const uint64_t nBitRate = uint64_t(m_nSampleRate) * m_nChannels * m_nBits;
    out.nBitRate = nBitRate > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(nBitRate);
    out.nStreamType = UMC::AUDIO_STREAM_TYPE_PCM;
    pAudio->nSuggestedInputSize = m_nStep;
    pAudio->nFrameCount = m_nFrames;
    return UMC::UMC_OK;
}

UMC::Status CmUMCWrappedPCMAudioDecoder::Close()
{
    Reset();
    m_nStep = 0;
    m_nChannels = 0;
    m_nBits = 0;
    m_nSampleRate = 0;
    return UMC::UMC_OK;
}

UMC::Status CmUMCWrappedPCMAudioDecoder::Reset()
{
    m_nFrames = 0;
    m_dStart = 0.0;
    m_dEnd = 0.0;
    return UMC::UMC_OK;
}

UMC::Status CmUMCWrappedPCMAudioDecoder::GetDuration(float* pfSeconds)
{
    if (pfSeconds == nullptr)
        return UMC::UMC_ERR_NULL_PTR;
    if (m_nStep == 0)
    {
        *pfSeconds = -1.0f;
        return UMC::UMC_ERR_NOT_INITIALIZED;
    }
    *pfSeconds = static_cast<float>(m_dEnd);
    return UMC::UMC_OK;
}

}  // namespace NmGenericAudio
