/*
 * Decides start, run-dry and wait times from caller-supplied milliseconds, reading no clock
 * itself. Written feeds the queue model, and HeldUntil derives the run-dry time that
 * LiveSilenceTime and PlaybackWriteWait build on. CatchUpStallWaits steps through the stall
 * schedule, which StallSilenceTime runs to its end.
 */
#include "audio/RenderPacing.h"

#include "audio/kit/AudioRenderFormat.h"

#include <algorithm>
#include <climits>

namespace NmGenericAudio
{

namespace
{

const int64_t RENDER_START = static_cast<int64_t>(UMC::RENDER_START_MS);

}  // namespace

int64_t RenderStartTime(int64_t llHeldSince, int64_t llQueuedMs, int64_t llAt)
{
    if (llAt >= llHeldSince + RENDER_START)
        return llHeldSince + RENDER_START;
    return llQueuedMs >= RENDER_START ? llAt : -1;
}

void CmRenderQueue::Written(int64_t llAt, int64_t llMs)
{
    // A write at or after the run-dry time opens a new run, so its audio must reach the start
    // threshold afresh.
    if (m_llRunStart < 0 || llAt >= HeldUntil())
    {
        m_llRunStart = llAt;
        m_llPlayStart = -1;
        m_llRunMs = 0;
    }
    if (m_llPlayStart < 0 && llAt >= m_llRunStart + RENDER_START)
        m_llPlayStart = m_llRunStart + RENDER_START;
    m_llRunMs += llMs;
    if (m_llPlayStart < 0)
        m_llPlayStart = RenderStartTime(m_llRunStart, m_llRunMs, llAt);
}

int64_t CmRenderQueue::HeldUntil() const
{
    if (m_llRunStart < 0)
        return -1;
    // Until the start is known, the latest possible one is assumed: 20 ms written at 1000 gives
    // 1080. Another 40 ms at 1010 completes the threshold, so the answer drops to 1070.
    const int64_t llStart = m_llPlayStart >= 0 ? m_llPlayStart : m_llRunStart + RENDER_START;
    return llStart + m_llRunMs;
}

void CatchUpStallWaits(int64_t llNow, int64_t& llWaitStart, int64_t& llWait, int64_t& llT0, int& nBudget)
{
    while (nBudget > 0 && llNow >= llWaitStart + llWait)
    {
        const int64_t s = llWaitStart + llWait;  // when this wait would have timed out
        // Only the first timeout halves the wait and sets T0. With W = 40 the waits last 40, 15,
        // 10 and 5 ms, so silence falls due after 70.
        if (nBudget == LIVE_TIMEOUT_BUDGET)
        {
            llWait /= 2;
            llT0 = s;
        }
        llWait = std::max(llWait - LIVE_WAIT_STEP_MS, LIVE_MIN_WAIT_MS);
        --nBudget;
        llWaitStart = s;
    }
}

int64_t StallSilenceTime(int64_t llWaitStart, int64_t llWait, int nBudget)
{
    int64_t llT0 = 0;
    CatchUpStallWaits(INT64_MAX, llWaitStart, llWait, llT0, nBudget);
    return llWaitStart + llWait;
}

int64_t LiveSilenceTime(int64_t llScheduled, const CmRenderQueue& queue)
{
    const int64_t llHeld = queue.HeldUntil() - LIVE_MIN_WAIT_MS;
    return std::min(std::max(llScheduled, llHeld), llScheduled + RENDER_START);
}

int64_t PlaybackWriteWait(const CmRenderQueue& queue, int64_t llNow)
{
    if (!queue.HasStarted())
        return 0;
    // With audio held until 1200 at time 1000, this waits 119 ms.
    return std::max<int64_t>(queue.HeldUntil() - llNow - PLAYBACK_LEAD_MS - 1, 0);
}

int64_t PlaybackStartSilenceDue(int64_t llRunStart, int64_t llWrittenMs, int64_t llNow)
{
    return std::max<int64_t>(llNow - llRunStart - PLAYBACK_START_SILENCE_GRACE_MS - llWrittenMs, 0);
}

}  // namespace NmGenericAudio
