// The player thread's loop in playback mode. It keeps a playback clock that
// starts at a requested recording time and runs with the player's clock,
// takes from the playback buffer the frame that is due, decodes it and writes
// it to the render, writes silence for holes in the recording and before a
// first frame that starts late, and answers jump requests (resync) by
// restarting at the new place with the buffered frames kept or dropped.
//
// Each turn is a few named steps over the loop's state: resync, pending
// silence, fetch, the frame's checks and gap, decode, write. The loop runs on
// the player thread and uses the player's thread-side operations (its render,
// decoder, buffer, signal and clock); it takes only the player's small locks.
#pragma once

#include "audio/AudioFrameDataWrapper.h"
#include "audio/RenderPacing.h"
#include "audio/kit/MediaData.h"
#include "foundation/DateTime.h"

#include <cstdint>

namespace NmGenericAudio
{

class CmGenericAudioPlayer;

// The state of one run of the loop.
struct SmPlaybackState
{
    CmDateTime segmentStart = CmDateTime::NULL_TIME;  // recording time at which the current run started
    int64_t llElapsed = -1;                           // ms since segmentStart; -1 while no run is active
    int64_t llT0 = 0;                                 // the clock at the last turn
    int64_t llNow = 0;                                // the clock at this turn
    CmDateTime playPosition = CmDateTime::NULL_TIME;  // segmentStart + elapsed
    CmDateTime requested = CmDateTime::NULL_TIME;     // asked for by the last resync request
    bool bResync = false;                             // a request waits to be handled
    CmDateTime writtenUntil = CmDateTime::NULL_TIME;  // recording time written up to
    CmDateTime lastPlayedTime = CmDateTime::NULL_TIME;
    // The recording time up to which audio has been handed to the render:
    // where a restart of the thread goes on.
    CmDateTime resumeAt = CmDateTime::NULL_TIME;
    int64_t llLastFrameMs = 0;          // the length of the frame that ends there
    CmAudioFrameDataWrapper lookahead;  // the next frame
    CmAudioFrameDataWrapper toPlay;     // the frame being played
    int64_t llDelay = 0;                // pending silence, while bDelayPending
    bool bDelayPending = false;
    bool bStarting = true;  // no frame taken since the last (re)start
    int64_t llNextWait = 0;
    CmRenderQueue queue;  // what the render still holds of the run
    // When the run started, and the silence written while it waited for its
    // first frame.
    int64_t llRunStartAt = 0;
    int64_t llStartSilenceMs = 0;
    bool bResult = true;
    UMC::AudioData audio;  // the loop's view of the render's pieces
};

class CmPlaybackLoop
{
public:
    explicit CmPlaybackLoop(CmGenericAudioPlayer& player);
    CmPlaybackLoop(const CmPlaybackLoop&) = delete;
    CmPlaybackLoop& operator=(const CmPlaybackLoop&) = delete;

    // Opens the render, plays until a stop or a failure, and closes it;
    // false when it failed.
    bool Run();

private:
    // What a step leaves the turn to do.
    enum EmStep
    {
        STEP_ON,     // the next step of this turn
        STEP_WRITE,  // write what the step chose
        STEP_WAIT,   // wait for the next turn
        STEP_END     // leave the loop
    };
    // What a turn writes.
    struct SmWrite
    {
        int64_t llMs = 0;
        bool bSilence = false;
    };

    int64_t Now() const;
    void TakeCommands();
    EmStep Turn();
    void AdvanceClock();
    void Resync();
    void Restart(const CmDateTime& p);
    EmStep WritePendingSilence(SmWrite& write);
    EmStep Fetch(SmWrite& write);
    // Nothing to play while a run starts: silence by the clock on a slow link.
    EmStep StartSilence(bool bFetched, SmWrite& write);
    EmStep TakeFrame(SmWrite& write);
    // The silence before the first frame of a run (false: pass it over).
    bool StartGap(CmTimeSpan& gap);
    EmStep Decode(int64_t llDuration, SmWrite& write);
    EmStep Write(const SmWrite& write);
    void KeepResumeTime();

    CmGenericAudioPlayer& m_player;
    SmPlaybackState m_state;
};

}  // namespace NmGenericAudio
