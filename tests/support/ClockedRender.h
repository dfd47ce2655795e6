// A render for tests that plays by a test's clock: its input buffer of 200 ms
// drains at the rate of its format as the clock moves, with the start rule of
// the device renders (it holds what it gets until RENDER_START_MS are queued
// or the first of it has waited that long, after opening, a reset and running
// dry). What it plays is kept, sample for sample, so that a test sees every
// gap and every place. It can be told to drain in bursts, to run slow, and to
// stall; Reset drops what is queued and sets its position back to zero, as
// WinMM's does.
#pragma once

#include "audio/PlayerRenderDecorator.h"
#include "audio/kit/AudioRender.h"
#include "foundation/Clock.h"

#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace NmTestSupport
{

// How the device takes its audio.
struct SmDeviceModel
{
    int64_t llBurstMs = 0;       // takes its audio in whole pieces this long (0: continuously)
    int nRatePercent = 100;      // plays this fast (under 100: slow)
    int64_t llStallFromMs = -1;  // takes nothing from this clock time on...
    int64_t llStallToMs = -1;    // ...up to this one
};

// What the device played, across the renders opened on it one after the
// other: every sample in order (silence that was written is in it as
// written), the clock time it went out at, and the times it ran dry.
class CmDeviceTape
{
public:
    void Play(int16_t nSample, int64_t llAt);
    void RanDry(int64_t llAt);
    std::vector<int16_t> GetPlayed() const;
    std::vector<int64_t> GetPlayedAt() const;
    // The clock times at which the device ran dry while playing.
    std::vector<int64_t> GetDryRuns() const;

private:
    mutable std::mutex m_mutex;
    std::vector<int16_t> m_played;
    std::vector<int64_t> m_playedAt;
    std::vector<int64_t> m_dryRuns;
};

class CmClockedRender : public UMC::AudioRender
{
public:
    CmClockedRender(NmClock::ImClock& clock, const SmDeviceModel& model, CmDeviceTape& tape);

    UMC::Status Init(UMC::AudioRenderParams* pParams) override;
    UMC::Status Pause(bool bPause) override;
    UMC::Status SetVolume(float fVolume) override;
    UMC::Status LockInputBuffer(UMC::AudioData* pData) override;
    UMC::Status UnLockInputBuffer(UMC::AudioData* pData, UMC::Status nStreamStatus = UMC::UMC_OK) override;
    UMC::Status Reset() override;
    UMC::Status Close() override;

    // Its position: samples played since opening or the last reset.
    uint64_t GetPosition() const;
    unsigned GetResets() const;

private:
    void Drain();
    // What the device still has to take out by llNow.
    int64_t FramesDue(int64_t llNow) const;

    NmClock::ImClock& m_clock;
    const SmDeviceModel m_model;
    CmDeviceTape& m_tape;
    mutable std::mutex m_mutex;
    bool m_bOpen = false;
    bool m_bPaused = false;
    unsigned m_nRate = 8000;
    size_t m_nFrameBytes = 2;
    size_t m_nCapacityFrames = 0;
    std::deque<int16_t> m_queued;
    bool m_bDraining = false;
    int64_t m_llHeldSince = 0;
    int64_t m_llDrainOrigin = 0;  // when the current draining began
    int64_t m_llTakenFrames = 0;  // taken out since then
    uint64_t m_nPosition = 0;
    unsigned m_nResets = 0;
    std::vector<uint8_t> m_piece;
};

// Puts a clocked render on the tape in the place of every render a player
// creates.
class CmClockedRenderDecorator : public NmGenericAudio::ImAudioRenderDecorator
{
public:
    CmClockedRenderDecorator(NmClock::ImClock& clock, const SmDeviceModel& model, CmDeviceTape& tape)
        : m_clock(clock),
          m_model(model),
          m_tape(tape)
    {
    }

    UMC::AudioRender* Decorate(UMC::AudioRender* pRender, int) override
    {
        delete pRender;
        return new CmClockedRender(m_clock, m_model, m_tape);
    }

private:
    NmClock::ImClock& m_clock;
    const SmDeviceModel m_model;
    CmDeviceTape& m_tape;
};

}  // namespace NmTestSupport
