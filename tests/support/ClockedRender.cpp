/*
 * Plays queued 16-bit audio by an injected clock and puts the samples it takes out on a shared
 * tape. It has no thread of its own: queued audio moves only when a public call reaches Drain,
 * which takes out what FramesDue says is owed. LockInputBuffer lends out m_piece, and
 * UnLockInputBuffer copies what was written there into the queue; both fail until Init has
 * succeeded. Drain and FramesDue rely on the caller holding m_mutex, which is taken before the
 * tape's own lock.
 */
#include "tests/support/ClockedRender.h"

#include "audio/kit/AudioRenderFormat.h"

#include <algorithm>
#include <cstring>

namespace NmTestSupport
{

namespace
{
const unsigned BUFFER_MS = 200;
const unsigned MAX_PIECE_MS = 20;
const unsigned MIN_PIECE_MS = 5;
}  // namespace

// Both lists grow under one lock, so index i in one belongs to index i in the other.
void CmDeviceTape::Play(int16_t nSample, int64_t llAt)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_played.push_back(nSample);
    m_playedAt.push_back(llAt);
}

void CmDeviceTape::RanDry(int64_t llAt)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_dryRuns.push_back(llAt);
}

std::vector<int16_t> CmDeviceTape::GetPlayed() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_played;
}

std::vector<int64_t> CmDeviceTape::GetPlayedAt() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_playedAt;
}

std::vector<int64_t> CmDeviceTape::GetDryRuns() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_dryRuns;
}

CmClockedRender::CmClockedRender(NmClock::ImClock& clock, const SmDeviceModel& model, CmDeviceTape& tape)
    : m_clock(clock),
      m_model(model),
      m_tape(tape)
{
}

UMC::Status CmClockedRender::Init(UMC::AudioRenderParams* pParams)
{
    if (pParams == nullptr)
        return UMC::UMC_ERR_NULL_PTR;
    if (!UMC::IsPlayableFormat(pParams->info) || pParams->info.nBitPerSample != 16)
        return UMC::UMC_ERR_FAILED;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_nRate = static_cast<unsigned>(pParams->info.nSampleFrequency);
    m_nFrameBytes = UMC::GetFrameBytes(pParams->info);
    m_nCapacityFrames = UMC::GetFramesFor(pParams->info, BUFFER_MS);
    m_piece.assign(UMC::GetFramesFor(pParams->info, MAX_PIECE_MS) * m_nFrameBytes, 0);
    m_queued.clear();
    m_bDraining = false;
    m_bPaused = false;
    m_nPosition = 0;
    m_bOpen = true;
    return UMC::UMC_OK;
}

// At 8000 Hz and 100 percent, with draining begun at 0 and now at 50, 400 frames are owed in all.
// Bursts of 20 ms round 50 down to 40, giving 320; a stall from 30 to 60 instead leaves 30 ms,
// giving 240. Frames already taken are then subtracted.
int64_t CmClockedRender::FramesDue(int64_t llNow) const
{
    // A stall takes its time out of the draining.
    int64_t llStalled = 0;
    if (m_model.llStallFromMs >= 0)
        llStalled = std::max<int64_t>(
            std::min(llNow, m_model.llStallToMs) - std::max(m_llDrainOrigin, m_model.llStallFromMs), 0);
    int64_t llMs = std::max<int64_t>(llNow - m_llDrainOrigin - llStalled, 0);
    if (m_model.llBurstMs > 0)
        llMs -= llMs % m_model.llBurstMs;
    return llMs * static_cast<int64_t>(m_nRate) * m_model.nRatePercent / 100 / 1000 - m_llTakenFrames;
}

