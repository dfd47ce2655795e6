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
// the buffer their locks. A live push takes no m_mainLock. m_liveLock is
// taken alone (a live push, the player thread handing the loop over or taking
// it back, the reactor's deadline); while held, the loop's turn takes the small locks, the
// decoder's and the render. The player thread holds none of them while it
// removes its reactor registration.
#pragma once

#include "audio/AudioFrameDataWrapper.h"
#include "audio/GenericAudioDecoder.h"
#include "audio/PlaybackBuffer.h"
#include "audio/PlayerRender.h"
#include "audio/PlayerRenderDecorator.h"
#include "audio/kit/AudioRender.h"
#include "foundation/Clock.h"
#include "foundation/DateTime.h"
#include "foundation/Event.h"
#include "foundation/Reactor.h"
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

    // Sees each render the thread creates from now on; not owned, may be null.
    // Stops the thread first (false when that fails).
    bool SetRenderDecorator(ImAudioRenderDecorator* pDecorator);
    // The clock the thread paces itself by and waits on (null: the system
    // clock); not owned. Stops the thread first (false when that fails). On
    // another clock than the system's, the live loop stays on the player
    // thread.
    bool SetClock(NmClock::ImClock* pClock);
    // Descriptions of the errors caught since the last reset.
    std::vector<std::string> GetErrors() const;

protected:
    bool ThreadFunction(void* pArgument) override;

private:
    // The playback loop runs on this thread with its thread-side operations.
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
    // Live mode, with the render just opened: drops the packets that queued
    // up while it opened and are behind, so that what is heard first is
    // recent and nothing is skipped once sound is heard.
    void DropStaleLivePackets();
    bool ReopenRender(bool bPause);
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

    // The live loop, in turns that the player thread or the reactor takes.
    struct SmLiveState;
    enum
    {
        WRITE_DONE = CmPlayerRender::WRITE_DONE,
        WRITE_FAILED = CmPlayerRender::WRITE_FAILED,
        WRITE_FULL = CmPlayerRender::WRITE_FULL
    };
    enum
    {
        LIVE_STEP_CONTINUE = 0,
        LIVE_STEP_END = 1,       // the loop ends (a stop, a failure)
        LIVE_STEP_HAND_BACK = 2  // the reactor leaves work that waits to the player thread
    };
    enum
    {
        LIVE_PENDING_NONE = 0,
        LIVE_PENDING_REOPEN = 1,  // a new format: the render reopens
        LIVE_PENDING_WRITE = 2    // the render was full
    };
    // The reactor's view of the player: the deadline of the live loop.
    class CmLiveReactorClient : public NmReactor::ImReactorClient
    {
    public:
        explicit CmLiveReactorClient(CmGenericAudioPlayer& player)
            : m_player(player)
        {
        }
        void OnDeadline() override { m_player.OnLiveDeadline(); }

    private:
        CmGenericAudioPlayer& m_player;
    };
    static int64_t LiveDeadline(const SmLiveState& state);
    // One turn after a wake: nWoken 1 for queued packets, 0 for a command, -1
    // for a time-out. bInline on the reactor, which never waits.
    int LiveStep(SmLiveState& state, int nWoken, bool bInline);
    bool ReopenLiveRender(SmLiveState& state);
    int LiveWriteDecoded(SmLiveState& state, int64_t t3, bool bInline);
    int LiveWrite(SmLiveState& state, int64_t llPiece, bool bSilence, int64_t t3, bool bInline);
    int LiveFinishWrite(SmLiveState& state, bool bInline);
    // Player thread: the turn the reactor handed back.
    int LiveFinishPending(SmLiveState& state);
    void TakeLiveLoopBack(NmReactor::CmReactorRegistration& registration);
    // Reactor side, under m_liveLock.
    void LiveRunInline(int nWoken);
    // Pushes and plays the packet on the calling thread when the reactor
    // drives the loop (true; bPushed is the push's result), else false.
    bool PushLiveInline(const CmSharedPtr<NmGenericByteData::CmGenericByteData>& packet, bool& bPushed);
    void OnLiveDeadline();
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
    // Changed under m_mainLock while the thread is stopped; read without it
    // by a live push.
    std::atomic<bool> m_bPlaybackMode;
    CmGenericAudioStreamPlaybackBuffer* m_pBuffer;
    CmDateTime m_resyncTime;
    bool m_bResyncRequested;
    // Where the last playback run got to; the next start plays on from there.
    // Under m_resyncLock; cleared by a reset or a change of mode.
    CmDateTime m_resumeTime;
    std::vector<std::string> m_errors;
    ImAudioRenderDecorator* m_pDecorator;
    NmThread::CmCriticalSection m_mainLock;
    NmThread::CmCriticalSection m_volumeLock;
    NmThread::CmCriticalSection m_renderResumeLock;
    NmThread::CmCriticalSection m_resyncLock;
    mutable NmThread::CmCriticalSection m_errorsLock;
    NmThread::CmEvent m_signal;
    // Which thread drives the live loop: the reactor while m_bLiveInline.
    NmThread::CmCriticalSection m_liveLock;
    bool m_bLiveInline;
    SmLiveState* m_pLive;
    NmReactor::CmReactorRegistration* m_pLiveRegistration;
    CmLiveReactorClient m_liveClient;
};

}  // namespace NmGenericAudio
