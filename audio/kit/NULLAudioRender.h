// The render that plays nothing. It still behaves like a device: its input
// buffer of 200 ms drains at the real-time rate of the format by the monotonic
// clock, so a writer is paced exactly as on real hardware, and Pause holds the
// draining. Like the device renders it starts draining only once
// RENDER_START_MS of audio are queued (or the first of it has waited that
// long), after opening, a reset and running dry; it counts the times it ran
// dry.
#pragma once

#include "audio/kit/AudioRender.h"

#include <atomic>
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
    size_t GetHotRanges(HotRange* pRanges, size_t nMax) const override;

    // Opens for the format; for the format it is open for already, it keeps
    // what is queued and plays on.
    // The last volume set, and the number of frames taken in since it was
    // opened for its format.
    float GetVolume() const { return m_fVolume; }
    uint64_t GetFramesWritten() const { return m_nFramesWritten; }
    // The frames played out since it was opened for its format (updated to
    // the present; from the writing thread, as LockInputBuffer).
    uint64_t GetFramesPlayed();
    // The times everything queued had played out while draining, since the
    // render was made; may be read from any thread.
    unsigned GetDryRuns() const { return m_nDryRuns.load(); }

private:
    typedef std::chrono::steady_clock Clock;

    // Lets the queued frames drain for the time passed since the last update
    // (now), starting the draining when it is due.
    void Drain(Clock::time_point now);

    bool m_bOpen;
    bool m_bPaused;
    float m_fVolume;
    AudioStreamInfo m_info;
    size_t m_nFrameBytes;
    size_t m_nCapacityFrames;  // the input buffer
    size_t m_nMinPieceFrames;  // no piece smaller than this is handed out
    size_t m_nMaxPieceFrames;
    size_t m_nStartFrames;          // draining starts with this much queued
    size_t m_nQueuedFrames;         // taken in and not yet "played"
    bool m_bDraining;               // started, and not run dry since
    Clock::time_point m_heldSince;  // not draining: when the first queued frame came
    Clock::time_point m_lastDrain;
    std::atomic<unsigned> m_nDryRuns;
    uint64_t m_nFramesWritten;
    uint64_t m_nFramesPlayed;
    std::vector<unsigned char> m_piece;  // where callers write; the bytes are discarded
};

}  // namespace UMC
