// The waveform render on Windows: WinMM waveOut through the wave mapper, fed
// from a ring of ten headers of 20 ms each (200 ms of output buffer). A
// header is free again once the device marks it done, so no callback runs on
// the device's thread.
//
// After opening, after a reset and once all that was written has played, the
// render keeps the pieces written back from the device until RENDER_START_MS
// of audio are there or the first of them has waited that long, then hands
// them over at once; it looks at every lock and unlock. The device itself is
// only paused when the caller holds the render: pausing and restarting it
// for the start made Wine's driver lose time at every start.
#pragma once

#include "audio/kit/AudioRender.h"

#include <windows.h>
#include <mmsystem.h>

#include <chrono>
#include <vector>

namespace UMC
{

class WinMMAudioRender : public AudioRender
{
public:
    WinMMAudioRender();
    ~WinMMAudioRender() override;

    // Opens the device; for the format it is open for already, it keeps what
    // is queued and plays on.
    Status Init(AudioRenderParams* pParams) override;
    Status Pause(bool bPause) override;
    // v maps to v x 65535 on both channels.
    Status SetVolume(float fVolume) override;
    Status LockInputBuffer(AudioData* pData) override;
    Status UnLockInputBuffer(AudioData* pData, Status nStreamStatus = UMC_OK) override;
    Status Reset() override;
    Status Close() override;

private:
    bool IsFree(size_t nHeader) const;
    // Bytes written and not yet taken by the device.
    size_t QueuedBytes() const;
    // Whether everything written since the last reset has played out, by the
    // device's position (a header is done once the device has taken it,
    // which may be well before it is heard).
    bool HasPlayedOut() const;
    uint32_t GetPosition() const;
    // Notices that the device ran dry, and hands the pieces kept back to it
    // when the start is due and the caller does not hold the render.
    bool UpdateStart();
    bool WriteHeader(size_t nHeader);

    HWAVEOUT m_hWaveOut;
    AudioStreamInfo m_info;
    size_t m_nFrameBytes;
    size_t m_nPieceBytes;
    std::vector<uint8_t> m_memory;   // the headers' buffers, back to back
    std::vector<WAVEHDR> m_headers;  // prepared while the device is open
    std::vector<bool> m_queued;      // written (to the device or kept back) and not yet seen done
    size_t m_nKept;                  // pieces kept back, the oldest m_nNext - m_nKept in the ring
    size_t m_nKeptBytes;
    size_t m_nNext;  // the header the next piece uses
    size_t m_nStartBytes;
    uint32_t m_nWrittenBytes;                           // given to the device since opening or the last reset
    uint32_t m_nPositionBase;                           // the device's position then (not every driver resets it)
    bool m_bPaused;                                     // held by the caller
    bool m_bStarted;                                    // pieces go to the device as they come
    std::chrono::steady_clock::time_point m_heldSince;  // the first piece queued while not started
};

}  // namespace UMC
