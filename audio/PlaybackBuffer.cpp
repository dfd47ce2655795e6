/*
 * Keeps received audio frames in one list ascending by currentTime, with a running sum of their
 * durations. Frames enter through the two AddFrame overloads, or from RequestData at the end of a
 * lookup; GetFrameAt copies them out and normally leaves them buffered. The list, the sum, the
 * epoch and the last time handed out change together under the recursive lock, which lets these
 * methods call each other while holding it. Restart moves the epoch on, so that answers to older
 * requests are refused.
 */
#include "audio/PlaybackBuffer.h"

#include "audio/ByteDataAudio.h"

using NmGenericByteData::CmGenericAudioStreamDataPacket;
using NmThread::CmAutoLock;

namespace NmGenericAudio
{

namespace
{

const uint32_t MAX_FRAMES = 1000;
const uint32_t MIN_FRAMES = 2;
const int64_t MAX_DURATION_MS = 10000;
// Frames are handed out from just below 100 ms, so that a few frames whose
// rounded-up durations add up to 100 ms always qualify.
const int64_t MIN_DURATION_MS = 99;

// Null for an empty wrapper or any other kind of packet. The pointer is borrowed from the frame,
// so it must not outlive the frame's data.
const CmGenericAudioStreamDataPacket* AsAudioPacket(const CmAudioFrameDataWrapper& frame)
{
    if (frame.data.IsNull())
        return nullptr;
    const auto* pPacket = dynamic_cast<const CmGenericAudioStreamDataPacket*>(frame.data.Get());
    if (pPacket == nullptr || !pPacket->IsAudioStream())
        return nullptr;
    return pPacket;
}

}  // namespace

CmGenericAudioStreamPlaybackBuffer::CmGenericAudioStreamPlaybackBuffer()
    : m_nMaxFrames(MAX_FRAMES),
      m_nMinFrames(MIN_FRAMES),
      m_maxDuration(0, 0, 0, 0, MAX_DURATION_MS),
      m_minDuration(0, 0, 0, 0, MIN_DURATION_MS),
      m_totalDuration(CmTimeSpan::ZERO),
      m_nEpoch(0),
      m_lookupTime(CmDateTime::NULL_TIME),
      m_lastHandedOut(CmDateTime::NULL_TIME)
{
}

CmGenericAudioStreamPlaybackBuffer::~CmGenericAudioStreamPlaybackBuffer()
{
    Clear();
}

// The default source has nothing to give: the call succeeds, but with bHasProduced false
// GetFrameAt adds no frame.
bool CmGenericAudioStreamPlaybackBuffer::RequestData(CmAudioFrameDataWrapper& /*produced*/, bool& bHasProduced,
                                                     const CmDateTime& /*from*/)
{
    bHasProduced = false;
    return true;
}

CmTimeSpan CmGenericAudioStreamPlaybackBuffer::DurationOf(const CmAudioFrameDataWrapper& frame)
{
    const CmGenericAudioStreamDataPacket* pPacket = AsAudioPacket(frame);
    return pPacket == nullptr ? CmTimeSpan::ZERO : pPacket->GetDuration();
}

void CmGenericAudioStreamPlaybackBuffer::RemoveFrame(FrameList::iterator it)
{
    // Subtracted before the erase, which destroys the frame the duration is read from.
    m_totalDuration -= DurationOf(*it);
    m_frames.erase(it);
}

bool CmGenericAudioStreamPlaybackBuffer::AddFrame(const CmAudioFrameDataWrapper& frame)
{
    CmAutoLock guard(m_lock);
    if (AsAudioPacket(frame) == nullptr || frame.currentTime == CmDateTime::NULL_TIME)
        return false;
    const CmDateTime& t = frame.currentTime;
    // Counted before the frame is placed, so the duration check below already includes it; the
    // replacing branch takes the old frame's share off again.
    m_totalDuration += DurationOf(frame);

    auto firstNotEarlier = [&]() {
        FrameList::iterator it = m_frames.begin();
        while (it != m_frames.end() && it->currentTime < t)
            ++it;
        return it;
    };

    FrameList::iterator it = firstNotEarlier();
    if (it != m_frames.end())
    {
        // Never a second node for a time already covered: replace.
        m_totalDuration -= DurationOf(*it);
        *it = frame;
        return true;
    }

    // With 20 ms frames, 500 fill the 10000 ms; one more makes 10020, so a frame is removed and
    // the sum is back at 10000. The count is tested before the insertion, so the list can reach
    // 1001 frames.
    const bool bOverCount = m_frames.size() > m_nMaxFrames;
    const bool bOverDuration = m_totalDuration > m_maxDuration;
    if (m_frames.size() > 1 && (bOverCount || bOverDuration))
    {
        const CmDateTime& first = m_frames.front().currentTime;
        const CmDateTime& last = m_frames.back().currentTime;
        bool bRemoveFirst;
        if (t < first)
            bRemoveFirst = false;
        else if (t > last)
            bRemoveFirst = true;
        else
            bRemoveFirst = (t - first) > (last - t);  // a tie removes the newest
        RemoveFrame(bRemoveFirst ? m_frames.begin() : std::prev(m_frames.end()));
        // The place is searched again, because the removal may have erased the node an earlier
        // iterator stood on.
        m_frames.insert(firstNotEarlier(), frame);
        return true;
    }

    m_frames.push_back(frame);
    return true;
}

bool CmGenericAudioStreamPlaybackBuffer::GetFrameAt(CmAudioFrameDataWrapper& out, const CmDateTime& t, bool bDropOldest)
{
    CmAutoLock guard(m_lock);
    if (t == CmDateTime::NULL_TIME)
        return false;

    const size_t n = m_frames.size();
    FrameList::iterator found = m_frames.end();
    if (n >= m_nMinFrames && m_nMinFrames > 1 && m_totalDuration >= m_minDuration)
    {
        for (FrameList::iterator it = m_frames.begin(); it != m_frames.end(); ++it)
        {
            // Equal times mean the frame has no known end, so it covers every time from its start
            // on.
            const bool bNoSuccessor = it->nextTime == it->currentTime;
            if (t >= it->currentTime && (t < it->nextTime || bNoSuccessor))
            {
                found = it;
                break;
            }
        }
        // A time in a hole finds nothing: with frames covering 0 to 20 and 60 to 80, t = 40
        // matches neither. A time past the end gets the last frame again, so a caller must
        // recognise a repeat by its currentTime.
        if (found == m_frames.end())
        {
            if (t < m_frames.front().currentTime)
                found = m_frames.begin();
            else if (t > m_frames.back().currentTime)
                found = std::prev(m_frames.end());
        }
    }

    // Where the buffered data ends, or the looked-up time when there is none.
    const CmDateTime from = n > 0 ? m_frames.back().nextTime : t;

    // Kept as a flag, because adding a produced frame below may replace or erase the node that was
    // found.
    const bool bFound = found != m_frames.end();
    if (bFound)
    {
        out = *found;
        m_lastHandedOut = found->currentTime;
        if (bDropOldest && found != m_frames.begin())
        {
            const CmTimeSpan oldest = DurationOf(m_frames.front());
            // The oldest goes only if what remains still meets both minimums. Of six 20 ms frames
            // one may go, leaving 100 ms; of five none may, as 80 ms is below 99 and the next
            // lookup would find nothing.
            if (n - 1 >= m_nMinFrames && (m_totalDuration - oldest) >= m_minDuration)
                RemoveFrame(m_frames.begin());
        }
    }

    CmAudioFrameDataWrapper produced;
    bool bHasProduced = false;
    m_lookupTime = t;
    // Runs after the result was copied to the caller, so a frame produced here serves later
    // lookups only.
    if (RequestData(produced, bHasProduced, from) && bHasProduced && !produced.data.IsNull())
        AddFrame(produced);
    return bFound;
}

bool CmGenericAudioStreamPlaybackBuffer::AddFrame(const CmAudioFrameDataWrapper& frame, uint32_t nEpoch)
{
    CmAutoLock guard(m_lock);
    // The epoch is compared under the same lock that Restart takes, so no restart can slip in
    // between the check and the insertion. A frame requested at epoch 3 is refused once Restart
    // has made it 4.
    if (nEpoch != m_nEpoch || AsAudioPacket(frame) == nullptr || frame.currentTime == CmDateTime::NULL_TIME)
        return false;
    const CmDateTime& t = frame.currentTime;
    if (m_lastHandedOut != CmDateTime::NULL_TIME && t <= m_lastHandedOut)
        return false;
    FrameList::iterator later = m_frames.begin();
    while (later != m_frames.end() && later->currentTime < t)
        ++later;
    // Later than everything buffered: the plain overload appends it and enforces the bounds.
    if (later == m_frames.end())
        return AddFrame(frame);
    if (later->currentTime == t)
        return false;
    // An answer that came ahead of an earlier one: in between, keeping the
    // list ascending. Over the bounds, the oldest frame (long played) goes.
    m_frames.insert(later, frame);
    m_totalDuration += DurationOf(frame);
    // The new frame is already in the list here, hence the + 1: the limit is the same 1001 frames
    // as in the plain AddFrame. If the new frame is itself the oldest, nothing is removed.
    if (m_frames.size() > 2 && (m_frames.size() > m_nMaxFrames + 1 || m_totalDuration > m_maxDuration) &&
        m_frames.front().currentTime < t)
        RemoveFrame(m_frames.begin());
    return true;
}

void CmGenericAudioStreamPlaybackBuffer::Restart()
{
    // One hold of the lock covers all three steps, so no other thread sees an emptied buffer that
    // still accepts answers from the old epoch.
    CmAutoLock guard(m_lock);
    Clear();
    ++m_nEpoch;
    OnRestart();
}

uint32_t CmGenericAudioStreamPlaybackBuffer::GetEpoch() const
{
    CmAutoLock guard(m_lock);
    return m_nEpoch;
}

void CmGenericAudioStreamPlaybackBuffer::OnRestart() {}

void CmGenericAudioStreamPlaybackBuffer::Clear()
{
    CmAutoLock guard(m_lock);
    m_frames.clear();
    m_totalDuration = CmTimeSpan::ZERO;
    // With no last time kept, frames from earlier times can be stored again after a jump back. The
    // epoch stays as it is, so after a bare Clear, answers still on their way are accepted.
    m_lastHandedOut = CmDateTime::NULL_TIME;
}

void CmGenericAudioStreamPlaybackBuffer::Lock()
{
    m_lock.Lock();
}

void CmGenericAudioStreamPlaybackBuffer::Unlock()
{
    m_lock.Unlock();
}

unsigned CmGenericAudioStreamPlaybackBuffer::GetFrameCount() const
{
    CmAutoLock guard(m_lock);
    return static_cast<unsigned>(m_frames.size());
}

CmTimeSpan CmGenericAudioStreamPlaybackBuffer::GetTotalDuration() const
{
    // Locked because AddFrame changes the sum and the list in separate steps.
    CmAutoLock guard(m_lock);
    return m_totalDuration;
}

}  // namespace NmGenericAudio
