#include "audio/GenericAudioPlayer.h"

#include "audio/ByteDataAudio.h"
#include "audio/Codecs.h"
#include "audio/PlaybackLoop.h"
#include "audio/RenderPacing.h"
#include "audio/kit/AudioRenderFormat.h"
#include "foundation/Reactor.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

namespace NmGenericAudio
{

namespace
{

const unsigned LIVE_QUEUE_CAPACITY = 5;
// The packets queued while the render opened that are played; older ones are
// behind real time (and when the queue filled up, all of it is: it refused
// the newer ones). Two packets of the usual 40 ms are more than the render
// needs to start.
const unsigned LIVE_START_PACKETS = 2;

// Live loop: the first wait, the shortening of the waits of a stalled
// stream, and the pieces of silence written after them.
const int64_t LIVE_FIRST_WAIT_MS = 1000;
const int64_t LIVE_MIN_SILENCE_MS = 5;
const int64_t LIVE_MAX_SILENCE_MS = 50;
const int64_t LIVE_SILENCE_AFTER_CLOCK_STEP_MS = 16;
const int64_t LIVE_UNREADABLE_SILENCE_MS = 40;

}  // namespace

CmGenericAudioPlayer::CmGenericAudioPlayer()
    : m_bRunning(false),
      m_bStopRequested(false),
      m_nRenderType(2),
      m_nRenderParameter(0),
      m_dVolume(1.0),
      m_bMuted(false),
      m_bVolumeChanged(false),
      m_bRenderResume(false),
      m_pClock(&NmClock::SystemClock()),
      m_bPlaybackMode(false),
      m_pBuffer(nullptr),
      m_resyncTime(CmDateTime::NULL_TIME),
      m_bResyncRequested(false),
      m_resumeTime(CmDateTime::NULL_TIME),
      m_pDecorator(nullptr),
      m_signal(false, false),
      m_bLiveInline(false),
      m_pLive(nullptr),
      m_pLiveRegistration(nullptr),
      m_liveClient(*this)
{
    m_decoder.SetQueueCapacity(LIVE_QUEUE_CAPACITY);
    m_decoder.SetArrivalSignal(&m_signal);
    EnsureIPPInitialized();
    ResetState();
}

CmGenericAudioPlayer::~CmGenericAudioPlayer()
{
    NmThread::CmAutoLock lock(m_mainLock);
    if (StopThread())
        ResetState();
    // A thread that could not be joined above would otherwise be joined by
    // the base, after this object's members are gone: ask it once more to
    // end, and wait for it here.
    m_bStopRequested = true;
    RaiseSignal();
    try
    {
        Join();
    }
    catch (const NmError::CmError&)
    {
    }
    ResetState();
    m_decoder.SetArrivalSignal(nullptr);
}

// Rendering ----------------------------------------------------------------

bool CmGenericAudioPlayer::IsAudioRenderAvailable(int nType, int nParameter, int& nKind)
{
    return CmPlayerRender::IsAvailable(nType, nParameter, nKind);
}

bool CmGenericAudioPlayer::OpenRender(bool bPause)
{
    return m_render.Open(m_nRenderType, m_nRenderParameter, m_pDecorator, bPause);
}

bool CmGenericAudioPlayer::ReopenRender(bool bPause)
{
    UMC::AudioStreamInfo info;
    if (!m_decoder.GetStreamInfo(info, false) || !m_render.Reopen(info))
        return false;
    ApplyVolume(true);
    m_render.Get()->Pause(bPause);
    return true;
}

void CmGenericAudioPlayer::CloseRender()
{
    {
        NmThread::CmAutoLock lock(m_renderResumeLock);
        m_bRenderResume = false;
    }
    m_render.Close();
}

void CmGenericAudioPlayer::ApplyVolume(bool bForced)
{
    float fValue = 0.0f;
    {
        NmThread::CmAutoLock lock(m_volumeLock);
        if (!m_bVolumeChanged && !bForced)
            return;
        fValue = m_bMuted ? 0.0f : static_cast<float>(m_dVolume);
        m_bVolumeChanged = false;
    }
    m_render.Get()->SetVolume(fValue);
}

bool CmGenericAudioPlayer::IsVolumeChanged()
{
    NmThread::CmAutoLock lock(m_volumeLock);
    return m_bVolumeChanged;
}

bool CmGenericAudioPlayer::HasCommandPending()
{
    if (m_bStopRequested || IsVolumeChanged())
        return true;
    NmThread::CmAutoLock lock(m_renderResumeLock);
    return m_bRenderResume;
}

bool CmGenericAudioPlayer::TakeRenderResume()
{
    NmThread::CmAutoLock lock(m_renderResumeLock);
    const bool bResume = m_bRenderResume;
    m_bRenderResume = false;
    return bResume;
}

void CmGenericAudioPlayer::CopyRenderFormat(CmAudioBuffer& audio) const
{
    audio.m_info = m_render.GetFormat();
}

bool CmGenericAudioPlayer::WriteToRender(CmAudioBuffer& audio, int64_t llDurationMs, bool bSilence)
{
    unsigned nWritten = 0;
    return WriteToRender(audio, llDurationMs, bSilence, true, nWritten) != WRITE_FAILED;
}

int CmGenericAudioPlayer::WriteToRender(CmAudioBuffer& audio, int64_t llDurationMs, bool& bSilence, bool bMayWait,
                                        unsigned& nWritten)
{
    return m_render.Write(audio, m_decoder, llDurationMs, bSilence, bMayWait, nWritten, m_bStopRequested, *m_pClock);
}

// The loops ----------------------------------------------------------------

bool CmGenericAudioPlayer::ThreadFunction(void*)
{
    try
    {
        return m_bPlaybackMode ? PlaybackLoop() : LiveLoop();
    }
    catch (const NmError::CmError& error)
    {
        // A failed wait, for example. The render is the thread's: close it
        // as the loop would have.
        AddError(error.GetDescription());
    }
    CloseRender();
    return false;
}

void CmGenericAudioPlayer::DropStaleLivePackets()
{
    m_decoder.DropStaleQueued(LIVE_START_PACKETS);
}

// The live loop's state. While the player thread drives the loop it is the
// thread's alone; while the reactor drives it (m_bLiveInline), it is under
// m_liveLock.
struct CmGenericAudioPlayer::SmLiveState
{
    int64_t llWait = LIVE_FIRST_WAIT_MS;  // W
    int64_t llCarry = 0;                  // R: what was left of a wait cut short
    int nBudget = LIVE_TIMEOUT_BUDGET;    // k
    int64_t llT0 = 0;
    int64_t llWaitStart = 0;  // when the current wait began
    bool bWaitingForData = true;
    bool bResult = true;
    CmRenderQueue queue;
    CmAudioBuffer audio;
    // A turn that the reactor began and the player thread finishes, because
    // it has to wait: the render's reopening for a new format, or a write to
    // a full render; or the end of the loop (a stop, a failed write).
    int nPending = LIVE_PENDING_NONE;
    bool bEnded = false;
    int64_t llPiece = 0;
    bool bSilence = false;
    int64_t t3 = 0;
    int64_t llWriteAt = 0;
    unsigned nWritten = 0;
};

// When the loop is next due to act without a packet: the end of the stall
// schedule, or never before the first packet (the waits before it only
// repeat).
int64_t CmGenericAudioPlayer::LiveDeadline(const SmLiveState& state)
{
    if (state.bWaitingForData)
        return -1;
    return LiveSilenceTime(StallSilenceTime(state.llWaitStart, state.llWait, state.nBudget), state.queue);
}

int CmGenericAudioPlayer::LiveStep(SmLiveState& state, int nWoken, bool bInline)
{
    if (!state.bWaitingForData)
    {
        const int64_t s = Now();
        CatchUpStallWaits(s, state.llWaitStart, state.llWait, state.llT0, state.nBudget);
        state.llCarry = s >= state.llT0 ? std::max<int64_t>(state.llT0 + state.llWait - s, 0) : LIVE_MIN_WAIT_MS;
    }

    if (nWoken == 0)
    {
        // A command: volume, muting, resuming the render.
        if (IsVolumeChanged())
            ApplyVolume(false);
        if (TakeRenderResume())
            m_render.Get()->Pause(false);
        // The stall schedule runs on from where it was.
        state.llCarry = 0;
        return LIVE_STEP_CONTINUE;
    }
    if (nWoken < 0)
    {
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
        return LiveWrite(state, llPiece, true, Now(), bInline);
    }

    // Packets are queued.
    state.bWaitingForData = false;
    state.nBudget = LIVE_TIMEOUT_BUDGET;
    const int64_t t3 = Now();
    bool bProduced = false;
    if (!m_decoder.DecodeNext(bProduced))
        bProduced = false;
    if (m_bStopRequested)
        return LIVE_STEP_END;
    if (!bProduced)
    {
        state.llWait = 0;
        state.llWaitStart = Now();
        return LIVE_STEP_CONTINUE;
    }
    if (m_decoder.TakeFormatChanged())
    {
        if (bInline)
        {
            // Reopening the render waits for the device.
            state.nPending = LIVE_PENDING_REOPEN;
            state.t3 = t3;
            return LIVE_STEP_HAND_BACK;
        }
        if (!ReopenLiveRender(state))
            return LIVE_STEP_END;
    }
    return LiveWriteDecoded(state, t3, bInline);
}

bool CmGenericAudioPlayer::ReopenLiveRender(SmLiveState& state)
{
    if (!ReopenRender(false))
    {
        state.bResult = false;
        return false;
    }
    CopyRenderFormat(state.audio);
    state.queue.Clear();
    return true;
}

int CmGenericAudioPlayer::LiveWriteDecoded(SmLiveState& state, int64_t t3, bool bInline)
{
    unsigned nBytes = 0;
    unsigned nSamples = 0;
    if (m_decoder.ReadDecoded(nBytes, nSamples) && m_render.GetFormat().nSampleFrequency > 0)
    {
        const int64_t llPiece = static_cast<int64_t>(nSamples) * 1000 / m_render.GetFormat().nSampleFrequency;
        return LiveWrite(state, llPiece, false, t3, bInline);
    }
    return LiveWrite(state, LIVE_UNREADABLE_SILENCE_MS, true, t3, bInline);
}

int CmGenericAudioPlayer::LiveWrite(SmLiveState& state, int64_t llPiece, bool bSilence, int64_t t3, bool bInline)
{
    state.llPiece = llPiece;
    state.bSilence = bSilence;
    state.t3 = t3;
    state.llWriteAt = Now();
    state.nWritten = 0;
    return LiveFinishWrite(state, bInline);
}

int CmGenericAudioPlayer::LiveFinishWrite(SmLiveState& state, bool bInline)
{
    const int nWrite = WriteToRender(state.audio, state.llPiece, state.bSilence, !bInline, state.nWritten);
    if (nWrite == WRITE_FULL)
    {
        // Only the player thread waits for room.
        state.nPending = LIVE_PENDING_WRITE;
        return LIVE_STEP_HAND_BACK;
    }
    if (nWrite == WRITE_FAILED)
        state.bResult = false;
    state.queue.Written(state.llWriteAt, state.llPiece);
    state.llT0 = std::max(Now(), state.t3);
    state.llWait = std::max<int64_t>(state.llPiece - (state.llT0 - state.t3) + state.llCarry - 1, 0);
    state.llWaitStart = state.llT0;
    if (m_bStopRequested || !state.bResult)
        return LIVE_STEP_END;
    return LIVE_STEP_CONTINUE;
}

int CmGenericAudioPlayer::LiveFinishPending(SmLiveState& state)
{
    const int nPending = state.nPending;
    state.nPending = LIVE_PENDING_NONE;
    if (nPending == LIVE_PENDING_REOPEN)
    {
        if (!ReopenLiveRender(state))
            return LIVE_STEP_END;
        return LiveWriteDecoded(state, state.t3, false);
    }
    if (nPending == LIVE_PENDING_WRITE)
        return LiveFinishWrite(state, false);
    return LIVE_STEP_CONTINUE;
}

void CmGenericAudioPlayer::LiveRunInline(int nWoken)
{
    // Under m_liveLock, with the reactor driving the loop.
    SmLiveState& state = *m_pLive;
    int nStep = LIVE_STEP_END;
    try
    {
        nStep = LiveStep(state, nWoken, true);
        // A packet that came while one was decoded is played as the player
        // thread would: at once.
        while (nStep == LIVE_STEP_CONTINUE && nWoken > 0 && m_decoder.HasLivePackets())
            nStep = LiveStep(state, 1, true);
    }
    catch (const NmError::CmError& error)
    {
        // As on the player thread: the loop ends as failed.
        AddError(error.GetDescription());
        state.bResult = false;
        nStep = LIVE_STEP_END;
    }
    if (nStep == LIVE_STEP_CONTINUE)
    {
        m_pLiveRegistration->SetDeadline(LiveDeadline(state));
        return;
    }
    // The player thread takes the loop back: to wait, or to end it.
    state.bEnded = nStep == LIVE_STEP_END;
    m_bLiveInline = false;
    m_pLiveRegistration->SetDeadline(-1);
    RaiseSignal();
}

bool CmGenericAudioPlayer::PushLiveInline(const CmSharedPtr<NmGenericByteData::CmGenericByteData>& packet,
                                          bool& bPushed)
{
    NmThread::CmAutoLock lock(m_liveLock);
    if (!m_bLiveInline)
        return false;
    // Decoded right here: the player thread sleeps on.
    bPushed = m_decoder.PushLive(packet, false);
    if (m_decoder.HasLivePackets())
        LiveRunInline(1);
    return true;
}

void CmGenericAudioPlayer::OnLiveDeadline()
{
    NmThread::CmAutoLock lock(m_liveLock);
    if (m_bLiveInline)
        LiveRunInline(-1);
}

void CmGenericAudioPlayer::TakeLiveLoopBack(NmReactor::CmReactorRegistration& registration)
{
    {
        NmThread::CmAutoLock lock(m_liveLock);
        m_bLiveInline = false;
        m_pLive = nullptr;
    }
    registration.SetDeadline(-1);
}

bool CmGenericAudioPlayer::LiveLoop()
{
    if (!OpenRender(true))
        return false;
    DropStaleLivePackets();
    SmLiveState state;
    CopyRenderFormat(state.audio);
    state.llT0 = Now();
    state.llWaitStart = state.llT0;

    // While the stream flows, the reactor decodes and writes each packet on
    // the thread that read it, and writes the silence of a stall when its
    // deadline comes; this thread sleeps until a command, a stop or work that
    // has to wait. Without the reactor this thread does it all.
    // The reactor keeps its deadlines on the system clock: on another clock
    // this thread drives the loop alone.
    std::unique_ptr<NmReactor::CmReactorRegistration> registration;
    try
    {
        if (m_pClock == &NmClock::SystemClock())
            registration.reset(
                new NmReactor::CmReactorRegistration(NmSocket::INVALID_SOCKET_DESCRIPTOR, &m_liveClient));
    }
    catch (const NmError::CmError& error)
    {
        AddError(error.GetDescription());
    }
    catch (const std::bad_alloc&)
    {
    }

    while (!m_bStopRequested && !state.bEnded)
    {
        bool bSignalled = false;
        if (registration && state.nPending == LIVE_PENDING_NONE && !m_decoder.HasLivePackets() && !HasCommandPending())
        {
            {
                NmThread::CmAutoLock lock(m_liveLock);
                m_pLive = &state;
                m_pLiveRegistration = registration.get();
                m_bLiveInline = true;
                registration->SetDeadline(LiveDeadline(state));
            }
            // A packet queued before the hand-over raised the signal: the
            // wait ends at once and this thread plays it.
            try
            {
                m_signal.Wait(NmThread::CmEvent::INFINITE_WAIT);
            }
            catch (const NmError::CmError&)
            {
                TakeLiveLoopBack(*registration);
                throw;
            }
            TakeLiveLoopBack(*registration);
            bSignalled = true;
        }
        if (m_bStopRequested || state.bEnded)
            break;
        if (state.nPending != LIVE_PENDING_NONE)
        {
            if (LiveFinishPending(state) == LIVE_STEP_END)
                break;
            continue;
        }

        if (!bSignalled)
        {
            // Before the first packet every wait is W; after it one wait
            // covers the rest of the stall schedule.
            const int64_t llTimeout =
                std::max<int64_t>(state.bWaitingForData ? state.llWait : LiveDeadline(state) - Now(), 0);
            // One event wakes the loop for commands and for a packet that
            // comes to the empty queue alike; queued packets need no wait.
            bSignalled = m_pClock->Wait(m_signal, m_decoder.HasLivePackets() ? 0 : llTimeout);
        }
        // A command comes before the packets, as it always has.
        int nWoken = -1;
        if (bSignalled && HasCommandPending())
            nWoken = 0;
        else if (m_decoder.HasLivePackets())
            nWoken = 1;
        else if (bSignalled)
            nWoken = 0;  // the packet that raised it has been taken already
        if (LiveStep(state, nWoken, false) == LIVE_STEP_END)
            break;
    }
    // No callback of the reactor's for this loop runs after this.
    registration.reset();
    CloseRender();
    return state.bResult;
}

bool CmGenericAudioPlayer::PlaybackLoop()
{
    CmPlaybackLoop loop(*this);
    return loop.Run();
}

// Thread control -----------------------------------------------------------

int64_t CmGenericAudioPlayer::Now() const
{
    return m_pClock->Now();
}

void CmGenericAudioPlayer::RaiseSignal()
{
    try
    {
        m_signal.Set();
    }
    catch (const NmError::CmError&)
    {
        AddError("Error setting (raising) thread signal.");
    }
}

void CmGenericAudioPlayer::AddError(const std::string& sDescription)
{
    NmThread::CmAutoLock lock(m_errorsLock);
    m_errors.push_back(sDescription);
}

std::vector<std::string> CmGenericAudioPlayer::GetErrors() const
{
    NmThread::CmAutoLock lock(m_errorsLock);
    return m_errors;
}

bool CmGenericAudioPlayer::StartThread()
{
    m_bStopRequested = false;
    m_bRunning = true;
    {
        NmThread::CmAutoLock lock(m_volumeLock);
        m_bVolumeChanged = true;
    }
    {
        NmThread::CmAutoLock lock(m_renderResumeLock);
        m_bRenderResume = true;
    }
    if (m_bPlaybackMode)
    {
        // Playback that was stopped (a render change, a reconnect) goes on
        // where it was, unless a place has been asked for meanwhile.
        NmThread::CmAutoLock lock(m_resyncLock);
        if (!m_bResyncRequested && m_resumeTime != CmDateTime::NULL_TIME)
        {
            m_resyncTime = m_resumeTime;
            m_bResyncRequested = true;
        }
    }
    RaiseSignal();
    try
    {
        Run(nullptr);
    }
    catch (const NmError::CmError& error)
    {
        AddError(error.GetDescription());
        m_bRunning = false;
        return false;
    }
    // Best effort: a thread at normal priority still plays.
    try
    {
        SetPriority(NmThread::PRIORITY_ABOVE_NORMAL);
    }
    catch (const NmError::CmError& error)
    {
        AddError(error.GetDescription());
    }
    return m_bRunning;
}

bool CmGenericAudioPlayer::StopThread()
{
    if (!m_bRunning || m_bStopRequested)
        return !m_bRunning;
    m_bStopRequested = true;
    RaiseSignal();
    try
    {
        if (Join())
            m_bRunning = false;
    }
    catch (const NmError::CmError& error)
    {
        AddError(error.GetDescription());
    }
    m_bStopRequested = false;
    return !m_bRunning;
}

void CmGenericAudioPlayer::ResetState()
{
    {
        NmThread::CmAutoLock lock(m_errorsLock);
        m_errors.clear();
    }
    m_bRunning = false;
    m_bStopRequested = false;
    m_decoder.Reset();
    m_render.Destroy();
    {
        NmThread::CmAutoLock lock(m_renderResumeLock);
        m_bRenderResume = true;
    }
    {
        NmThread::CmAutoLock lock(m_volumeLock);
        m_bVolumeChanged = true;
    }
    {
        NmThread::CmAutoLock lock(m_resyncLock);
        m_resyncTime = CmDateTime::NULL_TIME;
        m_bResyncRequested = false;
        m_resumeTime = CmDateTime::NULL_TIME;
    }
    if (!m_bPlaybackMode)
        m_decoder.ClearQueue();
    else if (m_pBuffer != nullptr)
        m_pBuffer->Clear();
}

// Public operations --------------------------------------------------------

bool CmGenericAudioPlayer::SetPreferredAudioRender(int nType, int nParameter)
{
    NmThread::CmAutoLock lock(m_mainLock);
    if (nType < 0 || nType > 2 || !StopThread())
        return false;
    m_nRenderType = nType;
    m_nRenderParameter = nParameter;
    return true;
}

bool CmGenericAudioPlayer::SetMode(bool bPlayback, CmGenericAudioStreamPlaybackBuffer* pBuffer)
{
    NmThread::CmAutoLock lock(m_mainLock);
    if (!StopThread())
        return false;
    ResetState();
    m_pBuffer = nullptr;
    m_bPlaybackMode = bPlayback;
    if (!bPlayback)
        return true;
    if (pBuffer == nullptr)
        return false;
    m_pBuffer = pBuffer;
    return true;
}

bool CmGenericAudioPlayer::Start()
{
    NmThread::CmAutoLock lock(m_mainLock);
    if (!StopThread())
        return false;
    // Playback mode without its buffer has nothing to play from.
    if (m_bPlaybackMode && m_pBuffer == nullptr)
        return false;
    return StartThread();
}

bool CmGenericAudioPlayer::Stop()
{
    NmThread::CmAutoLock lock(m_mainLock);
    const bool bStopped = StopThread();
    if (m_bPlaybackMode)
    {
        if (m_pBuffer != nullptr)
            m_pBuffer->Clear();
    }
    else
    {
        m_decoder.ClearQueue();
    }
    return bStopped;
}

bool CmGenericAudioPlayer::Reset()
{
    NmThread::CmAutoLock lock(m_mainLock);
    if (!StopThread())
        return false;
    ResetState();
    return true;
}

bool CmGenericAudioPlayer::ReSync(const CmDateTime& time)
{
    NmThread::CmAutoLock lock(m_mainLock);
    if (!m_bPlaybackMode)
        return false;
    {
        NmThread::CmAutoLock resyncLock(m_resyncLock);
        m_resyncTime = time;
        m_bResyncRequested = true;
    }
    RaiseSignal();
    return true;
}

bool CmGenericAudioPlayer::SetVolume(const double& dVolume)
{
    NmThread::CmAutoLock lock(m_mainLock);
    if (!(dVolume >= 0.0 && dVolume <= 1.0))
        return false;
    bool bChanged = false;
    {
        NmThread::CmAutoLock volumeLock(m_volumeLock);
        if (dVolume != m_dVolume)
        {
            m_dVolume = dVolume;
            m_bVolumeChanged = true;
            bChanged = true;
        }
    }
    if (bChanged)
        RaiseSignal();
    return true;
}

void CmGenericAudioPlayer::SetMuting(bool bMute)
{
    NmThread::CmAutoLock lock(m_mainLock);
    bool bChanged = false;
    {
        NmThread::CmAutoLock volumeLock(m_volumeLock);
        if (bMute != m_bMuted)
        {
            m_bMuted = bMute;
            m_bVolumeChanged = true;
            bChanged = true;
        }
    }
    if (bChanged)
        RaiseSignal();
}

bool CmGenericAudioPlayer::IsPlaying()
{
    NmThread::CmAutoLock lock(m_mainLock);
    return m_bRunning;
}

bool CmGenericAudioPlayer::PushLiveFrame(const CmAudioFrameDataWrapper& frame)
{
    bool bPushed = false;
    if (PushLiveInline(frame.data, bPushed))
        return bPushed;
    return m_decoder.PushLive(frame.data);
}

bool CmGenericAudioPlayer::PushFrame(const CmAudioFrameDataWrapper& frame)
{
    if (frame.data.IsNull())
        return false;
    // A live packet takes no m_mainLock: the reactor that brings the packets
    // of every player must not wait while a caller stops or starts this one.
    if (!m_bPlaybackMode)
        return PushLiveFrame(frame);
    NmThread::CmAutoLock lock(m_mainLock);
    if (!m_bPlaybackMode)
        return PushLiveFrame(frame);
    if (m_pBuffer == nullptr)
        return false;
    CmAudioFrameDataWrapper copy(frame);
    if (!NmGenericByteData::MakeAudioPacket(frame.data.Get(), true, copy.data))
        return false;
    return m_pBuffer->AddFrame(copy);
}

bool CmGenericAudioPlayer::PushFrame(const CmAudioFrameDataWrapper& frame, uint32_t nBufferEpoch)
{
    if (m_bPlaybackMode)
    {
        NmThread::CmAutoLock lock(m_mainLock);
        if (m_bPlaybackMode)
        {
            if (frame.data.IsNull() || m_pBuffer == nullptr)
                return false;
            CmAudioFrameDataWrapper copy(frame);
            if (!NmGenericByteData::MakeAudioPacket(frame.data.Get(), true, copy.data))
                return false;
            return m_pBuffer->AddFrame(copy, nBufferEpoch);
        }
    }
    return PushFrame(frame);
}

bool CmGenericAudioPlayer::SetClock(NmClock::ImClock* pClock)
{
    NmThread::CmAutoLock lock(m_mainLock);
    if (!StopThread())
        return false;
    m_pClock = pClock != nullptr ? pClock : &NmClock::SystemClock();
    return true;
}

bool CmGenericAudioPlayer::SetRenderDecorator(ImAudioRenderDecorator* pDecorator)
{
    NmThread::CmAutoLock lock(m_mainLock);
    if (!StopThread())
        return false;
    m_pDecorator = pDecorator;
    return true;
}

}  // namespace NmGenericAudio
