/*
 * Decides how far a jump to p disturbs playback: DecideResync judges direction and distance first,
 * and passes a forward jump beyond the written audio to LookaheadResync.
 */
#include "audio/PlaybackResync.h"

namespace NmGenericAudio
{

EmResyncAction LookaheadResync(const CmAudioFrameDataWrapper& lookahead, const CmDateTime& p)
{
    if (lookahead.currentTime <= p && p < lookahead.nextTime)
        return RESYNC_PARTIAL;
    if (p < lookahead.currentTime)
        return p > lookahead.previousTime || lookahead.HasNoPrevious() ? RESYNC_PARTIAL : RESYNC_FULL;
    return RESYNC_FULL;
}

EmResyncAction DecideResync(const SmResyncInput& input)
{
    if (!input.bRunning)
        return RESYNC_FULL;
    const CmDateTime& p = input.requested;
    const CmDateTime& c = input.position;
    const int64_t llDifference = (p >= c ? p - c : c - p).GetTotalMilliseconds();
    if (p >= c)
    {
        // Audio already written wins over distance: with c at 10000 ms and writtenUntil at 10500,
        // p at 10400 is ignored, while p at 10600 goes on to the checks below.
        if (p < input.writtenUntil || llDifference < PLAYBACK_RESYNC_IGNORE_MS)
            return RESYNC_IGNORE;
        if (input.bStarting || input.pLookahead == nullptr)
            return RESYNC_FULL;
        return LookaheadResync(*input.pLookahead, p);
    }
    if (llDifference < PLAYBACK_RESYNC_IGNORE_MS)
        return RESYNC_IGNORE;
    if (input.bStarting || llDifference > PLAYBACK_RESYNC_MAX_BACK_MS)
        return RESYNC_FULL;
    return RESYNC_LOOK_BACK;
}

}  // namespace NmGenericAudio
