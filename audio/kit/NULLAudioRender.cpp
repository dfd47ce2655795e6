/*
 * Simulates an audio output by arithmetic on the clock: no thread runs, and the queue shrinks only
 * when a call brings it up to date through Drain. A writer takes the piece from LockInputBuffer,
 * fills it and gives it back to UnLockInputBuffer, which counts its frames and ignores its bytes.
 * Before a successful Init and after Close no piece is handed out or taken in. Apart from the
 * atomic dry-run count the state has no lock, so calls from several threads need outside ordering.
 */
#include "audio/kit/NULLAudioRender.h"

#include "audio/kit/AudioRenderFormat.h"

#include <algorithm>

namespace UMC
{

namespace
{
const unsigned BUFFER_MS = 200;
const unsigned MIN_PIECE_MS = 5;
const unsigned MAX_PIECE_MS = 20;
}  // namespace

NULLAudioRender::NULLAudioRender()
    : m_bOpen(false),
      m_bPaused(false),
      m_fVolume(1.0f),
      m_nFrameBytes(0),
      m_nCapacityFrames(0),
      m_nMinPieceFrames(0),
      m_nMaxPieceFrames(0),
      m_nStartFrames(0),
      m_nQueuedFrames(0),
      m_bDraining(false),
      m_nDryRuns(0),
      m_nFramesWritten(0),
      m_nFramesPlayed(0)
{
}

NULLAudioRender::~NULLAudioRender()
{
    Close();
}

Status NULLAudioRender::Init(AudioRenderParams* pParams)
{
    if (pParams == nullptr)
        return UMC_ERR_NULL_PTR;
    if (m_bOpen && IsSameFormat(pParams->info, m_info))
    {
        // Open for this format already: what is queued plays on.
        Drain(Clock::now());
        m_bPaused = false;
        return UMC_OK;
    }
    // Closed before the format is checked, so a format that cannot be played leaves the render
    // closed even if it was playing another one.
    Close();
    if (!IsPlayableFormat(pParams->info))
        return UMC_ERR_FAILED;
    m_info = pParams->info;
    m_nFrameBytes = GetFrameBytes(m_info);
    m_nCapacityFrames = GetFramesFor(m_info, BUFFER_MS);
    m_nMinPieceFrames = GetFramesFor(m_info, MIN_PIECE_MS);
    m_nMaxPieceFrames = GetFramesFor(m_info, MAX_PIECE_MS);
    m_nStartFrames = GetFramesFor(m_info, RENDER_START_MS);
    m_piece.assign(m_nMaxPieceFrames * m_nFrameBytes, 0);
    m_nQueuedFrames = 0;
    m_bDraining = false;
    m_nFramesWritten = 0;
    m_nFramesPlayed = 0;
    m_bPaused = false;
    m_lastDrain = Clock::now();
    m_bOpen = true;
    return UMC_OK;
}

void NULLAudioRender::Drain(Clock::time_point now)
{
    if (m_bPaused || m_nQueuedFrames == 0)
    {
        // Moving m_lastDrain along without playing keeps paused or empty time from being charged
        // to frames later.
        m_lastDrain = now;
        return;
    }
    if (!m_bDraining)
    {
        // Held until enough is queued, or until the first of it has waited
        // the start time: then it has been draining since that moment.
        const Clock::time_point due = m_heldSince + std::chrono::milliseconds(RENDER_START_MS);
        if (m_nQueuedFrames < m_nStartFrames && now < due)
        {
            m_lastDrain = now;
            return;
        }
        m_bDraining = true;
        // A start by waiting is dated back to due: if this call comes 30 ms after it, 30 ms of
        // audio have played by now. A start by quantity counts from now.
        m_lastDrain = m_nQueuedFrames >= m_nStartFrames ? now : due;
    }
    const int64_t nElapsedNs = std::chrono::duration_cast<std::chrono::nanoseconds>(now - m_lastDrain).count();
    const uint64_t nRate = static_cast<uint64_t>(m_info.nSampleFrequency);
    const uint64_t nPlayed = static_cast<uint64_t>(std::max<int64_t>(nElapsedNs, 0)) * nRate / 1000000000u;
    if (nPlayed >= m_nQueuedFrames)
    {
        // Ran dry: held again until the next start.
        m_nFramesPlayed += m_nQueuedFrames;
        m_nQueuedFrames = 0;
        m_bDraining = false;
        ++m_nDryRuns;
        m_lastDrain = now;
        return;
    }
    // At 44100 Hz, 1 ms gives 44 whole frames; those account for 997732 ns, so m_lastDrain
    // advances by that much and the other 2268 ns count next time. Moving it to now would lose
    // them and play too slowly.
    m_nQueuedFrames -= static_cast<size_t>(nPlayed);
    m_nFramesPlayed += nPlayed;
    // Keep the fraction of a frame that has not played yet.
    m_lastDrain += std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(nPlayed * 1000000000u / nRate));
}