void CmClockedRender::Drain()
{
    const int64_t llNow = m_clock.Now();
    if (m_bPaused || m_queued.empty())
        return;
    if (!m_bDraining)
    {
        const int64_t llStart = UMC::RENDER_START_MS;
        const size_t nStartFrames = static_cast<size_t>(m_nRate) * llStart / 1000;
        if (m_queued.size() < nStartFrames && llNow < m_llHeldSince + llStart)
            return;
        m_bDraining = true;
        // If the wait ran out between calls, the start is backdated: noticed 30 ms late, it owes
        // 30 ms of audio at once.
        m_llDrainOrigin = m_queued.size() >= nStartFrames ? llNow : m_llHeldSince + llStart;
        m_llTakenFrames = 0;
    }
    const int64_t llDue = FramesDue(llNow);
    const size_t nPlayed = static_cast<size_t>(std::min<int64_t>(std::max<int64_t>(llDue, 0), m_queued.size()));
    const int64_t llRate = static_cast<int64_t>(m_nRate) * m_model.nRatePercent / 100;
    for (size_t i = 0; i < nPlayed; ++i)
    {
        // The time follows from the sample's place, not from when Drain ran: origin 1000 with 400
        // frames taken at 8000 Hz gives 1050.
        m_tape.Play(m_queued.front(), m_llDrainOrigin + (m_llTakenFrames + static_cast<int64_t>(i)) * 1000 / llRate);
        m_queued.pop_front();
    }
    m_llTakenFrames += static_cast<int64_t>(nPlayed);
    m_nPosition += nPlayed;
    if (m_queued.empty())
    {
        // Ran dry: held again until the next start.
        m_bDraining = false;
        m_tape.RanDry(llNow);
    }
}

UMC::Status CmClockedRender::Pause(bool bPause)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_bOpen)
        return UMC::UMC_ERR_NOT_INITIALIZED;
    // Settles the time up to now under the old pause state before that state changes.
    Drain();
    // Paused, the device holds what it has; it starts over when resumed.
    if (bPause)
        m_bDraining = false;
    if (!bPause && m_bPaused)
        m_llHeldSince = m_clock.Now();
    m_bPaused = bPause;
    return UMC::UMC_OK;
}

UMC::Status CmClockedRender::SetVolume(float)
{
    return UMC::UMC_OK;
}

UMC::Status CmClockedRender::LockInputBuffer(UMC::AudioData* pData)
{
    if (pData == nullptr)
        return UMC::UMC_ERR_NULL_PTR;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_bOpen)
        return UMC::UMC_ERR_NOT_INITIALIZED;
    Drain();
    const size_t nFree = m_nCapacityFrames - std::min(m_queued.size(), m_nCapacityFrames);
    // At 8000 Hz fewer than 40 free frames are refused, which spares the caller tiny pieces.
    if (nFree < static_cast<size_t>(m_nRate) * MIN_PIECE_MS / 1000)
        return UMC::UMC_ERR_NOT_ENOUGH_BUFFER;
    const size_t nFrames = std::min(nFree, m_piece.size() / m_nFrameBytes);
    pData->SetBufferPointer(m_piece.data(), nFrames * m_nFrameBytes);
    pData->SetDataSize(0);
    return UMC::UMC_OK;
}

UMC::Status CmClockedRender::UnLockInputBuffer(UMC::AudioData* pData, UMC::Status)
{
    if (pData == nullptr)
        return UMC::UMC_ERR_NULL_PTR;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_bOpen || pData->GetBufferPointer() != m_piece.data() || pData->GetDataSize() > pData->GetBufferSize())
        return UMC::UMC_ERR_FAILED;
    // Old audio is taken out first, so a queue that ran dry before this write is recorded as a gap
    // and the new audio begins a fresh wait.
    Drain();
    const size_t nFrames = pData->GetDataSize() / m_nFrameBytes;
    if (!m_bDraining && m_queued.empty() && nFrames > 0)
        m_llHeldSince = m_clock.Now();
    for (size_t i = 0; i < nFrames; ++i)
    {
        int16_t nSample = 0;
        // Only the first two bytes of each frame are kept, so with several channels the tape holds
        // the first.
        std::memcpy(&nSample, m_piece.data() + i * m_nFrameBytes, sizeof nSample);
        m_queued.push_back(nSample);
    }
    // Drains again because this write may have queued enough to start the device at once.
    Drain();
    return UMC::UMC_OK;
}

UMC::Status CmClockedRender::Reset()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_bOpen)
        return UMC::UMC_ERR_NOT_INITIALIZED;
    // What was due before the reset still reaches the tape; the rest is dropped without counting
    // as a dry run.
    Drain();
    m_queued.clear();
    m_bDraining = false;
    m_nPosition = 0;
    ++m_nResets;
    return UMC::UMC_OK;
}

UMC::Status CmClockedRender::Close()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_bOpen)
        Drain();
    m_bOpen = false;
    m_queued.clear();
    return UMC::UMC_OK;
}

// Gives the position as the last Drain left it; moving the clock alone does not change it.
uint64_t CmClockedRender::GetPosition() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nPosition;
}

unsigned CmClockedRender::GetResets() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nResets;
}

}  // namespace NmTestSupport
