// Received recorded audio frames, ordered by recording time and bounded by
// count and total duration, for the playback loop.
//
// The lock is recursive and is held while RequestData runs: an override must
// not wait for a thread that needs this buffer. Subclasses guard their own
// fields with it too (Lock, Unlock).
#pragma once

#include "audio/AudioFrameDataWrapper.h"
#include "foundation/DateTime.h"
#include "foundation/ThreadMutex.h"
#include "foundation/TimeSpan.h"

#include <cstdint>
#include <list>

namespace NmGenericAudio
{

class CmGenericAudioStreamPlaybackBuffer
{
public:
    CmGenericAudioStreamPlaybackBuffer();
    virtual ~CmGenericAudioStreamPlaybackBuffer();

    CmGenericAudioStreamPlaybackBuffer(const CmGenericAudioStreamPlaybackBuffer&) = delete;
    CmGenericAudioStreamPlaybackBuffer& operator=(const CmGenericAudioStreamPlaybackBuffer&) = delete;

    // The hook through which the buffer asks for data from time `from` on,
    // called after every lookup. An override may deliver a frame at once
    // (fill `produced`, set bHasProduced, return true); the buffer adds it.
    virtual bool RequestData(CmAudioFrameDataWrapper& produced, bool& bHasProduced, const CmDateTime& from);

    // Stores a frame holding an audio stream packet; a frame not later than a
    // buffered one replaces the first such frame. False for anything else,
    // and for a frame stamped CmDateTime::NULL_TIME.
    bool AddFrame(const CmAudioFrameDataWrapper& frame);
    // The same for a frame that answers a request made while the buffer was
    // at restart nEpoch (GetEpoch): false, and nothing stored, when the
    // buffer has been restarted since. Answers may come out of time order
    // (several requests in flight), so the frame goes in at its place; one
    // whose time is already buffered, or not later than the last frame
    // handed out, is dropped (false): nothing is buffered or played twice.
    bool AddFrame(const CmAudioFrameDataWrapper& frame, uint32_t nEpoch);
    // The frame covering time t (the first or the last frame for a time
    // before or after all of them), once at least two frames and 99 ms are
    // buffered. Calls RequestData in any case, except for t equal to
    // CmDateTime::NULL_TIME, which finds nothing.
    bool GetFrameAt(CmAudioFrameDataWrapper& out, const CmDateTime& t, bool bDropOldest);
    void Clear();
    // The player starts over at another place: drops what is buffered, and
    // makes everything asked for before this call stale (see AddFrame with an
    // epoch); OnRestart runs under the lock.
    void Restart();
    // Counts the restarts; read under the lock together with whatever
    // decides that a frame belongs to the current requests.
    uint32_t GetEpoch() const;

    void Lock();
    void Unlock();

    // For diagnostics and tests.
    unsigned GetFrameCount() const;
    CmTimeSpan GetTotalDuration() const;

protected:
    // While RequestData runs: the time being looked up (where the player's
    // clock needs data), as opposed to `from`, where the buffered data ends.
    const CmDateTime& GetLookupTime() const { return m_lookupTime; }

    // Called by Restart with the lock held, after the frames are dropped: a
    // subclass that asks for data forgets the requests still unanswered.
    virtual void OnRestart();

    mutable NmThread::CmCriticalSection m_lock;

private:
    typedef std::list<CmAudioFrameDataWrapper> FrameList;

    static CmTimeSpan DurationOf(const CmAudioFrameDataWrapper& frame);
    void RemoveFrame(FrameList::iterator it);

    FrameList m_frames;  // ascending by currentTime
    const uint32_t m_nMaxFrames;
    const uint32_t m_nMinFrames;
    const CmTimeSpan m_maxDuration;
    const CmTimeSpan m_minDuration;
    CmTimeSpan m_totalDuration;  // sum of the packet durations of all frames
    uint32_t m_nEpoch;           // the number of restarts
    CmDateTime m_lookupTime;     // of the lookup in progress
    CmDateTime m_lastHandedOut;  // currentTime of the frame the last lookup found
};

}  // namespace NmGenericAudio
