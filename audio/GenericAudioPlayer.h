// The thread that makes sound. It owns the decoder and, while it runs, the
// audio render, and runs one of two loops:
// - live: packets pushed by the network thread are queued in the decoder; the
//   thread wakes when packets are queued, decodes them and writes the PCM to
//   the render at once, and writes short stretches of silence when the stream
//   stalls. While the stream flows the thread hands the loop to the
//   process's reactor and sleeps: the thread that pushes a packet decodes and
//   writes it, and the reactor writes the silence when the loop's deadline
//   comes. What has to wait (a full render, a new format, a command, a stop)
//   brings the loop back to the player thread;
// - playback: frames pushed by the network thread go to the playback buffer;
//   the thread runs its own clock from a requested recording time, plays the
//   frame that is due and writes silence for holes in the recording.
//
// Render types (what the owner asks for) and kinds (what was created):
//   type 0 (and any unknown type): the NULL render;
//   type 1: the waveform render;
//   type 2 (the default): DirectSound with a non-zero render parameter (the
//   window handle it needs), else the waveform render.
// A render that cannot be opened is replaced by the next one: DirectSound,
// waveform, NULL.
//
// Locks: every public operation except IsAudioRenderAvailable takes
// m_mainLock first and then at most one of the small locks (m_volumeLock,
// m_renderResumeLock, m_resyncLock, m_errorsLock). The player thread never
// takes m_mainLock, so a caller may join it while holding it; the thread
// takes the small locks one at a time, briefly, and through the decoder and
// the buffer their locks. A live push takes no m_mainLock; the live loop
// driver's lock (LiveLoopDriver.h) is taken alone, and while it is held the
// loop's turn takes the small locks, the decoder's and the render.
//
// The loops and the render are units of their own: audio/LiveLoop,
// audio/LiveLoopDriver, audio/PlaybackLoop and audio/PlayerRender.
#pragma once

