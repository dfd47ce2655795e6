#include "audio/GenericAudioPlayer.h"

#include "audio/ByteDataAudio.h"
#include "audio/Codecs.h"
#include "audio/LiveLoop.h"
#include "audio/PlaybackLoop.h"
#include "audio/RenderPacing.h"
#include "audio/kit/AudioRenderFormat.h"
#include "foundation/Prefetch.h"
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

// The live queue fills only while the player thread has the loop and waits,
// mostly for a full render (a device that stalls, or that takes its buffers
// back in bursts); what it holds is heard later, not lost. Two seconds of the usual 40 ms packets; the
// packets it has to refuse beyond that are heard as silence in their place.
const unsigned LIVE_QUEUE_CAPACITY = 50;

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
      m_pLiveReactor(nullptr),
      m_bPlaybackMode(false),
      m_pBuffer(nullptr),
      m_resyncTime(CmDateTime::NULL_TIME),
      m_bResyncRequested(false),
      m_resumeTime(CmDateTime::NULL_TIME),
      m_llLastLiveTimeMs(-1),
      m_llLastLiveSize(-1),
      m_nDroppedPackets(0),
      m_pDecorator(nullptr),
      m_signal(false, false),
      m_liveDriver(*this)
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

bool CmGenericAudioPlayer::ReopenRender(bool bPause, bool& bKept, bool& bUnchanged)
{
    bKept = false;
    bUnchanged = false;
    UMC::AudioStreamInfo info;
    if (!m_decoder.GetStreamInfo(info, false))
        return false;
    // The packet after one the render refused comes back to the format the
    // render kept: it plays on, and what the render holds is not cut off.
    const UMC::AudioStreamInfo& current = m_render.GetFormat();
    if (m_render.IsKeepingFormat() && info.nChannels == current.nChannels &&
        info.nSampleFrequency == current.nSampleFrequency && info.nBitPerSample == current.nBitPerSample)
    {
        bUnchanged = true;
        return true;
    }
    if (!m_render.Reopen(info, bKept))
        return false;
    if (bKept)
        ++m_nDroppedPackets;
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

// When the loop is next due to act without a packet: the end of the stall
// schedule, or never before the first packet (the waits before it only
// repeat).

bool CmGenericAudioPlayer::LiveLoop()
{
    CmLiveLoop loop(*this);
    return loop.Run(m_liveDriver);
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

uint32_t CmGenericAudioPlayer::GetDroppedPacketCount() const
{
    return m_nDroppedPackets;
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
    m_llLastLiveTimeMs = -1;
    m_llLastLiveSize = -1;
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
    const unsigned nSize = frame.data->GetTotalSize();
    // A packet with the time and the length of the one before is the same
    // packet sent again. Times that go back (a server clock set back) play.
    if (frame.currentTime != CmDateTime::NULL_TIME)
    {
        const int64_t llTime = frame.currentTime.GetMillisecondsSince1970();
        const int64_t llSize = nSize;
        const bool bSameTime = m_llLastLiveTimeMs.exchange(llTime) == llTime;
        const bool bSameSize = m_llLastLiveSize.exchange(llSize) == llSize;
        if (bSameTime && bSameSize)
        {
            ++m_nDroppedPackets;
            return false;
        }
    }
    bool bPushed = false;
    if (m_liveDriver.PushInline(frame.data, nSize, bPushed))
        return bPushed;
    return m_decoder.PushLive(frame.data);
}

bool CmGenericAudioPlayer::PrefetchLive(int nStage) const
{
    if (nStage == 0)
    {
        NmPrefetch::Object(this);
        return true;
    }
    m_liveDriver.PrefetchLoop();
    m_decoder.PrefetchDecode();
    m_render.PrefetchWrite();
    return false;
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

bool CmGenericAudioPlayer::SetClock(NmClock::ImClock* pClock, ImLiveReactor* pLiveReactor)
{
    NmThread::CmAutoLock lock(m_mainLock);
    if (!StopThread())
        return false;
    m_pClock = pClock != nullptr ? pClock : &NmClock::SystemClock();
    m_pLiveReactor = pLiveReactor;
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
