// The render that plays nothing. It still behaves like a device: its input
// buffer of 200 ms drains at the real-time rate of the format by the monotonic
// clock, so a writer is paced exactly as on real hardware, and Pause holds the
// draining.
#pragma once

#include "audio/kit/AudioRender.h"

#include <chrono>
#include <cstdint>
#include <vector>

namespace UMC
{

class NULLAudioRender : public AudioRender
{
public:
    NULLAudioRender();
    ~NULLAudioRender() override;

    Status Init(AudioRenderParams* pParams) override;
    Status Pause(bool bPause) override;
    Status SetVolume(float fVolume) override;
    Status LockInputBuffer(AudioData* pData) override;
    Status UnLockInputBuffer(AudioData* pData, Status nStreamStatus = UMC_OK) override;
    Status Reset() override;
    Status Close() override;

    // The last volume set, and the number of frames taken in since Init.
    float GetVolume() const { return m_fVolume; }
    uint64_t GetFramesWritten() const { return m_nFramesWritten; }

private:
    typedef std::chrono::steady_clock Clock;

    // Lets the queued frames drain for the time passed since the last update.
    void Drain();

    bool m_bOpen;
    bool m_bPaused;
    float m_fVolume;
    AudioStreamInfo m_info;
    size_t m_nFrameBytes;
    size_t m_nCapacityFrames;   // the input buffer
    size_t m_nMinPieceFrames;   // no piece smaller than this is handed out
    size_t m_nMaxPieceFrames;
    size_t m_nQueuedFrames;     // taken in and not yet "played"
    Clock::time_point m_lastDrain;
    uint64_t m_nFramesWritten;
    std::vector<unsigned char> m_piece;  // where callers write; the bytes are discarded
};

}  // namespace UMC
