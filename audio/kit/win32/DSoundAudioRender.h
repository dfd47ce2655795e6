// The DirectSound render: a DirectSound 8 device with its cooperative level
// set on the window of the render parameters' module context, and one looping
// secondary buffer of 200 ms that is streamed into.
//
// The render's own thread follows the play cursor every 10 ms and clears what
// has been played, so that a device that runs dry never plays stale audio.
// Once all that was written has played, the buffer stops; playing starts
// (after opening, a reset, or running dry) when RENDER_START_MS of audio are
// queued, or once the first of it has waited that long.
//
// Lock: m_lock guards the device, the buffer and the cursor bookkeeping; the
// render's thread takes it briefly every 10 ms.
#pragma once

#include "audio/kit/AudioRender.h"
#include "foundation/Event.h"
#include "foundation/Thread.h"
#include "foundation/ThreadMutex.h"

#include <windows.h>
#include <mmsystem.h>
#include <dsound.h>

#include <chrono>
#include <vector>

namespace UMC
{

class DSoundAudioRender : public AudioRender
{
public:
    DSoundAudioRender();
    ~DSoundAudioRender() override;

    // Opens the device and the buffer; for the format and window it is open
    // for already, it keeps what is queued and plays on.
    Status Init(AudioRenderParams* pParams) override;
    Status Pause(bool bPause) override;
    // v maps to an attenuation of (1 - v) x 100 dB.
    Status SetVolume(float fVolume) override;
    Status LockInputBuffer(AudioData* pData) override;
    Status UnLockInputBuffer(AudioData* pData, Status nStreamStatus = UMC_OK) override;
    Status Reset() override;
    Status Close() override;

private:
    class CmCursorThread : public NmThread::CmThread
    {
    public:
        explicit CmCursorThread(DSoundAudioRender& owner)
            : m_owner(owner),
              m_stop(true, false)
        {
        }
        ~CmCursorThread() override { Stop(); }
        void Stop();

    protected:
        bool ThreadFunction(void* pArgument) override;

    private:
        DSoundAudioRender& m_owner;
        NmThread::CmEvent m_stop;
    };

    // Follows the play cursor: clears what was played, and notices that the
    // queued audio has run out. Call with m_lock held.
    void TrackCursor();
    // Copies bytes into the secondary buffer at nOffset, wrapping at its end.
    bool CopyIn(DWORD nOffset, const uint8_t* pBytes, DWORD nBytes);
    bool Fill(DWORD nOffset, DWORD nBytes, uint8_t nValue);
    // Starts the buffer when it is to play and at least nAtLeast bytes are
    // queued.
    bool StartPlaying(size_t nAtLeast);
    // Starts it when the start is due: enough queued, or the first of it
    // waited long enough.
    bool StartIfDue();
    void Release();

    NmThread::CmCriticalSection m_lock;
    IDirectSound8* m_pDevice;
    IDirectSoundBuffer* m_pBuffer;
    HWND m_hWnd;
    AudioStreamInfo m_info;
    DWORD m_nBufferBytes;
    size_t m_nFrameBytes;
    size_t m_nMinPieceBytes;
    size_t m_nMaxPieceBytes;
    size_t m_nStartBytes;
    DWORD m_nWrite;                                     // where the next piece goes
    DWORD m_nQueued;                                    // bytes from the play cursor to m_nWrite not yet played
    DWORD m_nLastPlay;                                  // the play cursor when last looked at
    std::chrono::steady_clock::time_point m_heldSince;  // not playing: when the first queued byte came
    bool m_bPlaying;
    bool m_bPaused;
    LONG m_nVolume;  // hundredths of a decibel, DSBVOLUME_MIN .. 0
    std::vector<uint8_t> m_piece;
    CmCursorThread* m_pThread;
};

}  // namespace UMC