#include "audio/AudioFrameDataWrapper.h"
#include "audio/GenericAudioDecoder.h"
#include "audio/LiveLoopDriver.h"
#include "audio/PlaybackBuffer.h"
#include "audio/PlayerRender.h"
#include "audio/PlayerRenderDecorator.h"
#include "audio/kit/AudioRender.h"
#include "foundation/Clock.h"
#include "foundation/DateTime.h"
#include "foundation/Event.h"
#include "foundation/SharedPtr.h"
#include "foundation/Thread.h"
#include "foundation/ThreadMutex.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace NmGenericAudio
{

class CmGenericAudioPlayer : public NmThread::CmThread
{
public:
    CmGenericAudioPlayer();
    ~CmGenericAudioPlayer() override;

    CmGenericAudioPlayer(const CmGenericAudioPlayer&) = delete;
    CmGenericAudioPlayer& operator=(const CmGenericAudioPlayer&) = delete;

    // Stops the thread; false for a type other than 0, 1 and 2.
    bool SetPreferredAudioRender(int nType, int nParameter);
    // Creates a render as the thread would, reports its kind and closes it
    // again; false when no render could be created.
    static bool IsAudioRenderAvailable(int nType, int nParameter, int& nKind);
    // Stops the thread, resets the player and selects live (false) or
    // playback mode; playback needs the buffer, which is not owned.
    bool SetMode(bool bPlayback, CmGenericAudioStreamPlaybackBuffer* pBuffer);
    // (Re)starts the thread; in playback mode it plays on from where the last
    // run stopped, unless ReSync asks for another place.
    bool Start();
    // Stops the thread and drops what is queued or buffered. True when the
    // thread ended cleanly: a stop that cuts a write or a wait short is a
    // clean end. A loop that failed makes the first Stop report false.
    bool Stop();
    bool Reset();
    // Playback mode only: asks the thread to play from this recording time.
    bool ReSync(const CmDateTime& time);
    // 0.0 .. 1.0; false (and no change) outside.
    bool SetVolume(const double& dVolume);
    void SetMuting(bool bMute);
    bool IsPlaying();
    // A received frame: queued for decoding (live) or buffered (playback).
    bool PushFrame(const CmAudioFrameDataWrapper& frame);
    // The same, for a frame asked for while the playback buffer was at
    // restart nBufferEpoch: in playback mode a frame asked for before the
    // buffer's last restart is dropped (false).
    bool PushFrame(const CmAudioFrameDataWrapper& frame, uint32_t nBufferEpoch);
    // On the reactor thread, before it brings a live frame (see
    // NmReactor::ImReactorClient::Prefetch): stage 0 this object, stage 1 the
    // objects behind it that the frame's way touches; whether there is a
    // next stage. Reads only what is published for it, with no lock.
    bool PrefetchLive(int nStage) const;

    // Sees each render the thread creates from now on; not owned, may be null.
    // Stops the thread first (false when that fails).
    bool SetRenderDecorator(ImAudioRenderDecorator* pDecorator);
    // The clock the thread paces itself by and waits on (null: the system
    // clock), and what drives the live loop inline while the stream flows
    // (null: the process's reactor on the system clock; on another clock the
    // live loop then stays on the player thread); neither owned. Stops the
    // thread first (false when that fails).
    bool SetClock(NmClock::ImClock* pClock, ImLiveReactor* pLiveReactor = nullptr);
    // Descriptions of the errors caught since the last reset.
    std::vector<std::string> GetErrors() const;
    // Packets dropped since construction: live repeats, packets in a format
    // the render cannot open, and live packets the full queue refused or that
    // could not be decoded (heard as silence of a packet's length).
    uint32_t GetDroppedPacketCount() const;

protected:
    bool ThreadFunction(void* pArgument) override;

private:
    // The loops run on this thread with its thread-side operations.
    friend class CmLiveLoop;
    friend class CmLiveLoopDriver;
    friend class CmPlaybackLoop;

    // The loop's audio buffer: a view of the render's pieces in turn, with
    // the render's format.
    typedef UMC::AudioData CmAudioBuffer;

    // Milliseconds of the player's clock.
    int64_t Now() const;
    void RaiseSignal();
    void AddError(const std::string& sDescription);
    bool StartThread();
    bool StopThread();
    void ResetState();

    // Thread side.
    bool LiveLoop();
    bool PlaybackLoop();
    bool OpenRender(bool bPause);
    // False when the render can play nothing more; bKept when the decoder's
    // new format could not be opened and the render keeps the last one.
    // bUnchanged when the new format is the one the render kept after a
    // refused one: nothing was reopened.
    bool ReopenRender(bool bPause, bool& bKept, bool& bUnchanged);
    void CloseRender();
    void ApplyVolume(bool bForced);
    bool IsVolumeChanged();
    bool TakeRenderResume();
    // A stop, a volume change or a render resume waits for the loop.
    bool HasCommandPending();
    void CopyRenderFormat(CmAudioBuffer& audio) const;
    bool WriteToRender(CmAudioBuffer& audio, int64_t llDurationMs, bool bSilence);
    // The same from byte nWritten of the piece on, which it advances; without
    // bMayWait a full render ends it with WRITE_FULL, to be taken up again.
    // bSilence becomes true when there is no PCM to write.
    int WriteToRender(CmAudioBuffer& audio, int64_t llDurationMs, bool& bSilence, bool bMayWait, unsigned& nWritten);

    enum
    {
        WRITE_DONE = CmPlayerRender::WRITE_DONE,
        WRITE_FAILED = CmPlayerRender::WRITE_FAILED,
        WRITE_FULL = CmPlayerRender::WRITE_FULL
    };
    bool PushLiveFrame(const CmAudioFrameDataWrapper& frame);

    bool m_bRunning;
    std::atomic<bool> m_bStopRequested;
    CmGenericAudioDecoder m_decoder;
    int m_nRenderType;
    int m_nRenderParameter;
    CmPlayerRender m_render;
    double m_dVolume;
    bool m_bMuted;
    bool m_bVolumeChanged;
    bool m_bRenderResume;
    NmClock::ImClock* m_pClock;
    ImLiveReactor* m_pLiveReactor;
    // Changed under m_mainLock while the thread is stopped; read without it
    // by a live push.
    std::atomic<bool> m_bPlaybackMode;
    CmGenericAudioStreamPlaybackBuffer* m_pBuffer;
    CmDateTime m_resyncTime;
    bool m_bResyncRequested;
    // Where the last playback run got to; the next start plays on from there.
    // Under m_resyncLock; cleared by a reset or a change of mode.
    CmDateTime m_resumeTime;
    // The time (ms since 1970) and size of the last live packet pushed, -1
    // for none; written by the pushing thread, reset with the player.
    std::atomic<int64_t> m_llLastLiveTimeMs;
    std::atomic<int64_t> m_llLastLiveSize;
    std::atomic<uint32_t> m_nDroppedPackets;
    std::vector<std::string> m_errors;
    ImAudioRenderDecorator* m_pDecorator;
    NmThread::CmCriticalSection m_mainLock;
    NmThread::CmCriticalSection m_volumeLock;
    NmThread::CmCriticalSection m_renderResumeLock;
    NmThread::CmCriticalSection m_resyncLock;
    mutable NmThread::CmCriticalSection m_errorsLock;
    NmThread::CmEvent m_signal;
    // Which thread drives the live loop.
    CmLiveLoopDriver m_liveDriver;
};

}  // namespace NmGenericAudio
