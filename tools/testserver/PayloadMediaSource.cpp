/*
 * Keeps two lists of payloads under one lock and copies frames out of them. The recording is
 * searched by time and is not changed by reading. The live sequence is a ring whose position and
 * clock move on with every call, so all callers of one object draw from the same stream.
 */
#include "tools/testserver/PayloadMediaSource.h"

#include <algorithm>

namespace NmTestServer
{

namespace
{

// A live sequence that lags the caller's clock by more than this starts anew.
const int64_t LIVE_RESTART_LAG_MS = 1000;

}  // namespace

CmPayloadMediaSource::CmPayloadMediaSource(const std::string& sGuid, const std::string& sDisplayName)
    : m_sGuid(sGuid),
      m_sDisplayName(sDisplayName),
      m_nNextLive(0),
      m_llNextLiveMs(0),
      m_llPrevLiveMs(0)
{
}

void CmPayloadMediaSource::AddRecordedFrame(int64_t llTimeMs, int64_t llDurationMs,
                                            const std::vector<unsigned char>& payload)
{
    std::lock_guard<std::mutex> guard(m_lock);
    CmStoredFrame stored{llTimeMs, llDurationMs, payload};
    // upper_bound places a frame after those with the same time, so equal times keep the order in
    // which they were added.
    auto it = std::upper_bound(m_recording.begin(), m_recording.end(), llTimeMs,
                               [](int64_t llTime, const CmStoredFrame& frame) { return llTime < frame.llTimeMs; });
    m_recording.insert(it, stored);
}

void CmPayloadMediaSource::AddLivePayload(const std::vector<unsigned char>& payload, int64_t llDurationMs)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_live.push_back(CmStoredFrame{0, llDurationMs, payload});
}

bool CmPayloadMediaSource::NextLiveFrame(int64_t llNowMs, CmMediaFrame& frame)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_live.empty())
    {
        return false;
    }
    // Only the clock restarts; the position in the ring carries on. If the next frame was due at
    // 5040 and the caller comes at 7000, the frame gets 7000 and no previous time.
    if (m_llNextLiveMs == 0 || m_llNextLiveMs < llNowMs - LIVE_RESTART_LAG_MS)
    {
        m_llNextLiveMs = llNowMs;
        m_llPrevLiveMs = 0;
    }
    const CmStoredFrame& stored = m_live[m_nNextLive];
    // Payloads are only ever appended, so the index stays within the list.
    m_nNextLive = (m_nNextLive + 1) % m_live.size();

    frame.payload = stored.payload;
    frame.llTimeMs = m_llNextLiveMs;
    frame.llDurationMs = stored.llDurationMs;
    frame.llPrevMs = m_llPrevLiveMs;
    frame.llNextMs = m_llNextLiveMs + stored.llDurationMs;
    m_llPrevLiveMs = m_llNextLiveMs;
    m_llNextLiveMs += stored.llDurationMs;
    return true;
}

bool CmPayloadMediaSource::FindRecordedFrame(int64_t llTimeMs, CmMediaFrame& frame)
{
    std::lock_guard<std::mutex> guard(m_lock);
    for (size_t i = 0; i < m_recording.size(); ++i)
    {
        const CmStoredFrame& stored = m_recording[i];
        const bool bContains = stored.llTimeMs <= llTimeMs && llTimeMs < stored.llTimeMs + stored.llDurationMs;
        // Skips frames that ended before the time asked for. With 40 ms frames at 1000 and 1100,
        // 1039 finds the first, 1040 the second and 1140 nothing.
        if (!bContains && stored.llTimeMs <= llTimeMs)
        {
            continue;
        }
        frame.payload = stored.payload;
        frame.llTimeMs = stored.llTimeMs;
        frame.llDurationMs = stored.llDurationMs;
        frame.llPrevMs = i > 0 ? m_recording[i - 1].llTimeMs : 0;
        frame.llNextMs = i + 1 < m_recording.size() ? m_recording[i + 1].llTimeMs : 0;
        return true;
    }
    return false;
}

}  // namespace NmTestServer
