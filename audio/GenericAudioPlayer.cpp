#include "audio/GenericAudioPlayer.h"

#include "audio/ByteDataAudio.h"
#include "audio/Codecs.h"
#include "audio/kit/AudioRenderFactory.h"
#include "audio/kit/AudioRenderFormat.h"
#include "foundation/DiagnosticLog.h"
#include "foundation/Reactor.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <thread>

namespace NmGenericAudio
{

namespace
{

typedef std::chrono::steady_clock Clock;

const unsigned LIVE_QUEUE_CAPACITY = 5;
// The packets queued while the render opened that are played; older ones are
// behind real time (and when the queue filled up, all of it is: it refused
// the newer ones). Two packets of the usual 40 ms are more than the render
// needs to start.
const unsigned LIVE_START_PACKETS = 2;
// A live packet longer than this is decoded on the player's thread, not on
// the reactor's, which reads every connection of the process: 64 KiB are
// seconds of audio in any codec, and a fraction of a millisecond's work.
const unsigned LIVE_INLINE_PACKET_BYTES = 64u << 10;

std::string RenderKindName(int nKind)
{
    const char* const NAMES[] = {"0 (null)", "1 (waveform)", "2 (DirectSound)"};
    return nKind >= 0 && nKind <= 2 ? NAMES[nKind] : std::to_string(nKind);
}

// The format every render is first opened with: linear PCM, one channel,
// 8000 Hz, 16 bits.
const int INITIAL_CHANNELS = 1;
const int INITIAL_RATE = 8000;
const uint32_t INITIAL_BIT_RATE = 128000;
const int INITIAL_BITS = 16;

// While the render's input buffer is full, the writer retries this often.
const auto RENDER_FULL_RETRY = std::chrono::milliseconds(5);

// Live loop: the first wait, the shortening of the waits of a stalled
// stream, and the pieces of silence written after them.
const int64_t LIVE_FIRST_WAIT_MS = 1000;
const int LIVE_TIMEOUT_BUDGET = 3;
const int64_t LIVE_WAIT_STEP_MS = 5;
const int64_t LIVE_MIN_WAIT_MS = 5;
const int64_t LIVE_MIN_SILENCE_MS = 5;
const int64_t LIVE_MAX_SILENCE_MS = 50;
const int64_t LIVE_SILENCE_AFTER_CLOCK_STEP_MS = 16;
const int64_t LIVE_UNREADABLE_SILENCE_MS = 40;

// Playback loop.
const int64_t PLAYBACK_WAIT_MS = 5;
const int64_t PLAYBACK_MAX_SILENCE_CHUNK_MS = 100;
const int64_t PLAYBACK_MIN_SILENCE_CHUNK_MS = 5;
const int64_t PLAYBACK_STALE_SILENCE_MS = 30;
const int64_t PLAYBACK_MAX_BEHIND_AT_START_MS = 200;
const int64_t PLAYBACK_MAX_UNFILLED_GAP_MS = 250;
const int64_t PLAYBACK_RESYNC_IGNORE_MS = 200;
const int64_t PLAYBACK_RESYNC_MAX_BACK_MS = 3000;
// How far ahead of the clock the frames of a run are written, from its start
// (at a start or a jump) on: the render holds that much more than it needs,
// so that a frame that comes late from the buffer or a player
// thread that wakes late does not reach the device as silence. Less than the
// request that is ignored as close to the play position.
const int64_t PLAYBACK_LEAD_MS = 80;
// A run longer than 367 days restarts the clock where it has got to.
const int64_t PLAYBACK_MAX_RUN_MS = 31708800000LL;

// A live stream that goes quiet is answered by a schedule of waits: the last
// computed wait, then LIVE_TIMEOUT_BUDGET shorter ones, then silence. The
// player sleeps through the whole schedule in one wait and, when something
// wakes it, replays the waits that would have timed out by then, so that it
// wakes once per packet instead of once per wait while the stream flows.
//
// The state is the live loop's: the start of the current wait, its length W,
// the budget k and the time T0.
void CatchUpStallWaits(int64_t llNow, int64_t& llWaitStart, int64_t& llWait, int64_t& llT0, int& nBudget)
{
    while (nBudget > 0 && llNow >= llWaitStart + llWait)
    {
        const int64_t s = llWaitStart + llWait;  // when this wait would have timed out
        if (nBudget == LIVE_TIMEOUT_BUDGET)
        {
            llWait /= 2;
            llT0 = s;
        }
        llWait = std::max(llWait - LIVE_WAIT_STEP_MS, LIVE_MIN_WAIT_MS);
        --nBudget;
        llWaitStart = s;
    }
}

// When the schedule's last wait ends and silence is due.
int64_t StallSilenceTime(int64_t llWaitStart, int64_t llWait, int nBudget)
{
    int64_t llT0 = 0;
    CatchUpStallWaits(INT64_MAX, llWaitStart, llWait, llT0, nBudget);
    return llWaitStart + llWait;
}

// What the render still holds, from what was written to it and when: a render
// starts playing once RENDER_START_MS are queued or the first of it has
// waited that long, and then plays until it runs dry. The estimate errs
// towards running dry early.
class CmRenderQueueEstimate
{
public:
    // Forgets what was written (a new or reset render).
    void Clear() { m_llRunStart = -1; }

