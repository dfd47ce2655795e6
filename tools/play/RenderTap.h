// What quorvel-play sees of the audio that reaches the render: the format,
// the amount played and its level, and, when asked for, a WAV recording of
// it. The waveform output can be replaced by one on a named device.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/PlayerRenderDecorator.h"
#include "audio/kit/AudioRender.h"
#include "foundation/ThreadMutex.h"
#include "tools/play/WavOutput.h"

namespace NmPlay
{

class CmRenderTap : public NmGenericAudio::ImAudioRenderDecorator
{
public:
    // pWav null: no recording; it is not owned and must outlive the tap's
    // renders. sDevice empty: the platform's default waveform output.
    CmRenderTap(CmWavOutput* pWav, const std::string& sDevice);
    ~CmRenderTap() override;

    CmRenderTap(const CmRenderTap&) = delete;
    CmRenderTap& operator=(const CmRenderTap&) = delete;

    // On the player thread, for every render the player tries (before it
    // is opened).
    UMC::AudioRender* Decorate(UMC::AudioRender* pRender, int nKind) override;

    struct SmSnapshot
    {
        int nKind = -1;               // of the last render opened; -1 before the first
        UMC::AudioStreamInfo format;  // last format opened with; zero before
        uint64_t nFormatChanges = 0;  // counts every new format
        int64_t llPlayedMs = 0;       // audio handed to the render, silence included
        int nPeak = 0;                // largest magnitude since the last TakeSnapshot
        bool bHeard = false;          // a sample other than silence has been played
    };
    // The state, resetting the peak.
    SmSnapshot TakeSnapshot();
    // Forgets the amount played (after a jump in playback).
    void RestartCount();

    // Whether writing the recording failed, and why; false without one.
    bool HasWavFailed(std::string& sError) const;
    // Completes the WAV output; the tap records nothing more afterwards.
    void FinishWav();

    // From the tap renders: a render of the kind opened (again) with the
    // format, and a piece handed to it.
    void OnOpened(int nKind, const UMC::AudioStreamInfo& info);
    void OnPiece(const UMC::AudioData& piece);

private:
    mutable NmThread::CmCriticalSection m_lock;  // guards what follows
    CmWavOutput* m_pWav;
    const std::string m_sDevice;
    SmSnapshot m_state;
    uint64_t m_nPlayedBytes;
};

}  // namespace NmPlay
