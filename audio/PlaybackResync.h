// The playback loop's answer to a request to play from another place: ignore
// it, restart the clock there keeping what is buffered (partial), or restart
// with an empty buffer (full). A decision over plain values; the loop acts on
// it.
#pragma once

#include "audio/AudioFrameDataWrapper.h"
#include "foundation/DateTime.h"

namespace NmGenericAudio
{

const int64_t PLAYBACK_RESYNC_IGNORE_MS = 200;
const int64_t PLAYBACK_RESYNC_MAX_BACK_MS = 3000;

enum EmResyncAction
{
    RESYNC_IGNORE,
    RESYNC_PARTIAL,
    RESYNC_FULL,
    // A short jump back: the decision needs the buffered frame at the
    // requested place (LookaheadResync with it, or full when there is none).
    RESYNC_LOOK_BACK
};

struct SmResyncInput
{
    bool bRunning;                              // a run is active (its clock has started)
    bool bStarting;                             // no frame taken since the run's start
    CmDateTime requested;                       // p
    CmDateTime position;                        // c, the clock's position
    CmDateTime writtenUntil;                    // what has been written up to
    const CmAudioFrameDataWrapper* pLookahead;  // the next frame, or null
};

EmResyncAction DecideResync(const SmResyncInput& input);
// Whether the frame L can serve position p: partial when p lies inside it, or
// before it but after the frame before it (or it has none); else full.
EmResyncAction LookaheadResync(const CmAudioFrameDataWrapper& lookahead, const CmDateTime& p);

}  // namespace NmGenericAudio