    void Written(int64_t llAt, int64_t llMs)
    {
        if (m_llRunStart < 0 || llAt >= HeldUntil())
        {
            m_llRunStart = llAt;
            m_llPlayStart = -1;
            m_llRunMs = 0;
        }
        const int64_t llStartAfter = static_cast<int64_t>(UMC::RENDER_START_MS);
        if (m_llPlayStart < 0 && llAt >= m_llRunStart + llStartAfter)
            m_llPlayStart = m_llRunStart + llStartAfter;
        m_llRunMs += llMs;
        if (m_llPlayStart < 0 && m_llRunMs >= llStartAfter)
            m_llPlayStart = llAt;
    }

    // When the render runs out of what it was given (-1: nothing written).
    int64_t HeldUntil() const
    {
        if (m_llRunStart < 0)
            return -1;
        const int64_t llStart =
            m_llPlayStart >= 0 ? m_llPlayStart : m_llRunStart + static_cast<int64_t>(UMC::RENDER_START_MS);
        return llStart + m_llRunMs;
    }

private:
    int64_t m_llRunStart = -1;   // the first write after the render ran dry
    int64_t m_llPlayStart = -1;  // when it began to play, once known
    int64_t m_llRunMs = 0;       // written since m_llRunStart
};

// When the silence of a stalled live stream is written: when the stall
// schedule has run out, but not while the render still holds audio (its
// start threshold is there to absorb a packet that is that late); from then
// on, a piece before it runs dry. It waits at most RENDER_START_MS longer
// than the schedule, so that an estimate that runs ahead of the device does
// not leave it dry for long.
int64_t LiveSilenceTime(int64_t llScheduled, const CmRenderQueueEstimate& queue)
{
    const int64_t llHeld = queue.HeldUntil() - LIVE_MIN_WAIT_MS;
    return std::min(std::max(llScheduled, llHeld), llScheduled + static_cast<int64_t>(UMC::RENDER_START_MS));
}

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

CmGenericAudioPlayer::CmGenericAudioPlayer()
    : m_bRunning(false),
      m_bStopRequested(false),
      m_nRenderType(2),
      m_nRenderParameter(0),
      m_pRender(nullptr),
      m_pRenderParams(nullptr),
      m_pModuleContext(nullptr),
      m_dVolume(1.0),
      m_bMuted(false),
      m_bVolumeChanged(false),
      m_bRenderResume(false),
      m_bUseHighResolutionClock(false),
      m_llTicksPerMillisecond(0),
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
    // The steady clock is monotonic; it counts in ticks of its period.
    const int64_t llTicksPerSecond = Clock::period::den / Clock::period::num;
    m_llTicksPerMillisecond = llTicksPerSecond / 1000;
    m_bUseHighResolutionClock = m_llTicksPerMillisecond > 0;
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

bool CmGenericAudioPlayer::CreateRender(int nType, int nParameter, ImAudioRenderDecorator* pDecorator,
                                        UMC::AudioRender*& pRender, UMC::AudioRenderParams*& pParams,
                                        UMC::HWNDModuleContext*& pContext, int& nKind)
{
    pRender = nullptr;
    nKind = UMC::AUDIO_RENDER_NULL;
    int nFirst = UMC::AUDIO_RENDER_NULL;
    if (nType == 1 || (nType == 2 && nParameter == 0))
        nFirst = UMC::AUDIO_RENDER_WAVEFORM;
    else if (nType == 2)
        nFirst = UMC::AUDIO_RENDER_DIRECTSOUND;

    pParams = new (std::nothrow) UMC::AudioRenderParams();
    // A window handle is a 32-bit value; in a 64-bit process it is widened
    // with its sign, as the platform widens handles.
    pContext = new (std::nothrow) UMC::HWNDModuleContext(reinterpret_cast<void*>(static_cast<intptr_t>(nParameter)));
    if (pParams == nullptr || pContext == nullptr)
    {
        DestroyRender(pRender, pParams, pContext);
        return false;
    }
    pParams->info.nChannels = INITIAL_CHANNELS;
    pParams->info.nSampleFrequency = INITIAL_RATE;
    pParams->info.nBitRate = INITIAL_BIT_RATE;
    pParams->info.nBitPerSample = INITIAL_BITS;
    pParams->info.nStreamType = UMC::AUDIO_STREAM_TYPE_PCM;
    pParams->pModuleContext = pContext;

    // Each candidate that cannot be opened gives way to the next.
    for (int nCandidate = nFirst; nCandidate >= UMC::AUDIO_RENDER_NULL; --nCandidate)
    {
        pRender = UMC::CreateAudioRender(nCandidate);
        if (pRender != nullptr && pDecorator != nullptr)
        {
            UMC::AudioRender* pDecorated = pDecorator->Decorate(pRender, nCandidate);
            pRender = pDecorated != nullptr ? pDecorated : pRender;
        }
        if (pRender != nullptr && pRender->Init(pParams) == UMC::UMC_OK)
        {
            nKind = nCandidate;
            return true;
        }
        if (NmDiagnosticLog::IsOn())
            NmDiagnosticLog::Write("player: audio render " + RenderKindName(nCandidate) +
                                   " cannot be opened, falling back");
        delete pRender;
        pRender = nullptr;
    }
    DestroyRender(pRender, pParams, pContext);
    return false;
}

void CmGenericAudioPlayer::DestroyRender(UMC::AudioRender*& pRender, UMC::AudioRenderParams*& pParams,
                                         UMC::HWNDModuleContext*& pContext)
{
    if (pRender != nullptr)
    {
        pRender->Close();
        delete pRender;
        pRender = nullptr;
    }
    delete pParams;
    pParams = nullptr;
    delete pContext;
    pContext = nullptr;
}

bool CmGenericAudioPlayer::IsAudioRenderAvailable(int nType, int nParameter, int& nKind)
{
    UMC::AudioRender* pRender = nullptr;
    UMC::AudioRenderParams* pParams = nullptr;
    UMC::HWNDModuleContext* pContext = nullptr;
    if (!CreateRender(nType, nParameter, nullptr, pRender, pParams, pContext, nKind))
        return false;
    DestroyRender(pRender, pParams, pContext);
    return true;
}

bool CmGenericAudioPlayer::OpenRender(bool bPause)
{
    DestroyRender(m_pRender, m_pRenderParams, m_pModuleContext);
    int nKind = UMC::AUDIO_RENDER_NULL;
    if (!CreateRender(m_nRenderType, m_nRenderParameter, m_pDecorator, m_pRender, m_pRenderParams, m_pModuleContext,
                      nKind))
        return false;
    if (NmDiagnosticLog::IsOn())
        NmDiagnosticLog::Write("player: audio render " + RenderKindName(nKind) + " opened");
    m_pRender->Pause(bPause);
    return true;
}

bool CmGenericAudioPlayer::ReopenRender(bool bPause)
{
    UMC::AudioStreamInfo info;
    if (!m_decoder.GetStreamInfo(info, false))
        return false;
    m_pRenderParams->info = info;
    const bool bOpened = m_pRender->Init(m_pRenderParams) == UMC::UMC_OK;
    if (NmDiagnosticLog::IsOn())
        NmDiagnosticLog::Write("player: audio render " + std::string(bOpened ? "reopened" : "cannot open") + " for " +
                               std::to_string(info.nSampleFrequency) + " Hz, " + std::to_string(info.nChannels) +
                               " channels, " + std::to_string(info.nBitPerSample) + " bits");
    if (!bOpened)
        return false;
    ApplyVolume(true);
    m_pRender->Pause(bPause);
    return true;
}

void CmGenericAudioPlayer::CloseRender()
{
    {
        NmThread::CmAutoLock lock(m_renderResumeLock);
        m_bRenderResume = false;
    }
    if (m_pRender != nullptr)
        m_pRender->Pause(true);
    DestroyRender(m_pRender, m_pRenderParams, m_pModuleContext);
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
    m_pRender->SetVolume(fValue);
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
    audio.m_info = m_pRenderParams->info;
}

bool CmGenericAudioPlayer::WriteToRender(CmAudioBuffer& audio, int64_t llDurationMs, bool bSilence)
{
    unsigned nWritten = 0;
    return WriteToRender(audio, llDurationMs, bSilence, true, nWritten) != WRITE_FAILED;
}

int CmGenericAudioPlayer::WriteToRender(CmAudioBuffer& audio, int64_t llDurationMs, bool& bSilence, bool bMayWait,
                                        unsigned& nWritten)
{
    audio.SetDataSize(0);
    audio.SetTime(0.0, 0.0);
    unsigned nBytes = 0;
    unsigned nSamples = 0;
    if (!bSilence && (!m_decoder.ReadDecoded(nBytes, nSamples) || nBytes == 0))
        bSilence = true;
    const UMC::AudioStreamInfo& format = m_pRenderParams->info;
    if (bSilence)
    {
        const int64_t llFrames =
            static_cast<int64_t>(format.nSampleFrequency) * std::max<int64_t>(llDurationMs, 0) / 1000;
        nBytes = static_cast<unsigned>((format.nBitPerSample / 8) * format.nChannels * llFrames);
    }

    while (nWritten < nBytes)
    {
        const unsigned nRemaining = nBytes - nWritten;
        UMC::Status status = m_pRender->LockInputBuffer(&audio);
        if (status == UMC::UMC_ERR_NOT_ENOUGH_BUFFER && !bMayWait)
            return WRITE_FULL;
        while (status == UMC::UMC_ERR_NOT_ENOUGH_BUFFER && !m_bStopRequested)
        {
            std::this_thread::sleep_for(RENDER_FULL_RETRY);
            status = m_pRender->LockInputBuffer(&audio);
        }
        // A stop cuts the write short; that is the end asked for, not a
        // failure of the render.
        if (m_bStopRequested)
            return WRITE_DONE;
        if (status != UMC::UMC_OK)
            return WRITE_FAILED;
        const unsigned nPiece = static_cast<unsigned>(std::min<size_t>(nRemaining, audio.GetBufferSize()));
        uint8_t* pDestination = audio.GetBufferPointer();
        unsigned nCopied = 0;
        unsigned nCopiedSamples = 0;
        if (bSilence || !m_decoder.ReadDecodedPart(pDestination, static_cast<unsigned>(audio.GetBufferSize()), nPiece,
                                                   nWritten, nCopied, nCopiedSamples))
            std::memset(pDestination, format.nBitPerSample == 8 ? 0x80 : 0, nPiece);
        audio.SetDataSize(nPiece);
        audio.SetTime(0.0, 0.0);
        if (m_pRender->UnLockInputBuffer(&audio, UMC::UMC_OK) != UMC::UMC_OK)
            return WRITE_FAILED;
        nWritten += nPiece;
    }
    return WRITE_DONE;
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
    CmRenderQueueEstimate queue;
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
            m_pRender->Pause(false);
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
    {
        bProduced = false;
        if (NmDiagnosticLog::IsOn())
            NmDiagnosticLog::Write("player: live packet dropped: it cannot be decoded");
    }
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
    if (m_decoder.ReadDecoded(nBytes, nSamples) && m_pRenderParams->info.nSampleFrequency > 0)
    {
        const int64_t llPiece = static_cast<int64_t>(nSamples) * 1000 / m_pRenderParams->info.nSampleFrequency;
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
    if (packet.Get() != nullptr && packet->GetTotalSize() > LIVE_INLINE_PACKET_BYTES)
    {
        // Too long for the reactor: the player thread takes the loop back
        // and decodes it, while the reactor goes on reading.
        if (NmDiagnosticLog::IsOn())
            NmDiagnosticLog::Write("player: live packet of " + std::to_string(packet->GetTotalSize()) +
                                   " bytes handed to the player's thread");
        m_bLiveInline = false;
        m_pLiveRegistration->SetDeadline(-1);
        RaiseSignal();
        return true;
    }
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
    std::unique_ptr<NmReactor::CmReactorRegistration> registration;
    try
    {
        registration.reset(new NmReactor::CmReactorRegistration(NmSocket::INVALID_SOCKET_DESCRIPTOR, &m_liveClient));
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
            const int64_t llTimeout = state.bWaitingForData ? state.llWait : LiveDeadline(state) - Now();
            const uint32_t nTimeout = static_cast<uint32_t>(std::max<int64_t>(llTimeout, 0));
            // One event wakes the loop for commands and for a packet that
            // comes to the empty queue alike; queued packets need no wait.
            bSignalled = m_signal.Wait(m_decoder.HasLivePackets() ? 0 : nTimeout);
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
    if (!OpenRender(true))
        return false;
    CmAudioBuffer audio;
    CopyRenderFormat(audio);

    CmDateTime segmentStart = CmDateTime::NULL_TIME;
    int64_t llElapsed = -1;
    int64_t llT0 = Now();
    CmDateTime playPosition = CmDateTime::NULL_TIME;
    CmDateTime requested = CmDateTime::NULL_TIME;
    bool bResync = false;
    CmDateTime writtenUntil = CmDateTime::NULL_TIME;
    CmDateTime lastPlayedTime = CmDateTime::NULL_TIME;
    // The recording time up to which audio has been handed to the render:
    // where a restart of the thread goes on.
    CmDateTime resumeAt = CmDateTime::NULL_TIME;
    CmAudioFrameDataWrapper lookahead;
    CmAudioFrameDataWrapper toPlay;
    int64_t llDelay = 0;
    bool bDelayPending = false;
    bool bStarting = true;
    int64_t llNextWait = PLAYBACK_WAIT_MS;
    // What the run has written, and when its first write was: the render
    // still holds audio while more has been written than the time since.
    int64_t llRunWrittenMs = 0;
    int64_t llFirstWriteAt = -1;
    bool bResult = true;

    while (!m_bStopRequested)
    {
        const bool bFired = m_signal.Wait(static_cast<uint32_t>(std::max<int64_t>(llNextWait, 0)));
        if (m_bStopRequested)
            break;
        if (bFired)
        {
            if (IsVolumeChanged())
                ApplyVolume(false);
            if (TakeRenderResume())
                m_pRender->Pause(false);
            NmThread::CmAutoLock lock(m_resyncLock);
            if (m_bResyncRequested)
            {
                requested = m_resyncTime;
                m_bResyncRequested = false;
                bResync = true;
            }
        }

        // No run yet: idle until the first resync request.
        if (llElapsed < 0 && !bResync)
            continue;

        const int64_t llNow = Now();
        if (llElapsed >= 0)
        {
            llElapsed += llNow >= llT0 ? llNow - llT0 : 1;
            playPosition = segmentStart + Milliseconds(llElapsed);
        }
        llT0 = llNow;

        if (!bResync && llElapsed > PLAYBACK_MAX_RUN_MS)
        {
            requested = playPosition;
            llElapsed = -1;
            bResync = true;
        }

        if (bResync)
        {
            enum
            {
                RESYNC_IGNORE,
                RESYNC_PARTIAL,
                RESYNC_FULL
            } action = RESYNC_FULL;
            const CmDateTime p = requested;
            const CmDateTime c = playPosition;
            const int64_t llDifference = (p >= c ? p - c : c - p).GetTotalMilliseconds();
            // Whether the lookahead frame can serve position p.
            auto lookaheadTest = [&]() {
                if (lookahead.currentTime <= p && p < lookahead.nextTime)
                    return RESYNC_PARTIAL;
                if (p < lookahead.currentTime)
                    return p > lookahead.previousTime || lookahead.HasNoPrevious() ? RESYNC_PARTIAL : RESYNC_FULL;
                return RESYNC_FULL;
            };
            if (llElapsed < 0)
            {
                action = RESYNC_FULL;
            }
            else if (p >= c)
            {
                if (p < writtenUntil || llDifference < PLAYBACK_RESYNC_IGNORE_MS)
                    action = RESYNC_IGNORE;
                else if (bStarting || lookahead.data.IsNull())
                    action = RESYNC_FULL;
                else
                    action = lookaheadTest();
            }
            else
            {
                if (llDifference < PLAYBACK_RESYNC_IGNORE_MS)
                {
                    action = RESYNC_IGNORE;
                }
                else if (bStarting || llDifference > PLAYBACK_RESYNC_MAX_BACK_MS)
                {
                    action = RESYNC_FULL;
                }
                else
                {
                    lookahead.Clear();
                    action = m_pBuffer->GetFrameAt(lookahead, p, false) ? lookaheadTest() : RESYNC_FULL;
                }
            }
            if (action == RESYNC_FULL)
            {
                // Also what is still on its way for the old place is of no
                // use any more.
                lookahead.Clear();
                m_pBuffer->Restart();
            }
            if (action != RESYNC_IGNORE)
            {
                toPlay.Clear();
                if (!bStarting)
                {
                    m_pRender->Reset();
                    m_pRender->Pause(false);
                    bStarting = true;
                }
                m_decoder.Reset();
                segmentStart = writtenUntil = playPosition = p;
                resumeAt = p;
                lastPlayedTime = CmDateTime::NULL_TIME;
                llT0 = llNow;
                llElapsed = 0;
                bDelayPending = false;
                llRunWrittenMs = 0;
                llFirstWriteAt = -1;
            }
            bResync = false;
        }

        int64_t llChunk = 0;
        bool bSilence = false;
        bool bWrite = false;

        // Pending silence is written before anything else, 100 ms at a time.
        if (bDelayPending && llDelay <= 0)
            bDelayPending = false;
        if (bDelayPending)
        {
            toPlay.Clear();
            llChunk = std::min(llDelay, PLAYBACK_MAX_SILENCE_CHUNK_MS);
            llDelay -= llChunk;
            if (llChunk >= PLAYBACK_MIN_SILENCE_CHUNK_MS)
            {
                bSilence = true;
                bWrite = true;
            }
            else
            {
                bDelayPending = false;
            }
        }

        if (!bWrite)
        {
            // The frame fetched last turn is played now, once the one after
            // it can be fetched.
            toPlay = lookahead;
            const CmDateTime wanted = !lookahead.data.IsNull() ? lookahead.nextTime : playPosition;
            lookahead.Clear();
            llNextWait = PLAYBACK_WAIT_MS;
            bool bFetched = m_pBuffer->GetFrameAt(lookahead, wanted, false);
            if (bFetched && AudioPacketOf(lookahead) == nullptr)
            {
                lookahead.Clear();
                bFetched = false;
            }
            if (bFetched && lookahead.currentTime <= lastPlayedTime)
            {
                lookahead.Clear();
                // The frame after the one just played has not come yet (the
                // buffer hands out its last frame again). While the render
                // still holds what was written ahead, it is waited for at
                // its place: the clock lags behind the write-ahead, so a
                // lookup by the clock would only find played frames and
                // splice silence into the sound. Once the render has played
                // all it was given, fetching goes on from the clock.
                const bool bRenderHoldsAudio =
                    llFirstWriteAt >= 0 && llRunWrittenMs > std::max<int64_t>(llNow - llFirstWriteAt, 0);
                if (!toPlay.data.IsNull() && toPlay.currentTime <= lastPlayedTime && bRenderHoldsAudio)
                {
                    lookahead = toPlay;
                    toPlay.Clear();
                    llNextWait = PLAYBACK_WAIT_MS;
                    continue;
                }
                if (toPlay.data.IsNull())
                {
                    llDelay = PLAYBACK_STALE_SILENCE_MS;
                    bDelayPending = true;
                    llNextWait = 0;
                    continue;
                }
            }
            else if (!bFetched || toPlay.data.IsNull())
            {
                continue;
            }

            const NmGenericByteData::CmGenericAudioStreamDataPacket* pPacket = AudioPacketOf(toPlay);
            if (pPacket == nullptr || toPlay.currentTime <= lastPlayedTime)
            {
                llNextWait = PLAYBACK_WAIT_MS;
                continue;
            }
            const int64_t llDuration = pPacket->GetDuration().GetTotalMilliseconds();

            // Silence before a first frame that starts late, or for a hole
            // in the recording after this frame.
            CmTimeSpan gap = CmTimeSpan::ZERO;
            if (bStarting)
            {
                if (toPlay.nextTime == toPlay.currentTime)
                {
                    llNextWait = PLAYBACK_WAIT_MS;
                    continue;
                }
                if (toPlay.currentTime >= playPosition)
                {
                    gap = toPlay.currentTime - playPosition;
                }
                else
                {
                    gap = playPosition - toPlay.currentTime;
                    if (gap.GetTotalMilliseconds() > PLAYBACK_MAX_BEHIND_AT_START_MS)
                    {
                        llNextWait = PLAYBACK_WAIT_MS;
                        continue;
                    }
                }
            }
            else
            {
                gap = toPlay.nextTime - (toPlay.currentTime + Milliseconds(llDuration));
            }
            const int64_t llGap = gap.GetTotalMilliseconds();
            if ((llGap > 0 && bStarting) || (llGap > PLAYBACK_MAX_UNFILLED_GAP_MS && !bStarting))
            {
                llDelay = llGap;
                bDelayPending = true;
            }

            bool bProduced = false;
            if (!m_decoder.DecodePacket(toPlay.data, true, bProduced))
            {
                bProduced = false;
                m_decoder.Reset();
            }
            llChunk = llDuration;
            if (!bProduced && !(bStarting && bDelayPending))
                bSilence = true;
            if (m_bStopRequested)
                break;
            if (bProduced && m_decoder.TakeFormatChanged())
            {
                if (!ReopenRender(false))
                {
                    bResult = false;
                    break;
                }
                CopyRenderFormat(audio);
            }
            if (bStarting)
            {
                bStarting = false;
                if (bDelayPending)
                {
                    // The silence goes first; this frame is fetched and
                    // decoded again after it.
                    lookahead = toPlay;
                    toPlay.Clear();
                    llNextWait = 0;
                    continue;
                }
            }
            writtenUntil = playPosition;
            lastPlayedTime = toPlay.currentTime;
            resumeAt = toPlay.currentTime + Milliseconds(llDuration);
        }

        if (llFirstWriteAt < 0)
            llFirstWriteAt = llNow;
        // A render that ran dry played nothing meanwhile: what it holds
        // counts from now.
        if (llRunWrittenMs < llNow - llFirstWriteAt)
            llFirstWriteAt = llNow - llRunWrittenMs;
        if (!WriteToRender(audio, llChunk, bSilence))
            bResult = false;
        llRunWrittenMs += llChunk;
        writtenUntil += Milliseconds(llChunk);
        const int64_t t = std::max(Now(), llNow);
        // The next turn comes when the render is down to the lead again
        // (at once while a run builds its lead), reckoned from the first
        // write rather than from this turn: a turn that woke late is made up
        // by the next, where counting from each turn's start lost those
        // milliseconds every time, until the render ran dry and a frame that
        // came a little late became silence.
        llNextWait = std::max<int64_t>(llRunWrittenMs - (t - llFirstWriteAt) - PLAYBACK_LEAD_MS - 1, 0);
        if (m_bStopRequested || !bResult)
            break;
    }
    if (resumeAt != CmDateTime::NULL_TIME)
    {
        NmThread::CmAutoLock lock(m_resyncLock);
        m_resumeTime = resumeAt;
    }
    CloseRender();
    return bResult;
}

// Thread control -----------------------------------------------------------

int64_t CmGenericAudioPlayer::Now() const
{
    const Clock::duration sinceEpoch = Clock::now().time_since_epoch();
    if (m_bUseHighResolutionClock)
        return static_cast<int64_t>(sinceEpoch.count()) / m_llTicksPerMillisecond;
    return std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count();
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
    DestroyRender(m_pRender, m_pRenderParams, m_pModuleContext);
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

bool CmGenericAudioPlayer::SetRenderDecorator(ImAudioRenderDecorator* pDecorator)
{
    NmThread::CmAutoLock lock(m_mainLock);
    if (!StopThread())
        return false;
    m_pDecorator = pDecorator;
    return true;
}

}  // namespace NmGenericAudio
