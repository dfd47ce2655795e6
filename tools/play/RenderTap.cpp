#include "tools/play/RenderTap.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "tools/play/Platform.h"

using NmThread::CmAutoLock;

namespace NmPlay
{

namespace
{

// Passes everything to the render it wraps and tells the tap about formats
// and pieces on the way.
class CmTapRender : public UMC::AudioRender
{
public:
    CmTapRender(UMC::AudioRender* pInner, int nKind, CmRenderTap& tap)
        : m_pInner(pInner),
          m_nKind(nKind),
          m_tap(tap)
    {
    }
    ~CmTapRender() override { delete m_pInner; }

    UMC::Status Init(UMC::AudioRenderParams* pParams) override
    {
        const UMC::Status status = m_pInner->Init(pParams);
        if (status == UMC::UMC_OK && pParams != nullptr)
            m_tap.OnOpened(m_nKind, pParams->info);
        return status;
    }
    UMC::Status Pause(bool bPause) override { return m_pInner->Pause(bPause); }
    UMC::Status SetVolume(float fVolume) override { return m_pInner->SetVolume(fVolume); }
    UMC::Status LockInputBuffer(UMC::AudioData* pData) override { return m_pInner->LockInputBuffer(pData); }
    UMC::Status UnLockInputBuffer(UMC::AudioData* pData, UMC::Status nStreamStatus) override
    {
        if (pData != nullptr)
            m_tap.OnPiece(*pData);
        return m_pInner->UnLockInputBuffer(pData, nStreamStatus);
    }
    UMC::Status Reset() override { return m_pInner->Reset(); }
    UMC::Status Close() override { return m_pInner->Close(); }
    size_t GetHotRanges(UMC::HotRange* pRanges, size_t nMax) const override
    {
        size_t n = 0;
        if (n < nMax)
            pRanges[n++] = UMC::HotRange{this, sizeof(*this)};
        if (n < nMax)
            pRanges[n++] = UMC::HotRange{&m_tap, sizeof(m_tap)};
        return n + m_pInner->GetHotRanges(pRanges + n, nMax - n);
    }

private:
    UMC::AudioRender* m_pInner;  // owned
    const int m_nKind;
    CmRenderTap& m_tap;
};

// The largest magnitude among the 16-bit samples of nBytes bytes (an odd last
// byte is no sample). A loop the compiler can make vector code of: a live
// process taps every piece of every player.
int PeakOf(const uint8_t* pData, size_t nBytes)
{
    int nPeak = 0;
    const size_t nSamples = nBytes / 2;
    for (size_t i = 0; i < nSamples; ++i)
    {
        int16_t nSample;
        std::memcpy(&nSample, pData + 2 * i, 2);
        const int nMagnitude = nSample < 0 ? -static_cast<int>(nSample) : static_cast<int>(nSample);
        nPeak = nMagnitude > nPeak ? nMagnitude : nPeak;
    }
    return nPeak;
}

}  // namespace

CmRenderTap::CmRenderTap(CmWavOutput* pWav, const std::string& sDevice)
    : m_pWav(pWav),
      m_sDevice(sDevice),
      m_nPlayedBytes(0)
{
    // The player opens its render with this format until the first packet
    // has been decoded.
    m_state.format.nChannels = 1;
    m_state.format.nSampleFrequency = 8000;
    m_state.format.nBitPerSample = 16;
}

CmRenderTap::~CmRenderTap() = default;

UMC::AudioRender* CmRenderTap::Decorate(UMC::AudioRender* pRender, int nKind)
{
    if (nKind == 1 && !m_sDevice.empty())
    {
        // The named device instead of the default one; should it be missing,
        // its Init fails and the player falls back as for any output.
        UMC::AudioRender* pDevice = CreateNamedDeviceRender(m_sDevice);
        if (pDevice != nullptr)
        {
            delete pRender;
            pRender = pDevice;
        }
    }
    return new CmTapRender(pRender, nKind, *this);
}

CmRenderTap::SmSnapshot CmRenderTap::TakeSnapshot()
{
    CmAutoLock lock(m_lock);
    // Copied before the reset, so each peak is handed out once and covers just the time since the
    // previous snapshot.
    SmSnapshot snapshot = m_state;
    m_state.nPeak = 0;
    return snapshot;
}

void CmRenderTap::RestartCount()
{
    CmAutoLock lock(m_lock);
    // Both go to zero together: the time is built from differences of the byte count.
    m_nPlayedBytes = 0;
    m_state.llPlayedMs = 0;
}

bool CmRenderTap::HasWavFailed(std::string& sError) const
{
    CmAutoLock lock(m_lock);
    if (m_pWav == nullptr || !m_pWav->HasFailed())
        return false;
    sError = m_pWav->GetError();
    return true;
}

void CmRenderTap::FinishWav()
{
    CmAutoLock lock(m_lock);
    if (m_pWav != nullptr)
        m_pWav->Finish();
}

void CmRenderTap::OnOpened(int nKind, const UMC::AudioStreamInfo& info)
{
    CmAutoLock lock(m_lock);
    m_state.nKind = nKind;
    const UMC::AudioStreamInfo& last = m_state.format;
    if (info.nChannels != last.nChannels || info.nSampleFrequency != last.nSampleFrequency ||
        info.nBitPerSample != last.nBitPerSample || m_state.nFormatChanges == 0)
    {
        // Keep counting in time: the bytes so far belong to the old format.
        m_state.format = info;
        ++m_state.nFormatChanges;
        m_nPlayedBytes = 0;
    }
    if (m_pWav != nullptr)
        m_pWav->SetFormat(info);
}

void CmRenderTap::OnPiece(const UMC::AudioData& piece)
{
    const size_t nBytes = piece.GetDataSize();
    const uint8_t* pData = piece.GetDataPointer();
    if (pData == nullptr || nBytes == 0)
        return;
    // Taken before the lock, and of no use unless the format has 16 bits a
    // sample, which only the lock can tell.
    const int nPiecePeak = PeakOf(pData, nBytes);
    CmAutoLock lock(m_lock);
    const UMC::AudioStreamInfo& format = m_state.format;
    // Recorded as handed to the render, before the render's volume.
    if (m_pWav != nullptr)
        m_pWav->Write(pData, nBytes);
    if (format.nBitPerSample != 16)
        return;
    m_state.nPeak = std::max(m_state.nPeak, nPiecePeak);
    m_state.bHeard = m_state.bHeard || m_state.nPeak > 0;
    const int64_t llBytesPerSecond = int64_t(format.nSampleFrequency) * format.nChannels * 2;
    if (llBytesPerSecond <= 0)
        return;
    const int64_t llBefore = int64_t(m_nPlayedBytes) * 1000 / llBytesPerSecond;
    m_nPlayedBytes += nBytes;
    m_state.llPlayedMs += int64_t(m_nPlayedBytes) * 1000 / llBytesPerSecond - llBefore;
}

}  // namespace NmPlay