uint64_t NULLAudioRender::GetFramesPlayed()
{
    if (m_bOpen)
        Drain(Clock::now());
    return m_nFramesPlayed;
}

Status NULLAudioRender::Pause(bool bPause)
{
    if (!m_bOpen)
        return UMC_ERR_NOT_INITIALIZED;
    const Clock::time_point now = Clock::now();
    // Settled under the old pause state first: time before a pause is played, time spent paused is
    // skipped.
    Drain(now);
    // A start still held waits its full time again after a pause.
    if (!bPause && m_bPaused && !m_bDraining)
        m_heldSince = now;
    m_bPaused = bPause;
    return UMC_OK;
}

Status NULLAudioRender::SetVolume(float fVolume)
{
    m_fVolume = std::max(0.0f, std::min(1.0f, fVolume));
    return UMC_OK;
}

Status NULLAudioRender::LockInputBuffer(AudioData* pData)
{
    if (pData == nullptr)
        return UMC_ERR_NULL_PTR;
    if (!m_bOpen)
        return UMC_ERR_NOT_INITIALIZED;
    Drain(Clock::now());
    const size_t nFree = m_nCapacityFrames - m_nQueuedFrames;
    if (nFree < m_nMinPieceFrames)
        return UMC_ERR_NOT_ENOUGH_BUFFER;
    const size_t nFrames = std::min(nFree, m_nMaxPieceFrames);
    pData->SetBufferPointer(m_piece.data(), nFrames * m_nFrameBytes);
    // SetBufferPointer made the data size the whole buffer; at 0 a piece returned unwritten queues
    // nothing.
    pData->SetDataSize(0);
    pData->m_info = m_info;
    return UMC_OK;
}

Status NULLAudioRender::UnLockInputBuffer(AudioData* pData, Status)
{
    if (pData == nullptr)
        return UMC_ERR_NULL_PTR;
    if (!m_bOpen)
        return UMC_ERR_NOT_INITIALIZED;
    if (pData->GetBufferPointer() != m_piece.data() || pData->GetDataSize() > pData->GetBufferSize())
        return UMC_ERR_FAILED;
    // One moment for the whole call: the draining up to now, the frames
    // queued at it, and the start they may complete.
    const Clock::time_point now = Clock::now();
    Drain(now);
    // A trailing part of a frame is dropped, and the clamp keeps the queue within its capacity, so
    // nFree in LockInputBuffer cannot wrap below 0.
    const size_t nFrames = std::min(pData->GetDataSize() / m_nFrameBytes, m_nCapacityFrames - m_nQueuedFrames);
    if (!m_bDraining && m_nQueuedFrames == 0 && nFrames > 0)
        m_heldSince = now;
    m_nQueuedFrames += nFrames;
    // Starts the draining at once when this write completed the start.
    Drain(now);
    m_nFramesWritten += nFrames;
    return UMC_OK;
}

size_t NULLAudioRender::GetHotRanges(HotRange* pRanges, size_t nMax) const
{
    size_t n = 0;
    if (n < nMax)
        pRanges[n++] = HotRange{this, sizeof(*this)};
    // This range holds only until Close or an Init for another format frees the vector.
    if (n < nMax && !m_piece.empty())
        pRanges[n++] = HotRange{m_piece.data(), m_piece.size()};
    return n;
}

Status NULLAudioRender::Reset()
{
    if (!m_bOpen)
        return UMC_ERR_NOT_INITIALIZED;
    // The pause state and both frame counters survive a reset; dropped frames are not counted as
    // played.
    m_nQueuedFrames = 0;
    m_bDraining = false;
    m_lastDrain = Clock::now();
    return UMC_OK;
}

Status NULLAudioRender::Close()
{
    m_bOpen = false;
    m_nQueuedFrames = 0;
    m_bDraining = false;
    m_piece.clear();
    m_piece.shrink_to_fit();
    return UMC_OK;
}

}  // namespace UMC
