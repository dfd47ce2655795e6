#include "component/GotoWindow.h"

#include <algorithm>

namespace NmAudioPlayerComponent
{

namespace
{

// Answered request ids remembered to tell a repeated answer from one to a
// goto that was never sent.
const size_t REMEMBERED_ANSWERS = 64;
// Gotos remembered at most, current and stale: a server that leaves many
// unanswered must not make the list grow.
const size_t MAX_WAITING = 64;
// A frame longer than this says nothing about the next one's time.
const int64_t MAX_FRAME_MS = 2000;

}  // namespace

const int64_t CmGotoWindow::MAX_AHEAD_MS;
const int64_t CmGotoWindow::MARGIN_MS;
const int64_t CmGotoWindow::ANSWER_LIMIT_MS;
const int64_t CmGotoWindow::ANSWER_MIN_MS;
const int64_t CmGotoWindow::ANSWER_ROUND_TRIPS;
const int64_t CmGotoWindow::PROBE_MIN_ROUND_TRIP_MS;
const int64_t CmGotoWindow::PROBE_FRAME_MS;

int CmGotoWindow::SizeFor(bool bEnabled, bool bShrunk, int64_t llRoundTripMs, int64_t llFrameMs)
{
    if (!bEnabled || bShrunk || llRoundTripMs < 0 || llFrameMs <= 0)
        return 1;
    if (2 * llRoundTripMs < llFrameMs)
        return 1;
    int64_t llSize = (llRoundTripMs + MARGIN_MS + llFrameMs - 1) / llFrameMs;
    llSize = std::min<int64_t>(llSize, MAX_IN_FLIGHT);
    llSize = std::min<int64_t>(llSize, std::max<int64_t>(MAX_AHEAD_MS / llFrameMs, 1));
    return static_cast<int>(std::max<int64_t>(llSize, 1));
}

int64_t CmGotoWindow::AnswerLimitFor(int64_t llRoundTripMs)
{
    if (llRoundTripMs < 0)
        return ANSWER_LIMIT_MS;
    return std::min(ANSWER_LIMIT_MS, std::max(ANSWER_MIN_MS, ANSWER_ROUND_TRIPS * llRoundTripMs));
}

CmGotoWindow::CmGotoWindow()
    : m_bEnabled(true)
{
    Reset();
}

void CmGotoWindow::SetEnabled(bool bEnabled)
{
    m_bEnabled = bEnabled;
}

void CmGotoWindow::Reset()
{
    m_bShrunk = false;
    m_waiting.clear();
    m_late.clear();
    m_retry.clear();
    m_answered.clear();
    m_llLastRequestedMs = -1;
    m_llSmoothedRoundTripMs = -1;
    m_llRoundTripSpreadMs = 0;
    m_bSeeded = false;
    m_llFrameMs = -1;
    m_nMostInFlight = 0;
}

void CmGotoWindow::Restart()
{
    for (SmGoto& waiting : m_waiting)
        waiting.bStale = true;
    m_late.clear();
    m_retry.clear();
    m_llLastRequestedMs = -1;
}

void CmGotoWindow::SeedRoundTrip(int64_t llRoundTripMs)
{
    if (llRoundTripMs >= 0 && m_llSmoothedRoundTripMs < 0)
    {
        m_llSmoothedRoundTripMs = llRoundTripMs;
        m_llRoundTripSpreadMs = 0;
        m_bSeeded = true;
    }
}

int64_t CmGotoWindow::GetStepMs() const
{
    if (m_llFrameMs > 0)
        return m_llFrameMs;
    return m_llSmoothedRoundTripMs >= PROBE_MIN_ROUND_TRIP_MS ? PROBE_FRAME_MS : -1;
}

int CmGotoWindow::GetSize() const
{
    return SizeFor(m_bEnabled, m_bShrunk, GetRoundTripMs(), GetStepMs());
}

int64_t CmGotoWindow::GetRoundTripMs() const
{
    return m_llSmoothedRoundTripMs < 0 ? -1 : m_llSmoothedRoundTripMs + 2 * m_llRoundTripSpreadMs;
}

int CmGotoWindow::CountCurrent() const
{
    return static_cast<int>(
        std::count_if(m_waiting.begin(), m_waiting.end(), [](const SmGoto& waiting) { return !waiting.bStale; }));
}

bool CmGotoWindow::WasAnswered(int32_t nRequestId) const
{
    return std::find(m_answered.begin(), m_answered.end(), nRequestId) != m_answered.end();
}

void CmGotoWindow::ExpireMissing(int64_t llNowMs)
{
    // An open window keeps the full bound: a missing answer shrinks it for
    // the rest of the connection, which a late one on a jittery link must
    // not do.
    const int64_t llLimitMs = GetSize() == 1 ? AnswerLimitFor(GetRoundTripMs()) : ANSWER_LIMIT_MS;
    for (auto it = m_waiting.begin(); it != m_waiting.end();)
    {
        if (llNowMs - it->llSentMs < llLimitMs)
        {
            ++it;
            continue;
        }
        if (!it->bStale)
        {
            Shrink();
            m_retry.push_back(it->llTimeMs);
            m_late.push_back(*it);
            if (m_late.size() > MAX_WAITING)
                m_late.pop_front();
        }
        it = m_waiting.erase(it);
    }
}

bool CmGotoWindow::NextRequest(int64_t llFromMs, int64_t llClockMs, int64_t llNowMs, int64_t& llTimeMs)
{
    ExpireMissing(llNowMs);
    if (m_waiting.size() >= MAX_WAITING)
        return false;
    const int nSize = GetSize();
    const int nCurrent = CountCurrent();
    if (nSize == 1)
    {
        // One at a time, where the buffered data ends. The answer to the
        // last one gives the frame at or after its time, and the buffer
        // asks for what follows next: a request for the same or a later
        // time would add nothing but a wait. An earlier time goes at once.
        const bool bEarlier = nCurrent > 0 && llFromMs < m_llLastRequestedMs;
        if (nCurrent > 0 && !bEarlier && m_retry.empty())
            return false;
        llTimeMs = bEarlier || m_retry.empty() ? llFromMs : m_retry.front();
        m_retry.clear();
        return true;
    }
    if (nCurrent >= nSize)
        return false;
    if (!m_retry.empty())
    {
        llTimeMs = m_retry.front();
        m_retry.pop_front();
        return true;
    }
    const int64_t llStepMs = GetStepMs();
    // The next frame after the last one asked for, unless the data already
    // reaches further (the answers skipped a hole in the recording).
    int64_t llNext = llFromMs;
    if (m_llLastRequestedMs >= 0 && m_llLastRequestedMs + llStepMs > llNext)
        llNext = m_llLastRequestedMs + llStepMs;
    // At the start of a place (a start, a jump, a resume after an outage)
    // the window asks for the place itself: the player waits there for its
    // first frame and plays it however late it comes, so nothing of the
    // place is passed over. Data that has fallen behind the clock (a stall)
    // is not played, so the window then goes on where the clock will be when
    // the answers come: by whole frames, so that the first frame is at most a
    // frame late and a round trip under a frame asks for the place itself.
    if (m_llLastRequestedMs >= 0 && llNext < llClockMs)
    {
        const int64_t llDueFromMs = llClockMs + std::max<int64_t>(m_llSmoothedRoundTripMs, 0);
        if (llNext < llDueFromMs)
            llNext += (llDueFromMs - llNext) / llStepMs * llStepMs;
    }
    const int64_t llHorizonMs = std::min(MAX_AHEAD_MS, GetRoundTripMs() + MARGIN_MS);
    if (llNext - llClockMs >= llHorizonMs)
        return false;
    llTimeMs = llNext;
    return true;
}

void CmGotoWindow::OnSent(int32_t nRequestId, int64_t llTimeMs, int64_t llNowMs)
{
    m_waiting.push_back({nRequestId, llTimeMs, llNowMs, false});
    m_llLastRequestedMs = llTimeMs;
    m_nMostInFlight = std::max(m_nMostInFlight, CountCurrent());
}

void CmGotoWindow::NoteRoundTrip(int64_t llSampleMs)
{
    llSampleMs = std::max<int64_t>(llSampleMs, 0);
    // The login's round trip only stands in until a goto's own is known:
    // it includes the server's work for a new session.
    if (m_llSmoothedRoundTripMs < 0 || m_bSeeded)
    {
        m_bSeeded = false;
        // No spread yet: the margin covers the first answers' jitter.
        m_llSmoothedRoundTripMs = llSampleMs;
        m_llRoundTripSpreadMs = 0;
        return;
    }
    const int64_t llDeviation = llSampleMs > m_llSmoothedRoundTripMs ? llSampleMs - m_llSmoothedRoundTripMs
                                                                     : m_llSmoothedRoundTripMs - llSampleMs;
    m_llRoundTripSpreadMs = (3 * m_llRoundTripSpreadMs + llDeviation) / 4;
    m_llSmoothedRoundTripMs = (7 * m_llSmoothedRoundTripMs + llSampleMs) / 8;
}

int CmGotoWindow::OnAnswer(int32_t nRequestId, int64_t llNowMs, int64_t llFrameMs, int64_t llFrameDurationMs,
                           int64_t llFrameNextMs)
{
    auto it = std::find_if(m_waiting.begin(), m_waiting.end(),
                           [&](const SmGoto& waiting) { return waiting.nRequestId == nRequestId; });
    if (it == m_waiting.end())
    {
        // An answer after its goto was asked for again is still one of this
        // place (the buffer keeps a frame once), and its round trip widens
        // the bound: on a link slower than the bound, answers would
        // otherwise come only ever after it.
        auto late = std::find_if(m_late.begin(), m_late.end(),
                                 [&](const SmGoto& waiting) { return waiting.nRequestId == nRequestId; });
        if (late != m_late.end())
        {
            NoteRoundTrip(llNowMs - late->llSentMs);
            m_late.erase(late);
            m_answered.push_back(nRequestId);
            if (m_answered.size() > REMEMBERED_ANSWERS)
                m_answered.pop_front();
            return ANSWER_CURRENT;
        }
        if (!WasAnswered(nRequestId))
            return ANSWER_UNKNOWN;
        Shrink();
        return ANSWER_REPEAT;
    }
    m_answered.push_back(nRequestId);
    if (m_answered.size() > REMEMBERED_ANSWERS)
        m_answered.pop_front();
    if (it->bStale)
    {
        m_waiting.erase(it);
        return ANSWER_STALE;
    }
    // A goto of this place sent earlier is still unanswered: it comes later
    // (out of order) or not at all (missing).
    if (std::any_of(m_waiting.begin(), it, [](const SmGoto& waiting) { return !waiting.bStale; }))
        Shrink();
    NoteRoundTrip(llNowMs - it->llSentMs);
    if (llFrameMs >= 0)
    {
        int64_t llDuration = llFrameDurationMs;
        if (llDuration <= 0 && llFrameNextMs > llFrameMs)
            llDuration = llFrameNextMs - llFrameMs;
        if (llDuration > 0 && llDuration <= MAX_FRAME_MS)
            m_llFrameMs = llDuration;
    }
    m_waiting.erase(it);
    return ANSWER_CURRENT;
}

}  // namespace NmAudioPlayerComponent
