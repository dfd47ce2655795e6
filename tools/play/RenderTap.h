// What quorvel-play sees of the audio that reaches the render: the format,
// the amount played and its level, and, when asked for, a WAV recording of
// it through the kit's recording render.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/PlayerRenderDecorator.h"
#include "audio/kit/AudioRender.h"
#include "audio/kit/RecordingAudioRender.h"
#include "foundation/ThreadMutex.h"

namespace NmPlay
{

class CmRenderTap : public NmGenericAudio::ImAudioRenderDecorator
{
public:
    // sWavFile empty: no recording.
    explicit CmRenderTap(const std::string& sWavFile);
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
    };
    // The state, resetting the peak.
    SmSnapshot TakeSnapshot();
    // Forgets the amount played (after a jump in playback).
    void RestartCount();

    // The recording's files and whether writing failed; empty without one.
    std::vector<std::string> GetWavFiles() const;
    bool HasWavFailed() const;
    // Completes the WAV file; the tap records nothing more afterwards.
    void FinishWav();

    // From the tap renders: a render of the kind opened (again) with the
    // format, and a piece handed to it.
    void OnOpened(int nKind, const UMC::AudioStreamInfo& info);
    void OnPiece(const UMC::AudioData& piece);

private:
    mutable NmThread::CmCriticalSection m_lock;  // guards what follows
    std::unique_ptr<UMC::WavRecording> m_recording;
    SmSnapshot m_state;
    uint64_t m_nPlayedBytes;
};

}  // namespace NmPlay
