#include "audio/LiveLoop.h"

#include "audio/GenericAudioPlayer.h"
#include "audio/LiveLoopDriver.h"
#include "audio/kit/AudioRenderFormat.h"
#include "foundation/DiagnosticLog.h"

#include <algorithm>

namespace NmGenericAudio
{

namespace
{

// The packets queued while the render opened that are played; older ones are
// behind real time (and when the queue filled up, all of it is: it refused
// the newer ones). Two packets of the usual 40 ms are more than the render
// needs to start.
const unsigned LIVE_START_PACKETS = 2;

// The first wait, and the pieces of silence written after the waits of a
// stalled stream.
const int64_t LIVE_FIRST_WAIT_MS = 1000;
const int64_t LIVE_MIN_SILENCE_MS = 5;
const int64_t LIVE_MAX_SILENCE_MS = 50;
const int64_t LIVE_SILENCE_AFTER_CLOCK_STEP_MS = 16;
const int64_t LIVE_UNREADABLE_SILENCE_MS = 40;

// How soon the reactor looks again at a render that was full: the time it
// gathers a batch in, so that the look costs no wake of its own. The looks
// fall on a grid of that step, the same for every player, so that the renders
// that filled up together are looked at in one turn. The packets that come
// meanwhile wait in the decoder's queue.
const int64_t LIVE_FULL_RENDER_RETRY_MS = 10;

// The silence in front of the first packet a render gets (after opening it
// for the stream's format): the render starts on it at once and plays the
// packet this long after it came, whatever the packets after it do, so that
// every later packet may come that much late. Without it a second packet that
// came on time completed the render's start at once, and the packets after it
// had only 40 ms of lateness to go (10 ms over a jitter of 30 ms): a packet
// later than that ran the device dry before the stall's silence was due.
const int64_t LIVE_START_SILENCE_MS = static_cast<int64_t>(UMC::RENDER_START_MS);

}  // namespace

CmLiveLoop::CmLiveLoop(CmGenericAudioPlayer& player)
    : m_player(player)
{
    m_state.llWait = LIVE_FIRST_WAIT_MS;
}

int64_t CmLiveLoop::Now() const
{
    return m_bInTurn ? m_llTurnNow : m_player.Now();
}

bool CmLiveLoop::Run(CmLiveLoopDriver& driver)
{
    SmLiveState& state = m_state;
    if (!m_player.OpenRender(true))
        return false;
    // Drops the packets that queued up while the render opened and are
    // behind, so that what is heard first is recent and nothing is skipped
    // once sound is heard.
    m_player.m_decoder.DropStaleQueued(LIVE_START_PACKETS);
    m_player.CopyRenderFormat(state.audio);
    state.llT0 = Now();
    state.llWaitStart = state.llT0;

    // While the stream flows, the reactor decodes and writes each packet on
    // the thread that read it, and writes the silence of a stall when its
    // deadline comes; this thread sleeps until a command, a stop or work that
    // has to wait. Without the reactor this thread does it all.
    // No callback of the reactor's for this loop runs once it has ended,
    // however it ends.
    struct SmRegistration
    {
        CmLiveLoopDriver& driver;
        ~SmRegistration() { driver.Unregister(); }
    } registration{driver};
    driver.Register();
    while (!m_player.m_bStopRequested && !state.bEnded)
    {
        bool bSignalled = false;
        if (driver.IsRegistered() && state.nPending == LIVE_PENDING_NONE && !m_player.m_decoder.HasLivePackets() &&
            !m_player.HasCommandPending())
        {
            driver.HandOver(*this);
            // A packet queued before the hand-over raised the signal: the
            // wait ends at once and this thread plays it.
            try
            {
                m_player.m_pClock->Wait(m_player.m_signal, -1);
            }
            catch (const NmError::CmError&)
            {
                driver.TakeBack();
                throw;
            }
            driver.TakeBack();
            bSignalled = true;
        }
        if (m_player.m_bStopRequested || state.bEnded)
            break;
        if (state.nPending != LIVE_PENDING_NONE)
        {
            if (FinishPending(false) == LIVE_STEP_END)
                break;
            continue;
        }
        if (Step(Wake(bSignalled), false) == LIVE_STEP_END)
            break;
    }
    driver.Unregister();
    m_player.CloseRender();
    return state.bResult;
}

int CmLiveLoop::Wake(bool bSignalled)
{
    const SmLiveState& state = m_state;
    CmGenericAudioDecoder& decoder = m_player.m_decoder;
    if (!bSignalled)
    {
        // Before the first packet every wait is W; after it one wait covers
        // the rest of the stall schedule.
        const int64_t llTimeout = std::max<int64_t>(state.bWaitingForData ? state.llWait : Deadline() - Now(), 0);
        // One event wakes the loop for commands and for a packet that comes
        // to the empty queue alike; queued packets need no wait.
        bSignalled = m_player.m_pClock->Wait(m_player.m_signal, decoder.HasLivePackets() ? 0 : llTimeout);
    }
    // A command comes before the packets, as it always has.
    if (bSignalled && m_player.HasCommandPending())
        return 0;
    if (decoder.HasLivePackets())
        return 1;
    if (bSignalled)
        return 0;  // the packet that raised it has been taken already
    return -1;
}

int64_t CmLiveLoop::Deadline() const
{
    const SmLiveState& state = m_state;
    if (state.nPending == LIVE_PENDING_WRITE)
        return state.llRetryAt;
    if (state.bWaitingForData)
        return -1;
    return LiveSilenceTime(StallSilenceTime(state.llWaitStart, state.llWait, state.nBudget), state.queue);
}

void CmLiveLoop::CatchUp()
{
    SmLiveState& state = m_state;
    if (state.bWaitingForData)
        return;
    const int64_t s = Now();
    CatchUpStallWaits(s, state.llWaitStart, state.llWait, state.llT0, state.nBudget);
    state.llCarry = s >= state.llT0 ? std::max<int64_t>(state.llT0 + state.llWait - s, 0) : LIVE_MIN_WAIT_MS;
}

int CmLiveLoop::Step(int nWoken, bool bInline)
{
    CatchUp();
    if (nWoken == 0)
        return OnCommand();
    if (nWoken < 0)
        return OnTimeOut(bInline);
    return OnPackets(bInline);
}

// A command: volume, muting, resuming the render.
int CmLiveLoop::OnCommand()
{
    SmLiveState& state = m_state;
    if (m_player.IsVolumeChanged())
        m_player.ApplyVolume(false);
    if (m_player.TakeRenderResume())
        m_player.m_render.Get()->Pause(false);
    // The stall schedule runs on from where it was.
    state.llCarry = 0;
    return LIVE_STEP_CONTINUE;
}

int CmLiveLoop::OnTimeOut(bool bInline)
{
    SmLiveState& state = m_state;
    if (state.bWaitingForData)
        return LIVE_STEP_CONTINUE;
    state.llCarry = 0;
    // The waits of the stall schedule have been replayed above; one
    // still running means the wait ended a little early.
    if (state.nBudget > 0)
        return LIVE_STEP_CONTINUE;
    // The render still plays what it was given.
    if (Now() < LiveSilenceTime(state.llWaitStart + state.llWait, state.queue))
        return LIVE_STEP_CONTINUE;
    // Stalled: cover the time since the last write with silence.
    const int64_t t = Now();
    int64_t llPiece = t >= state.llT0 ? t - state.llT0 + 1 : LIVE_SILENCE_AFTER_CLOCK_STEP_MS;
    llPiece = std::min(std::max(llPiece, LIVE_MIN_SILENCE_MS), LIVE_MAX_SILENCE_MS);
    return Write(llPiece, true, Now(), bInline);
}

int CmLiveLoop::StepDecoded(bool bDecodedOk, bool bProduced)
{
    CatchUp();
    SmLiveState& state = m_state;
    state.bWaitingForData = false;
    state.nBudget = LIVE_TIMEOUT_BUDGET;
    return OnDecoded(bDecodedOk, bProduced, Now(), true);
}

int CmLiveLoop::OnPackets(bool bInline)
{
    SmLiveState& state = m_state;
    state.bWaitingForData = false;
    state.nBudget = LIVE_TIMEOUT_BUDGET;
    const int64_t t3 = Now();
    // Packets that the full queue refused (the render was full for longer
    // than the queue holds: a device that stalls) are heard as silence of
    // their length where they were, so that nothing is lost without a trace.
    // The packet after them is decoded in the next turn.
    const unsigned nRefused = m_player.m_decoder.TakeRefusedBeforeNext();
    if (nRefused > 0)
    {
        m_player.m_nDroppedPackets += nRefused;
        return Write(static_cast<int64_t>(nRefused) * state.llPacketMs, true, t3, bInline);
    }
    bool bProduced = false;
    const bool bDecodedOk = m_player.m_decoder.DecodeNext(bProduced);
    return OnDecoded(bDecodedOk, bProduced, t3, bInline);
}

int CmLiveLoop::OnDecoded(bool bDecodedOk, bool bProduced, int64_t t3, bool bInline)
{
    SmLiveState& state = m_state;
    if (!bDecodedOk)
    {
        // A packet that cannot be decoded (no codec takes it, or it holds
        // more than a packet may decode to) is heard as silence of a
        // packet's length in its place, as a refused one is: the packets
        // after it keep their places and the render what it holds.
        ++m_player.m_nDroppedPackets;
        if (NmDiagnosticLog::IsOn())
            NmDiagnosticLog::Write("player: live packet dropped: it cannot be decoded");
        if (m_player.m_bStopRequested)
            return LIVE_STEP_END;
        return Write(state.llPacketMs, true, t3, bInline);
    }
    if (m_player.m_bStopRequested)
        return LIVE_STEP_END;
    if (!bProduced)
    {
        state.llWait = 0;
        state.llWaitStart = Now();
        return LIVE_STEP_CONTINUE;
    }
    if (m_player.m_decoder.TakeFormatChanged())
    {
        if (bInline)
        {
            // Reopening the render waits for the device.
            state.nPending = LIVE_PENDING_REOPEN;
            state.t3 = t3;
            return LIVE_STEP_HAND_BACK;
        }
        if (!Reopen())
            return state.bResult ? LIVE_STEP_CONTINUE : LIVE_STEP_END;
    }
    return WriteDecoded(t3, bInline);
}

bool CmLiveLoop::Reopen()
{
    SmLiveState& state = m_state;
    bool bKept = false;
    bool bUnchanged = false;
    if (!m_player.ReopenRender(false, bKept, bUnchanged))
    {
        state.bResult = false;
        return false;
    }
    // The render still holds what it was given: its queue stands.
    if (bUnchanged)
        return true;
    if (bKept)
    {
        // Nothing of the packet is written; the next one is looked at now.
        state.llWait = 0;
        state.llWaitStart = Now();
        return false;
    }
    m_player.CopyRenderFormat(state.audio);
    state.queue.Clear();
    return true;
}

int CmLiveLoop::WriteDecoded(int64_t t3, bool bInline)
{
    SmLiveState& state = m_state;
    if (state.queue.HeldUntil() < 0)
    {
        state.bPacketAfter = true;
        return Write(LIVE_START_SILENCE_MS, true, t3, bInline);
    }
    return WritePacket(t3, bInline);
}

int CmLiveLoop::WritePacket(int64_t t3, bool bInline)
{
    unsigned nBytes = 0;
    unsigned nSamples = 0;
    if (m_player.m_decoder.ReadDecoded(nBytes, nSamples) && m_player.m_render.GetFormat().nSampleFrequency > 0)
    {
        const int64_t llPiece = static_cast<int64_t>(nSamples) * 1000 / m_player.m_render.GetFormat().nSampleFrequency;
        if (llPiece > 0)
            m_state.llPacketMs = llPiece;
        return Write(llPiece, false, t3, bInline);
    }
    return Write(LIVE_UNREADABLE_SILENCE_MS, true, t3, bInline);
}

int CmLiveLoop::Write(int64_t llPiece, bool bSilence, int64_t t3, bool bInline)
{
    SmLiveState& state = m_state;
    state.llPiece = llPiece;
    state.bSilence = bSilence;
    state.t3 = t3;
    state.llWriteAt = Now();
    state.nWritten = 0;
    return FinishWrite(bInline);
}

int CmLiveLoop::FinishWrite(bool bInline)
{
    SmLiveState& state = m_state;
    const int nWrite = m_player.WriteToRender(state.audio, state.llPiece, state.bSilence, !bInline, state.nWritten);
    if (nWrite == CmPlayerRender::WRITE_FULL)
    {
        // Only the player thread waits for room. The reactor keeps the loop
        // and looks again: handed back, a player thread would wake for every
        // look and every packet, and once many renders fill up together (a
        // late reactor, a burst of the link) those wakes make the reactor
        // later still.
        state.nPending = LIVE_PENDING_WRITE;
        state.llRetryAt = (Now() / LIVE_FULL_RENDER_RETRY_MS + 1) * LIVE_FULL_RENDER_RETRY_MS;
        return LIVE_STEP_CONTINUE;
    }
    if (nWrite == CmPlayerRender::WRITE_FAILED)
        state.bResult = false;
    state.queue.Written(state.llWriteAt, state.llPiece);
    state.llT0 = std::max(Now(), state.t3);
    state.llWait = std::max<int64_t>(state.llPiece - (state.llT0 - state.t3) + state.llCarry - 1, 0);
    state.llWaitStart = state.llT0;
    if (m_player.m_bStopRequested || !state.bResult)
        return LIVE_STEP_END;
    if (state.bPacketAfter)
    {
        state.bPacketAfter = false;
        return WritePacket(state.t3, bInline);
    }
    return LIVE_STEP_CONTINUE;
}

int CmLiveLoop::FinishPending(bool bInline)
{
    SmLiveState& state = m_state;
    const int nPending = state.nPending;
    state.nPending = LIVE_PENDING_NONE;
    if (nPending == LIVE_PENDING_REOPEN)
    {
        if (!Reopen())
            return state.bResult ? LIVE_STEP_CONTINUE : LIVE_STEP_END;
        return WriteDecoded(state.t3, false);
    }
    if (nPending == LIVE_PENDING_WRITE)
        return FinishWrite(bInline);
    return LIVE_STEP_CONTINUE;
}

}  // namespace NmGenericAudio
