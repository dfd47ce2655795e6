// The waveform render on Windows: WinMM waveOut through the wave mapper, fed
// from a ring of ten headers of 20 ms each (200 ms of output buffer). A
// header is free again once the device marks it done, so no callback runs on
// the device's thread.
//
// The device is held (paused) after opening, after a reset and once all that
// was written has played, until RENDER_START_MS of audio are queued or the
// first of it has waited that long; the render looks at every lock and
// unlock.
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
    // Bytes written and not yet played.
    size_t QueuedBytes() const;
    // Holds the device again when it ran dry, and lets it play when the
    // start is due and the caller does not hold it.
    bool UpdateStart();

    HWAVEOUT m_hWaveOut;
    AudioStreamInfo m_info;
    size_t m_nFrameBytes;
    size_t m_nPieceBytes;
    std::vector<uint8_t> m_memory;   // the headers' buffers, back to back
    std::vector<WAVEHDR> m_headers;  // prepared while the device is open
    std::vector<bool> m_queued;      // written and not yet seen done
    size_t m_nNext;                  // the header the next piece uses
    size_t m_nStartBytes;
    bool m_bPaused;                  // held by the caller
    bool m_bStarted;                 // let play since the last hold for the start
    std::chrono::steady_clock::time_point m_heldSince;  // the first piece queued while not started
};

}  // namespace UMC
