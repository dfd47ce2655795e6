// The player's loop in live mode: packets pushed by the network thread are
// queued in the decoder; a turn decodes the next one and writes its PCM to
// the render at once, and a stalled stream is answered by a schedule of
// shorter waits and then by short stretches of silence. A turn runs on
// whichever thread drives the loop (CmLiveLoopDriver): the player thread, or
// the reactor while the stream flows. A new format, whose render reopens and
// waits for the device, the reactor leaves to the player thread as a pending
// turn; a write to a full render it keeps pending and finishes itself.
#pragma once

#include "audio/RenderPacing.h"
#include "audio/kit/MediaData.h"

#include <cstdint>

namespace NmGenericAudio
{

class CmGenericAudioPlayer;
class CmLiveLoopDriver;

// The loop's state. While the player thread drives the loop it is the
// thread's alone; while the reactor drives it, it is under the driver's lock.
struct SmLiveState
{
    int64_t llWait = 0;                 // W
    int64_t llCarry = 0;                // R: what was left of a wait cut short
    int nBudget = LIVE_TIMEOUT_BUDGET;  // k
    int64_t llT0 = 0;
    int64_t llWaitStart = 0;  // when the current wait began
    bool bWaitingForData = true;
    bool bResult = true;
    // The length of the last packet written: what a packet the live queue
    // could not take is heard as, in silence.
    int64_t llPacketMs = 40;
    // The write under way is the silence in front of the packet just
    // decoded, which is written once it is done.
    bool bPacketAfter = false;
    CmRenderQueue queue;
    UMC::AudioData audio;
    // A turn that was begun and is finished later: the render's reopening for
    // a new format, which the reactor leaves to the player thread as it waits
    // for the device; or a write to a full render, which the thread that
    // drives the loop finishes once the render has room (the reactor looks
    // again at llRetryAt, the player thread waits).
    int nPending = 0;
    int64_t llRetryAt = 0;
    bool bEnded = false;
    int64_t llPiece = 0;
    bool bSilence = false;
    int64_t t3 = 0;
    int64_t llWriteAt = 0;
    unsigned nWritten = 0;
};

class CmLiveLoop
{
public:
    enum
    {
        LIVE_STEP_CONTINUE = 0,
        LIVE_STEP_END = 1,       // the loop ends (a stop, a failure)
        LIVE_STEP_HAND_BACK = 2  // the reactor leaves the render's reopening to the player thread
    };
    enum
    {
        LIVE_PENDING_NONE = 0,
        LIVE_PENDING_REOPEN = 1,  // a new format: the render reopens
        LIVE_PENDING_WRITE = 2    // the render was full
    };

    explicit CmLiveLoop(CmGenericAudioPlayer& player);
    CmLiveLoop(const CmLiveLoop&) = delete;
    CmLiveLoop& operator=(const CmLiveLoop&) = delete;

    // Player thread: opens the render and runs the loop until a stop or a
    // failure, handing it to the reactor through the driver while the stream
    // flows; false when it failed.
    bool Run(CmLiveLoopDriver& driver);
    // One turn after a wake: nWoken 1 for queued packets, 0 for a command, -1
    // for a time-out. bInline on the reactor, which never waits.
    int Step(int nWoken, bool bInline);
    // When the loop is next due to act without a packet (-1: not before one).
    int64_t Deadline() const;
    // The turn for a packet that the reactor has decoded as it came, instead
    // of queueing it (bDecodedOk, bProduced: DecodeNext's results).
    int StepDecoded(bool bDecodedOk, bool bProduced);
    // Finishes the pending turn: at once on the player thread; on the reactor
    // (bInline) a write to a render that is still full stays pending.
    int FinishPending(bool bInline);
    SmLiveState& State() { return m_state; }
    // For a turn on the reactor, which never waits within one: the time the
    // turn began stands for the clock until EndTurn, read once instead of at
    // every step (a turn takes microseconds).
    void BeginTurn(int64_t llNow)
    {
        m_llTurnNow = llNow;
        m_bInTurn = true;
    }
    void EndTurn() { m_bInTurn = false; }

private:
    int64_t Now() const;
    // The turn for a command, for a wait that timed out, for queued packets.
    int OnCommand();
    int OnTimeOut(bool bInline);
    int OnPackets(bool bInline);
    int OnDecoded(bool bDecodedOk, bool bProduced, int64_t t3, bool bInline);
    // Before a turn: replays the stall schedule's waits that are over.
    void CatchUp();
    // Player thread: waits for the next wake and tells what woke it.
    int Wake(bool bSignalled);
    bool Reopen();
    // Writes the packet just decoded, after the silence of the render's
    // start when it is the first the render gets.
    int WriteDecoded(int64_t t3, bool bInline);
    int WritePacket(int64_t t3, bool bInline);
    int Write(int64_t llPiece, bool bSilence, int64_t t3, bool bInline);
    int FinishWrite(bool bInline);

    CmGenericAudioPlayer& m_player;
    SmLiveState m_state;
    int64_t m_llTurnNow = 0;
    bool m_bInTurn = false;
};

}  // namespace NmGenericAudio
