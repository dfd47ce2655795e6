/*
 * Plays PCM through an ALSA device opened in non-blocking mode. LockInputBuffer hands out m_piece
 * sized to the room the device reports, the caller fills it, and UnLockInputBuffer scales it by
 * the volume and writes it to the device. ALSA is kept from starting by itself: StartIfDue decides
 * when output begins, and it runs only inside LockInputBuffer, UnLockInputBuffer and Pause(false),
 * so a held start needs further calls. m_pPcm is non-null only while a device is open, which the
 * other methods test. No member is locked, so callers must order their calls.
 */
#include "audio/kit/posix/ALSAAudioRender.h"

#include "audio/kit/AudioRenderFormat.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

namespace UMC
{

namespace
{
const unsigned BUFFER_US = 200000;
const unsigned PERIOD_US = 20000;
const unsigned MIN_PIECE_MS = 5;
const unsigned MAX_PIECE_MS = 20;
const int WAIT_MS = 50;
const int MAX_WAITS = 40;

// ALSA prints its own diagnostics to standard error when a device cannot be
// opened (no card, no configuration). A failed open is reported through the
// status and answered by the player's fallback, so the library stays quiet.
void IgnoreAlsaMessage(const char*, int, const char*, int, const char*, ...) {}

void SilenceAlsaMessages()
{
    // The handler is shared by the whole process, so one setting serves every render, even when
    // first opens race on different threads.
    static std::once_flag once;
    std::call_once(once, [] { snd_lib_error_set_handler(&IgnoreAlsaMessage); });
}
}  // namespace

ALSAAudioRender::ALSAAudioRender(const std::string& sDevice)
    : m_sDevice(sDevice),
      m_pPcm(nullptr),
      m_nFrameBytes(0),
      m_nMinPieceFrames(0),
      m_nMaxPieceFrames(0),
      m_nStartFrames(0),
      m_bPaused(false),
      m_bHeld(false),
      m_fVolume(1.0f)
{
}

ALSAAudioRender::~ALSAAudioRender()
{
    Close();
}

bool ALSAAudioRender::Configure()
{
    snd_pcm_hw_params_t* pHw = nullptr;
    snd_pcm_sw_params_t* pSw = nullptr;
    if (snd_pcm_hw_params_malloc(&pHw) < 0)
        return false;
    if (snd_pcm_sw_params_malloc(&pSw) < 0)
    {
        snd_pcm_hw_params_free(pHw);
        return false;
    }
    unsigned nRate = static_cast<unsigned>(m_info.nSampleFrequency);
    unsigned nBufferUs = BUFFER_US;
    unsigned nPeriodUs = PERIOD_US;
    snd_pcm_uframes_t nBoundary = 0;
    snd_pcm_uframes_t nPeriod = 0;
    const snd_pcm_format_t nFormat = m_info.nBitPerSample == 16 ? SND_PCM_FORMAT_S16_LE : SND_PCM_FORMAT_U8;
    // The chain stops at the first failure, and its order counts: the hardware parameters are
    // installed before the software parameters are read. The rate must be met exactly, with ALSA
    // allowed to resample, while the buffer and period times are only wishes near which the device
    // chooses. The boundary as start threshold is above any possible fill level, so writing never
    // triggers a start.
    const bool bOk =
        snd_pcm_hw_params_any(m_pPcm, pHw) >= 0 &&
        snd_pcm_hw_params_set_access(m_pPcm, pHw, SND_PCM_ACCESS_RW_INTERLEAVED) >= 0 &&
        snd_pcm_hw_params_set_format(m_pPcm, pHw, nFormat) >= 0 &&
        snd_pcm_hw_params_set_channels(m_pPcm, pHw, static_cast<unsigned>(m_info.nChannels)) >= 0 &&
        snd_pcm_hw_params_set_rate_resample(m_pPcm, pHw, 1) >= 0 &&
        snd_pcm_hw_params_set_rate(m_pPcm, pHw, nRate, 0) >= 0 &&
        snd_pcm_hw_params_set_buffer_time_near(m_pPcm, pHw, &nBufferUs, nullptr) >= 0 &&
        snd_pcm_hw_params_set_period_time_near(m_pPcm, pHw, &nPeriodUs, nullptr) >= 0 &&
        snd_pcm_hw_params(m_pPcm, pHw) >= 0 && snd_pcm_hw_params_get_period_size(pHw, &nPeriod, nullptr) >= 0 &&
        snd_pcm_sw_params_current(m_pPcm, pSw) >= 0 && snd_pcm_sw_params_get_boundary(pSw, &nBoundary) >= 0 &&
        // The render starts the output itself, so that a held render stays
        // held however full its buffer is.
        snd_pcm_sw_params_set_start_threshold(m_pPcm, pSw, nBoundary) >= 0 &&
        snd_pcm_sw_params_set_avail_min(m_pPcm, pSw, nPeriod) >= 0 && snd_pcm_sw_params(m_pPcm, pSw) >= 0;
    snd_pcm_sw_params_free(pSw);
    snd_pcm_hw_params_free(pHw);
    return bOk;
}

Status ALSAAudioRender::Init(AudioRenderParams* pParams)
{
    if (pParams == nullptr)
        return UMC_ERR_NULL_PTR;
    if (m_pPcm != nullptr && IsSameFormat(pParams->info, m_info))
    {
        // Open for this format already: what is queued plays on.
        return Pause(false);
    }
    Close();
    if (!IsPlayableFormat(pParams->info))
        return UMC_ERR_FAILED;
    m_info = pParams->info;
    snd_pcm_t* pPcm = nullptr;
    SilenceAlsaMessages();
    // Non-blocking also governs the writes: a full device answers -EAGAIN there instead of
    // blocking.
    if (snd_pcm_open(&pPcm, m_sDevice.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0)
        return UMC_ERR_FAILED;
    // Set before Configure, which works on m_pPcm, and so that Close can release the handle when a
    // step fails.
    m_pPcm = pPcm;
    if (!Configure() || snd_pcm_prepare(m_pPcm) < 0)
    {
        Close();
        return UMC_ERR_FAILED;
    }
    m_nFrameBytes = GetFrameBytes(m_info);
    m_nMinPieceFrames = GetFramesFor(m_info, MIN_PIECE_MS);
    m_nMaxPieceFrames = GetFramesFor(m_info, MAX_PIECE_MS);
    m_nStartFrames = GetFramesFor(m_info, RENDER_START_MS);
    m_piece.assign(m_nMaxPieceFrames * m_nFrameBytes, 0);
    m_bPaused = false;
    m_bHeld = false;
    return UMC_OK;
}

bool ALSAAudioRender::Recover(long nError)
{
    // An underrun (-EPIPE), a suspend (-ESTRPIPE) or an interrupted call can be repaired; other
    // errors, such as a removed device, go back to the caller as failure. After an underrun the
    // device is prepared again, so StartIfDue holds it anew.
    if (nError == -EPIPE || nError == -ESTRPIPE || nError == -EINTR)
        return snd_pcm_recover(m_pPcm, static_cast<int>(nError), 1) >= 0;
    return false;
}

void ALSAAudioRender::StartIfDue()
{
    if (snd_pcm_state(m_pPcm) != SND_PCM_STATE_PREPARED)
    {
        m_bHeld = false;
        return;
    }
    snd_pcm_sframes_t nDelay = 0;
    // Without a reading the start quantity is assumed, so a failing delay query cannot hold the
    // output forever.
    if (snd_pcm_delay(m_pPcm, &nDelay) < 0)
        nDelay = static_cast<snd_pcm_sframes_t>(m_nStartFrames);
    if (nDelay <= 0)
    {
        m_bHeld = false;
        return;
    }
    // Prepared (opened, reset or recovered from running dry) with audio
    // queued: the start waits for enough of it, or for the first of it to
    // have waited long enough.
    const std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    if (!m_bHeld)
    {
        m_bHeld = true;
        m_heldSince = now;
    }
    // The hold time is noted above even while paused, so after a long pause the output can start
    // at once on resuming.
    if (m_bPaused)
        return;
    if (static_cast<size_t>(nDelay) >= m_nStartFrames ||
        now - m_heldSince >= std::chrono::milliseconds(RENDER_START_MS))
    {
        m_bHeld = false;
        snd_pcm_start(m_pPcm);
    }
}

Status ALSAAudioRender::Pause(bool bPause)
{
    if (m_pPcm == nullptr)
        return UMC_ERR_NOT_INITIALIZED;
    m_bPaused = bPause;
    const snd_pcm_state_t state = snd_pcm_state(m_pPcm);
    if (bPause && state == SND_PCM_STATE_RUNNING)
        snd_pcm_pause(m_pPcm, 1);
    else if (!bPause && state == SND_PCM_STATE_PAUSED)
        snd_pcm_pause(m_pPcm, 0);
    else if (!bPause)
        StartIfDue();
    return UMC_OK;
}

Status ALSAAudioRender::SetVolume(float fVolume)
{
    m_fVolume = std::max(0.0f, std::min(1.0f, fVolume));
    return UMC_OK;
}

Status ALSAAudioRender::LockInputBuffer(AudioData* pData)
{
    if (pData == nullptr)
        return UMC_ERR_NULL_PTR;
    if (m_pPcm == nullptr)
        return UMC_ERR_NOT_INITIALIZED;
    snd_pcm_sframes_t nAvail = snd_pcm_avail_update(m_pPcm);
    if (nAvail < 0)
    {
        if (!Recover(nAvail))
            return UMC_ERR_FAILED;
        nAvail = snd_pcm_avail_update(m_pPcm);
        if (nAvail < 0)
            return UMC_ERR_FAILED;
    }
    // Called before the room check, so a held start still falls due when the buffer is full and
    // the writer only polls.
    StartIfDue();
    if (static_cast<size_t>(nAvail) < m_nMinPieceFrames)
        return UMC_ERR_NOT_ENOUGH_BUFFER;
    const size_t nFrames = std::min(static_cast<size_t>(nAvail), m_nMaxPieceFrames);
    pData->SetBufferPointer(m_piece.data(), nFrames * m_nFrameBytes);
    pData->SetDataSize(0);
    pData->m_info = m_info;
    return UMC_OK;
}

Status ALSAAudioRender::UnLockInputBuffer(AudioData* pData, Status)
{
    if (pData == nullptr)
        return UMC_ERR_NULL_PTR;
    if (m_pPcm == nullptr)
        return UMC_ERR_NOT_INITIALIZED;
    if (pData->GetBufferPointer() != m_piece.data() || pData->GetDataSize() > pData->GetBufferSize())
        return UMC_ERR_FAILED;
    unsigned char* pBytes = m_piece.data();
    snd_pcm_uframes_t nLeft = pData->GetDataSize() / m_nFrameBytes;
    // Scaled in place and once, before the loop, so bytes retried after a wait or a recovery are
    // not scaled twice.
    ScaleSamples(pBytes, nLeft * m_nFrameBytes, m_info.nBitPerSample, m_fVolume);
    int nWaits = 0;
    while (nLeft > 0)
    {
        snd_pcm_sframes_t nWritten = snd_pcm_writei(m_pPcm, pBytes, nLeft);
        if (nWritten == -EAGAIN)
        {
            // The piece was free when it was handed out; give the device up
            // to two seconds to take the rest.
            if (++nWaits > MAX_WAITS)
                return UMC_ERR_FAILED;
            snd_pcm_wait(m_pPcm, WAIT_MS);
            continue;
        }
        if (nWritten < 0)
        {
            if (!Recover(nWritten))
                return UMC_ERR_FAILED;
            continue;
        }
        // The device may take only a part: with 4-byte frames, 300 of 480 written moves pBytes by
        // 1200 and leaves 180 for the next round.
        pBytes += static_cast<size_t>(nWritten) * m_nFrameBytes;
        nLeft -= static_cast<snd_pcm_uframes_t>(nWritten);
    }
    StartIfDue();
    return UMC_OK;
}

Status ALSAAudioRender::Reset()
{
    if (m_pPcm == nullptr)
        return UMC_ERR_NOT_INITIALIZED;
    // Dropping discards the queued audio and stops the device; snd_pcm_prepare below makes it
    // writable and startable again. m_bPaused stays as it was.
    snd_pcm_drop(m_pPcm);
    m_bHeld = false;
    return snd_pcm_prepare(m_pPcm) >= 0 ? UMC_OK : UMC_ERR_FAILED;
}

Status ALSAAudioRender::Close()
{
    if (m_pPcm != nullptr)
    {
        // Drops instead of draining, so closing does not wait for queued audio to play. The null
        // pointer afterwards makes a second Close, as from the destructor, harmless.
        snd_pcm_drop(m_pPcm);
        snd_pcm_close(m_pPcm);
        m_pPcm = nullptr;
    }
    m_piece.clear();
    return UMC_OK;
}

}  // namespace UMC
