#include "audio/PlaybackLoop.h"

#include "audio/ByteDataAudio.h"
#include "audio/GenericAudioPlayer.h"
#include "audio/PlaybackResync.h"

#include <algorithm>

namespace NmGenericAudio
{

namespace
{

const int64_t PLAYBACK_WAIT_MS = 5;
const int64_t PLAYBACK_MAX_SILENCE_CHUNK_MS = 100;
const int64_t PLAYBACK_MIN_SILENCE_CHUNK_MS = 5;
const int64_t PLAYBACK_STALE_SILENCE_MS = 30;
const int64_t PLAYBACK_MAX_BEHIND_AT_START_MS = 200;
const int64_t PLAYBACK_MAX_UNFILLED_GAP_MS = 250;
// A run longer than 367 days restarts the clock where it has got to.
const int64_t PLAYBACK_MAX_RUN_MS = 31708800000LL;

CmTimeSpan Milliseconds(int64_t llMs)
{
    return CmTimeSpan(0, 0, 0, 0, llMs);
}

// The frame's packet, when it is an audio stream packet.
const NmGenericByteData::CmGenericAudioStreamDataPacket* AudioPacketOf(const CmAudioFrameDataWrapper& frame)
{
    const NmGenericByteData::CmGenericAudioStreamDataPacket* pPacket =
        dynamic_cast<const NmGenericByteData::CmGenericAudioStreamDataPacket*>(frame.data.Get());
    return pPacket != nullptr && pPacket->IsAudioStream() ? pPacket : nullptr;
}

}  // namespace

CmPlaybackLoop::CmPlaybackLoop(CmGenericAudioPlayer& player)
    : m_player(player)
{
}

int64_t CmPlaybackLoop::Now() const
{
    return m_player.Now();
}

bool CmPlaybackLoop::Run()
{
    SmPlaybackState& s = m_state;
    if (!m_player.OpenRender(true))
        return false;
    m_player.CopyRenderFormat(s.audio);
    s.llT0 = Now();
    s.llNextWait = PLAYBACK_WAIT_MS;
    while (!m_player.m_bStopRequested)
    {
        const bool bFired = m_player.m_pClock->Wait(m_player.m_signal, std::max<int64_t>(s.llNextWait, 0));
        if (m_player.m_bStopRequested)
            break;
        if (bFired)
            TakeCommands();
        // No run yet: idle until the first resync request.
        if (s.llElapsed < 0 && !s.bResync)
            continue;
        if (Turn() == STEP_END)
            break;
    }
    KeepResumeTime();
    m_player.CloseRender();
    return s.bResult;
}

void CmPlaybackLoop::TakeCommands()
{
    if (m_player.IsVolumeChanged())
        m_player.ApplyVolume(false);
    if (m_player.TakeRenderResume())
        m_player.m_render.Get()->Pause(false);
    NmThread::CmAutoLock lock(m_player.m_resyncLock);
    if (m_player.m_bResyncRequested)
    {
        m_state.requested = m_player.m_resyncTime;
        m_player.m_bResyncRequested = false;
        m_state.bResync = true;
    }
}

CmPlaybackLoop::EmStep CmPlaybackLoop::Turn()
{
    AdvanceClock();
    if (m_state.bResync)
        Resync();
    SmWrite write;
    EmStep step = WritePendingSilence(write);
    if (step == STEP_ON)
        step = Fetch(write);
    if (step == STEP_ON)
        step = TakeFrame(write);
    if (step == STEP_WRITE)
        step = Write(write);
    return step;
}

void CmPlaybackLoop::AdvanceClock()
{
    SmPlaybackState& s = m_state;
    s.llNow = Now();
    if (s.llElapsed >= 0)
    {
        s.llElapsed += s.llNow >= s.llT0 ? s.llNow - s.llT0 : 1;
        s.playPosition = s.segmentStart + Milliseconds(s.llElapsed);
    }
    s.llT0 = s.llNow;
    if (!s.bResync && s.llElapsed > PLAYBACK_MAX_RUN_MS)
    {
        s.requested = s.playPosition;
        s.llElapsed = -1;
        s.bResync = true;
    }
}

void CmPlaybackLoop::Resync()
{
    SmPlaybackState& s = m_state;
    const CmDateTime p = s.requested;
    const SmResyncInput input = {s.llElapsed >= 0, s.bStarting,    p,
                                 s.playPosition,   s.writtenUntil, s.lookahead.data.IsNull() ? nullptr : &s.lookahead};
    EmResyncAction action = DecideResync(input);
    if (action == RESYNC_LOOK_BACK)
    {
        s.lookahead.Clear();
        action = m_player.m_pBuffer->GetFrameAt(s.lookahead, p, false) ? LookaheadResync(s.lookahead, p) : RESYNC_FULL;
    }
    if (action == RESYNC_FULL)
    {
        // Also what is still on its way for the old place is of no use any
        // more.
        s.lookahead.Clear();
        m_player.m_pBuffer->Restart();
    }
    if (action != RESYNC_IGNORE)
        Restart(p);
    s.bResync = false;
}

void CmPlaybackLoop::Restart(const CmDateTime& p)
{
    SmPlaybackState& s = m_state;
    s.toPlay.Clear();
    if (!s.bStarting)
    {
        m_player.m_render.Get()->Reset();
        m_player.m_render.Get()->Pause(false);
        s.bStarting = true;
    }
    m_player.m_decoder.Reset();
    s.segmentStart = s.writtenUntil = s.playPosition = p;
    s.resumeAt = p;
    s.lastPlayedTime = CmDateTime::NULL_TIME;
    s.llT0 = s.llNow;
    s.llElapsed = 0;
    s.bDelayPending = false;
    s.queue.Clear();
    s.llRunStartAt = s.llNow;
    s.llStartSilenceMs = 0;
}

// Pending silence is written before anything else, 100 ms at a time.
CmPlaybackLoop::EmStep CmPlaybackLoop::WritePendingSilence(SmWrite& write)
{
    SmPlaybackState& s = m_state;
    if (s.bDelayPending && s.llDelay <= 0)
        s.bDelayPending = false;
    if (!s.bDelayPending)
        return STEP_ON;
    s.toPlay.Clear();
    const int64_t llChunk = std::min(s.llDelay, PLAYBACK_MAX_SILENCE_CHUNK_MS);
    s.llDelay -= llChunk;
    if (llChunk < PLAYBACK_MIN_SILENCE_CHUNK_MS)
    {
        s.bDelayPending = false;
        return STEP_ON;
    }
    write.llMs = llChunk;
    write.bSilence = true;
    return STEP_WRITE;
}

// The frame fetched last turn is played now, once the one after it can be
// fetched.
CmPlaybackLoop::EmStep CmPlaybackLoop::Fetch(SmWrite& write)
{
    SmPlaybackState& s = m_state;
    s.toPlay = s.lookahead;
    // A start looks for the place asked for, not for the clock, which has
    // run on while the first answer was on its way: what comes is heard from
    // that place, and the clock goes on from there.
    const CmDateTime startAt = s.bStarting ? s.segmentStart : s.playPosition;
    const CmDateTime wanted = !s.lookahead.data.IsNull() ? s.lookahead.nextTime : startAt;
    s.lookahead.Clear();
    s.llNextWait = PLAYBACK_WAIT_MS;
    bool bFetched = m_player.m_pBuffer->GetFrameAt(s.lookahead, wanted, false);
    if (bFetched && AudioPacketOf(s.lookahead) == nullptr)
    {
        s.lookahead.Clear();
        bFetched = false;
    }
    if (!bFetched || s.toPlay.data.IsNull())
    {
        if (bFetched && s.lookahead.currentTime <= s.lastPlayedTime)
        {
            // Nothing new after a start: the silence of a stale frame.
            s.lookahead.Clear();
            s.llDelay = PLAYBACK_STALE_SILENCE_MS;
            s.bDelayPending = true;
            s.llNextWait = 0;
            return STEP_WAIT;
        }
        // A start that has waited in silence holds its first frame, but
        // nothing is buffered where that frame ends: the gotos sent ahead
        // asked for where the clock was to be when their answers came, not
        // for what follows this frame, and nothing asks for that gap. The
        // frame is heard now and the clock goes on from it to the frames
        // further on, instead of waiting for ever.
        if (!bFetched && !s.toPlay.data.IsNull() && s.bStarting && s.llStartSilenceMs > 0)
            return STEP_ON;
        return StartSilence(bFetched, write);
    }
    if (bFetched && s.lookahead.currentTime <= s.lastPlayedTime)
    {
        s.lookahead.Clear();
        // The frame after the one just played has not come yet (the buffer
        // hands out its last frame again). While the render still holds what
        // was written ahead, it is waited for at its place: the clock lags
        // behind the write-ahead, so a lookup by the clock would only find
        // played frames and splice silence into the sound. Once the render
        // has played all it was given, fetching goes on from the clock.
        if (s.toPlay.currentTime <= s.lastPlayedTime && s.queue.HoldsAudio(s.llNow))
        {
            s.lookahead = s.toPlay;
            s.toPlay.Clear();
            return STEP_WAIT;
        }
    }
    return STEP_ON;
}

// Nothing to play yet after a start or a jump: on a slow link the render gets
// silence by the clock meanwhile, so that it never sits without anything to
// play.
CmPlaybackLoop::EmStep CmPlaybackLoop::StartSilence(bool bFetched, SmWrite& write)
{
    SmPlaybackState& s = m_state;
    const int64_t llDue = s.bStarting && !bFetched && s.toPlay.data.IsNull()
                              ? PlaybackStartSilenceDue(s.llRunStartAt, s.llStartSilenceMs, s.llNow)
                              : 0;
    if (llDue < PLAYBACK_MIN_SILENCE_CHUNK_MS)
        return STEP_WAIT;
    write.llMs = std::min(llDue, PLAYBACK_MAX_SILENCE_CHUNK_MS);
    write.bSilence = true;
    s.llStartSilenceMs += write.llMs;
    return STEP_WRITE;
}

// Checks the frame and finds the silence before a first frame that starts
// late, or for a hole in the recording after this frame.
CmPlaybackLoop::EmStep CmPlaybackLoop::TakeFrame(SmWrite& write)
{
    SmPlaybackState& s = m_state;
    const NmGenericByteData::CmGenericAudioStreamDataPacket* pPacket = AudioPacketOf(s.toPlay);
    if (pPacket == nullptr || s.toPlay.currentTime <= s.lastPlayedTime)
    {
        s.llNextWait = PLAYBACK_WAIT_MS;
        return STEP_WAIT;
    }
    const int64_t llDuration = pPacket->GetDuration().GetTotalMilliseconds();
    CmTimeSpan gap = CmTimeSpan::ZERO;
    if (s.bStarting && !StartGap(gap))
    {
        s.llNextWait = PLAYBACK_WAIT_MS;
        return STEP_WAIT;
    }
    if (!s.bStarting)
        gap = s.toPlay.nextTime - (s.toPlay.currentTime + Milliseconds(llDuration));
    const int64_t llGap = gap.GetTotalMilliseconds();
    if ((llGap > 0 && s.bStarting) || (llGap > PLAYBACK_MAX_UNFILLED_GAP_MS && !s.bStarting))
    {
        s.llDelay = llGap;
        s.bDelayPending = true;
    }
    return Decode(llDuration, write);
}

bool CmPlaybackLoop::StartGap(CmTimeSpan& gap)
{
    SmPlaybackState& s = m_state;
    const CmAudioFrameDataWrapper& frame = s.toPlay;
    if (frame.nextTime == frame.currentTime)
        return false;
    if (frame.currentTime >= s.playPosition)
    {
        gap = frame.currentTime - s.playPosition;
        return true;
    }
    // Far before the place asked for.
    if ((s.segmentStart - frame.currentTime).GetTotalMilliseconds() > PLAYBACK_MAX_BEHIND_AT_START_MS)
        return false;
    // The answer came later than the clock: it is heard at once (over a slow
    // link the render has had silence meanwhile), and the clock goes on from
    // it. A recording that starts after the place asked for has that much
    // silence first, unless the render has had silence while it waited.
    if (frame.currentTime > s.segmentStart && s.llStartSilenceMs == 0)
        gap = frame.currentTime - s.segmentStart;
    else
        s.segmentStart = frame.currentTime;
    s.playPosition = s.segmentStart;
    s.llElapsed = 0;
    s.llT0 = s.llNow;
    return true;
}

CmPlaybackLoop::EmStep CmPlaybackLoop::Decode(int64_t llDuration, SmWrite& write)
{
    SmPlaybackState& s = m_state;
    CmGenericAudioDecoder& decoder = m_player.m_decoder;
    bool bProduced = false;
    if (!decoder.DecodePacket(s.toPlay.data, true, bProduced))
    {
        bProduced = false;
        decoder.Reset();
    }
    write.llMs = llDuration;
    write.bSilence = !bProduced && !(s.bStarting && s.bDelayPending);
    if (m_player.m_bStopRequested)
        return STEP_END;
    if (bProduced && decoder.TakeFormatChanged())
    {
        bool bKept = false;
        bool bUnchanged = false;
        if (!m_player.ReopenRender(false, bKept, bUnchanged))
        {
            s.bResult = false;
            return STEP_END;
        }
        m_player.CopyRenderFormat(s.audio);
        // A frame in a format the render cannot open plays as silence.
        if (bKept)
            write.bSilence = true;
    }
    if (s.bStarting)
    {
        s.bStarting = false;
        if (s.bDelayPending)
        {
            // The silence goes first; this frame is fetched and decoded again
            // after it.
            s.lookahead = s.toPlay;
            s.toPlay.Clear();
            s.llNextWait = 0;
            return STEP_WAIT;
        }
    }
    s.writtenUntil = s.playPosition;
    s.lastPlayedTime = s.toPlay.currentTime;
    s.resumeAt = s.toPlay.currentTime + Milliseconds(llDuration);
    s.llLastFrameMs = llDuration;
    return STEP_WRITE;
}

CmPlaybackLoop::EmStep CmPlaybackLoop::Write(const SmWrite& write)
{
    SmPlaybackState& s = m_state;
    if (!m_player.WriteToRender(s.audio, write.llMs, write.bSilence))
        s.bResult = false;
    s.queue.Written(s.llNow, write.llMs);
    s.writtenUntil += Milliseconds(write.llMs);
    s.llNextWait = PlaybackWriteWait(s.queue, std::max(Now(), s.llNow));
    return m_player.m_bStopRequested || !s.bResult ? STEP_END : STEP_WAIT;
}

// Where a restart goes on: after the last frame handed to the render, less
// the whole frames of it that the render still holds, which are lost with
// the render. The clock is about where the device plays; what the render
// holds bounds the step back, so that nothing heard is heard again.
void CmPlaybackLoop::KeepResumeTime()
{
    SmPlaybackState& s = m_state;
    if (s.resumeAt == CmDateTime::NULL_TIME)
        return;
    CmDateTime resumeAt = s.resumeAt;
    const int64_t llNow = Now();
    if (s.llElapsed >= 0 && s.queue.HoldsAudio(llNow) && s.playPosition < resumeAt)
    {
        const int64_t llHeld =
            std::min((resumeAt - s.playPosition).GetTotalMilliseconds(), s.queue.HeldUntil() - llNow);
        const int64_t llFrameMs = std::max<int64_t>(s.llLastFrameMs, 1);
        resumeAt = resumeAt - Milliseconds(llHeld / llFrameMs * llFrameMs);
    }
    NmThread::CmAutoLock lock(m_player.m_resyncLock);
    m_player.m_resumeTime = resumeAt;
}

}  // namespace NmGenericAudio
