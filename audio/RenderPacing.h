// The pacing rules of the player's loops, as small decisions over plain
// values: what a render still holds, when it starts to play, when a stalled
// live stream gets its silence, and when playback writes next. No threads and
// no waits here; every time is in milliseconds of the player's clock.
#pragma once

#include <cstdint>

namespace NmGenericAudio
{

// A render holds what it is given until RENDER_START_MS of it are queued, or
// until the first of it has waited that long, and then plays until it runs
// dry (after opening, a reset and running dry alike). When a render that got
// its first audio at llHeldSince and holds llQueuedMs starts: at llAt when
// that write completes the start, else RENDER_START_MS after llHeldSince.
int64_t RenderStartTime(int64_t llHeldSince, int64_t llQueuedMs, int64_t llAt);

// What the render still holds, from what was written to it and when, by the
// start rule above. One model for the live and the playback loop. It errs
// towards running dry early.
class CmRenderQueue
{
public:
    // Forgets what was written (a new or reset render).
    void Clear() { m_llRunStart = -1; }
    // llMs of audio were written at llAt.
    void Written(int64_t llAt, int64_t llMs);
    // When the render runs out of what it was given (-1: nothing written).
    int64_t HeldUntil() const;
    // Whether it still has audio to play at llNow.
    bool HoldsAudio(int64_t llNow) const { return m_llRunStart >= 0 && HeldUntil() > llNow; }
    // Whether the current run has begun to play by the start rule.
    bool HasStarted() const { return m_llRunStart >= 0 && m_llPlayStart >= 0; }

private:
    int64_t m_llRunStart = -1;   // the first write after the render ran dry
    int64_t m_llPlayStart = -1;  // when it began to play, once known
    int64_t m_llRunMs = 0;       // written since m_llRunStart
};

// Live: a stream that goes quiet is answered by a schedule of waits: the last
// computed wait W, then LIVE_TIMEOUT_BUDGET shorter ones, then silence. The
// player sleeps through the whole schedule in one wait and, when something
// wakes it, replays the waits that would have timed out by then, so that it
// wakes once per packet instead of once per wait while the stream flows.
const int LIVE_TIMEOUT_BUDGET = 3;
const int64_t LIVE_WAIT_STEP_MS = 5;
const int64_t LIVE_MIN_WAIT_MS = 5;

// The schedule's state: the start of the current wait, its length W, the
// budget k and the time T0; replays the waits over by llNow.
void CatchUpStallWaits(int64_t llNow, int64_t& llWaitStart, int64_t& llWait, int64_t& llT0, int& nBudget);
// When the schedule's last wait ends and silence is due.
int64_t StallSilenceTime(int64_t llWaitStart, int64_t llWait, int nBudget);
// When the silence of a stalled live stream is written: when the stall
// schedule (llScheduled) has run out, but not while the render still holds
// audio (its start threshold is there to absorb a packet that is that late);
// from then on, a piece before it runs dry. At most RENDER_START_MS later than
// the schedule, so that an estimate that runs ahead of the device does not
// leave it dry for long.
int64_t LiveSilenceTime(int64_t llScheduled, const CmRenderQueue& queue);

// Playback writes the frames of a run this far ahead of the clock, from its
// start (at a start or a jump) on: the render holds that much more than it
// needs, so that a frame that comes late from the buffer or a player thread
// that wakes late does not reach the device as silence. Less than a jump that
// is ignored as close to the play position.
const int64_t PLAYBACK_LEAD_MS = 80;

// How long playback waits, after a write that ended at llNow, before it
// writes again: until the render is down to the lead (at once while a run
// builds its lead or the render has not started). Reckoned from what the
// render holds rather than from the turn, so that a turn that woke late is
// made up by the next.
int64_t PlaybackWriteWait(const CmRenderQueue& queue, int64_t llNow);

// A run that has been waiting for its first frame since llRunStart: how much
// silence is due at llNow when llWrittenMs of silence were written since.
// Short links are not touched: nothing is due within the grace that a first
// answer takes on them, and from then on the render gets silence by the clock
// (minus that grace) so that it never waits without anything to play.
const int64_t PLAYBACK_START_SILENCE_GRACE_MS = 100;
int64_t PlaybackStartSilenceDue(int64_t llRunStart, int64_t llWrittenMs, int64_t llNow);

}  // namespace NmGenericAudio
