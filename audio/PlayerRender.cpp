/*
 * Opens an audio render, falling back through simpler kinds, and feeds it decoded PCM or silence
 * in pieces of whatever size it offers. Open must succeed before Reopen or Write, since both use
 * the render and the parameter block that Create allocates. Those parameters hold the current
 * format: Reopen replaces it or puts the last good one back, and Write sizes silence from it.
 * Write also publishes the memory it touches, which PrefetchWrite reads through relaxed atomics;
 * reopening or destroying the render withdraws that publication until the next Write.
 */
#include "audio/PlayerRender.h"

#include "audio/kit/AudioRenderFactory.h"
#include "audio/kit/AudioRenderFormat.h"
#include "foundation/DiagnosticLog.h"
#include "foundation/Prefetch.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

namespace NmGenericAudio
{

namespace
{

// The format every render is first opened with: linear PCM, one channel,
// 8000 Hz, 16 bits.
const int INITIAL_CHANNELS = 1;
const int INITIAL_RATE = 8000;
// Agrees with the other initial values: 8000 Hz * 16 bits * 1 channel = 128000 bits per second.
// Change them together.
const uint32_t INITIAL_BIT_RATE = 128000;
const int INITIAL_BITS = 16;

// While the render's input buffer is full, the writer retries this often.
const int64_t RENDER_FULL_RETRY_MS = 5;

std::string RenderKindName(int nKind)
{
    const char* const NAMES[] = {"0 (null)", "1 (waveform)", "2 (DirectSound)"};
    return nKind >= 0 && nKind <= 2 ? NAMES[nKind] : std::to_string(nKind);
}

}  // namespace

// On success the caller owns the render, the parameters and the context, and releases them through
// the static Destroy. On failure they are already released and null. The parameters keep a raw
// pointer to the context, so it has to live as long as they do.
bool CmPlayerRender::Create(int nType, int nParameter, ImAudioRenderDecorator* pDecorator, UMC::AudioRender*& pRender,
                            UMC::AudioRenderParams*& pParams, UMC::HWNDModuleContext*& pContext, int& nKind)
{
    pRender = nullptr;
    nKind = UMC::AUDIO_RENDER_NULL;
    int nFirst = UMC::AUDIO_RENDER_NULL;
    // Type 2 with parameter 0 has no window handle to give DirectSound, so it starts at the
    // waveform render; an unknown type such as 7 keeps the NULL render set above.
    if (nType == 1 || (nType == 2 && nParameter == 0))
        nFirst = UMC::AUDIO_RENDER_WAVEFORM;
    else if (nType == 2)
        nFirst = UMC::AUDIO_RENDER_DIRECTSOUND;

    pParams = new (std::nothrow) UMC::AudioRenderParams();
    // A window handle is a 32-bit value; in a 64-bit process it is widened
    // with its sign, as the platform widens handles.
    pContext = new (std::nothrow) UMC::HWNDModuleContext(reinterpret_cast<void*>(static_cast<intptr_t>(nParameter)));
    if (pParams == nullptr || pContext == nullptr)
    {
        // Either allocation may have succeeded alone; Destroy accepts null for the other, and
        // pRender is still null here.
        Destroy(pRender, pParams, pContext);
        return false;
    }
    pParams->info.nChannels = INITIAL_CHANNELS;
    pParams->info.nSampleFrequency = INITIAL_RATE;
    pParams->info.nBitRate = INITIAL_BIT_RATE;
    pParams->info.nBitPerSample = INITIAL_BITS;
    pParams->info.nStreamType = UMC::AUDIO_STREAM_TYPE_PCM;
    pParams->pModuleContext = pContext;

    // Each candidate that cannot be opened gives way to the next.
    for (int nCandidate = nFirst; nCandidate >= UMC::AUDIO_RENDER_NULL; --nCandidate)
    {
        // Counting down relies on the order of the kind constants: from DirectSound the loop tries
        // waveform, then NULL. The parameters are shared by the candidates, while the render is
        // created anew for each.
        pRender = UMC::CreateAudioRender(nCandidate);
        if (pRender != nullptr && pDecorator != nullptr)
        {
            // A null result keeps the plain render. Otherwise the returned pointer replaces it,
            // and that pointer alone is deleted later.
            UMC::AudioRender* pDecorated = pDecorator->Decorate(pRender, nCandidate);
            pRender = pDecorated != nullptr ? pDecorated : pRender;
        }
        if (pRender != nullptr && pRender->Init(pParams) == UMC::UMC_OK)
        {
            nKind = nCandidate;
            return true;
        }
        if (NmDiagnosticLog::IsOn())
            NmDiagnosticLog::Write("player: audio render " + RenderKindName(nCandidate) +
                                   " cannot be opened, falling back");
        delete pRender;
        pRender = nullptr;
    }
    Destroy(pRender, pParams, pContext);
    return false;
}

void CmPlayerRender::Destroy(UMC::AudioRender*& pRender, UMC::AudioRenderParams*& pParams,
                             UMC::HWNDModuleContext*& pContext)
{
    if (pRender != nullptr)
    {
        pRender->Close();
        delete pRender;
        pRender = nullptr;
    }
    delete pParams;
    pParams = nullptr;
    delete pContext;
    pContext = nullptr;
}

bool CmPlayerRender::IsAvailable(int nType, int nParameter, int& nKind)
{
    UMC::AudioRender* pRender = nullptr;
    UMC::AudioRenderParams* pParams = nullptr;
    UMC::HWNDModuleContext* pContext = nullptr;
    // True means that some render opened, not that the requested kind did: if DirectSound fails
    // and waveform opens, the result is true and nKind says waveform.
    if (!Create(nType, nParameter, nullptr, pRender, pParams, pContext, nKind))
        return false;
    Destroy(pRender, pParams, pContext);
    return true;
}

bool CmPlayerRender::Open(int nType, int nParameter, ImAudioRenderDecorator* pDecorator, bool bPause)
{
    Destroy();
    m_bKeepingFormat = false;
    int nKind = UMC::AUDIO_RENDER_NULL;
    if (!Create(nType, nParameter, pDecorator, m_pRender, m_pParams, m_pContext, nKind))
        return false;
    if (NmDiagnosticLog::IsOn())
        NmDiagnosticLog::Write("player: audio render " + RenderKindName(nKind) + " opened");
    m_pRender->Pause(bPause);
    return true;
}

bool CmPlayerRender::Reopen(const UMC::AudioStreamInfo& info, bool& bKept)
{
    bKept = false;
    // An open may move what a write touches.
    m_pPublishedFor.store(nullptr, std::memory_order_relaxed);
    // Copied by value because the next line overwrites the block that Init reads; the copy is what
    // the fallback below returns to.
    const UMC::AudioStreamInfo good = m_pParams->info;
    m_pParams->info = info;
    const bool bPlayable = UMC::IsPlayableFormat(info);
    // An unplayable format short-circuits here, so Init never runs and the render stays open as it
    // was.
    const bool bOpened = bPlayable && m_pRender->Init(m_pParams) == UMC::UMC_OK;
    if (NmDiagnosticLog::IsOn())
        NmDiagnosticLog::Write("player: audio render " + std::string(bOpened ? "reopened" : "cannot open") + " for " +
                               std::to_string(info.nSampleFrequency) + " Hz, " + std::to_string(info.nChannels) +
                               " channels, " + std::to_string(info.nBitPerSample) + " bits");
    m_bKeepingFormat = !bOpened;
    if (bOpened)
        return true;
    // A format the render cannot open is the fault of the packet that
    // brought it: the packet is dropped, and the render goes on in the last
    // format it opened (a failed open may have closed it).
    m_pParams->info = good;
    bKept = true;
    // Only a failed Init needs the old format opened again. False therefore means that this second
    // Init failed too, and bKept is true even then.
    return !bPlayable || m_pRender->Init(m_pParams) == UMC::UMC_OK;
}

void CmPlayerRender::Close()
{
    if (m_pRender != nullptr)
        m_pRender->Pause(true);
    Destroy();
}

void CmPlayerRender::Destroy()
{
    // Cleared before the render is deleted: a later render could be allocated at the same address,
    // and Write would then take the old ranges for its own.
    m_pPublishedFor.store(nullptr, std::memory_order_relaxed);
    m_nPublished.store(0, std::memory_order_relaxed);
    Destroy(m_pRender, m_pParams, m_pContext);
}

void CmPlayerRender::Publish()
{
    UMC::HotRange ranges[MAX_HOT_RANGES];
    size_t n = 0;
    ranges[n++] = UMC::HotRange{m_pParams, sizeof(*m_pParams)};
    // The parameter block took the first slot, so the render may fill at most the remaining five
    // of six.
    n += m_pRender->GetHotRanges(ranges + n, MAX_HOT_RANGES - n);
    for (size_t i = 0; i < n; ++i)
    {
        m_published[i].p.store(ranges[i].p, std::memory_order_relaxed);
        m_published[i].nBytes.store(ranges[i].nBytes, std::memory_order_relaxed);
    }
    m_nPublished.store(n, std::memory_order_relaxed);
    m_pPublishedFor.store(m_pRender, std::memory_order_relaxed);
}

void CmPlayerRender::PrefetchWrite() const
{
    const size_t n = std::min<size_t>(m_nPublished.load(std::memory_order_relaxed), MAX_HOT_RANGES);
    for (size_t i = 0; i < n; ++i)
        NmPrefetch::Range(m_published[i].p.load(std::memory_order_relaxed),
                          m_published[i].nBytes.load(std::memory_order_relaxed));
}

// nWritten counts from the start of the whole frame, not of this call. After WRITE_FULL the caller
// must come back with the same nWritten, duration and bSilence, and with the decoder's PCM
// unchanged, or the rest will not join up with what was written.
int CmPlayerRender::Write(UMC::AudioData& audio, CmGenericAudioDecoder& decoder, int64_t llDurationMs, bool& bSilence,
                          bool bMayWait, unsigned& nWritten, const std::atomic<bool>& bStopRequested,
                          NmClock::ImClock& clock)
{
    if (m_pRender != nullptr && m_pPublishedFor.load(std::memory_order_relaxed) != m_pRender)
        Publish();
    audio.SetDataSize(0);
    audio.SetTime(0.0, 0.0);
    // The decoder's PCM stays as it is while this thread writes it: only the
    // thread that drives the loop decodes, and it is this one.
    const unsigned char* pPcm = nullptr;
    unsigned nBytes = 0;
    if (!bSilence && (!decoder.ViewDecoded(pPcm, nBytes) || nBytes == 0))
        bSilence = true;
    const UMC::AudioStreamInfo& format = m_pParams->info;
    if (bSilence)
    {
        // Whole sample frames are counted before bytes, so a fraction never splits a sample: 20 ms
        // at 8000 Hz, 16 bits, mono gives 160 frames and 320 bytes; at 11025 Hz, 220.5 is cut to
        // 220 frames. A negative duration counts as zero and writes nothing.
        const int64_t llFrames =
            static_cast<int64_t>(format.nSampleFrequency) * std::max<int64_t>(llDurationMs, 0) / 1000;
        nBytes = static_cast<unsigned>((format.nBitPerSample / 8) * format.nChannels * llFrames);
    }

    while (nWritten < nBytes)
    {
        const unsigned nRemaining = nBytes - nWritten;
        UMC::Status status = m_pRender->LockInputBuffer(&audio);
        if (status == UMC::UMC_ERR_NOT_ENOUGH_BUFFER && !bMayWait)
            return WRITE_FULL;
        while (status == UMC::UMC_ERR_NOT_ENOUGH_BUFFER && !bStopRequested)
        {
            clock.Sleep(RENDER_FULL_RETRY_MS);
            status = m_pRender->LockInputBuffer(&audio);
        }
        // A stop cuts the write short; that is the end asked for, not a
        // failure of the render.
        if (bStopRequested)
            return WRITE_DONE;
        if (status != UMC::UMC_OK)
            return WRITE_FAILED;
        // The render chooses the piece size: 320 bytes into 128-byte buffers go out as 128, 128
        // and 64.
        const unsigned nPiece = static_cast<unsigned>(std::min<size_t>(nRemaining, audio.GetBufferSize()));
        uint8_t* pDestination = audio.GetBufferPointer();
        // 8-bit PCM is unsigned with its midpoint at 0x80, so zeros would be full deflection
        // there; wider samples are signed and rest at zero.
        if (bSilence)
            std::memset(pDestination, format.nBitPerSample == 8 ? 0x80 : 0, nPiece);
        else
            std::memcpy(pDestination, pPcm + nWritten, nPiece);
        audio.SetDataSize(nPiece);
        audio.SetTime(0.0, 0.0);
        if (m_pRender->UnLockInputBuffer(&audio, UMC::UMC_OK) != UMC::UMC_OK)
            return WRITE_FAILED;
        // Advanced only after the unlock succeeded, so a piece the render refused is not counted
        // as written.
        nWritten += nPiece;
    }
    return WRITE_DONE;
}

}  // namespace NmGenericAudio
