// The waveform render on Linux: an ALSA playback device ("default" unless
// named), with an output buffer of about 200 ms. The device has no volume of
// its own here, so the render scales the samples.
#pragma once

#include "audio/kit/AudioRender.h"

#include <chrono>
#include <string>
#include <vector>

struct _snd_pcm;

namespace UMC
{

class ALSAAudioRender : public AudioRender
{
public:
    explicit ALSAAudioRender(const std::string& sDevice = "default");
    ~ALSAAudioRender() override;

    ALSAAudioRender(const ALSAAudioRender&) = delete;
    ALSAAudioRender& operator=(const ALSAAudioRender&) = delete;

    // Opens the device; for the format it is open for already, it keeps what
    // is queued and plays on.
    Status Init(AudioRenderParams* pParams) override;
    Status Pause(bool bPause) override;
    Status SetVolume(float fVolume) override;
    Status LockInputBuffer(AudioData* pData) override;
    Status UnLockInputBuffer(AudioData* pData, Status nStreamStatus = UMC_OK) override;
    Status Reset() override;
    Status Close() override;

private:
    // Sets the device's format and buffering; false when it refuses.
    bool Configure();
    // Brings a device that ran dry (or was suspended) back to a writable state.
    bool Recover(long nError);
    // Starts the output when it is not held and RENDER_START_MS of audio are
    // queued, or the first of what is queued has waited that long.
    void StartIfDue();

    const std::string m_sDevice;
    _snd_pcm* m_pPcm;
    AudioStreamInfo m_info;
    size_t m_nFrameBytes;
    size_t m_nMinPieceFrames;
    size_t m_nMaxPieceFrames;
    size_t m_nStartFrames;
    bool m_bPaused;
    bool m_bHeld;  // prepared with audio queued, waiting for the start
    std::chrono::steady_clock::time_point m_heldSince;
    float m_fVolume;
    std::vector<unsigned char> m_piece;
};

}  // namespace UMC
