// The player's audio render while its thread runs: creation with the
// fallback from DirectSound to waveform to NULL, reopening for a new format,
// closing, and the piecewise writes of decoded PCM or silence into the
// render's own input pieces.
//
// Render types (what the owner asks for) and kinds (what was created):
//   type 0 (and any unknown type): the NULL render;
//   type 1: the waveform render;
//   type 2: DirectSound with a non-zero render parameter (the window handle
//   it needs), else the waveform render.
// A render that cannot be opened is replaced by the next one.
#pragma once

#include "audio/GenericAudioDecoder.h"
#include "audio/PlayerRenderDecorator.h"
#include "audio/kit/AudioRender.h"
#include "foundation/Clock.h"

#include <atomic>
#include <cstdint>

namespace NmGenericAudio
{

class CmPlayerRender
{
public:
    enum EmWriteResult
    {
        WRITE_DONE = 0,
        WRITE_FAILED = 1,
        WRITE_FULL = 2
    };

    CmPlayerRender() = default;
    ~CmPlayerRender() { Destroy(); }
    CmPlayerRender(const CmPlayerRender&) = delete;
    CmPlayerRender& operator=(const CmPlayerRender&) = delete;

    // Creates a render as the thread would, reports its kind and closes it
    // again; false when none could be created.
    static bool IsAvailable(int nType, int nParameter, int& nKind);

    // Creates and opens the render for the first format (linear PCM, one
    // channel, 8000 Hz, 16 bits), paused or not; pDecorator (may be null)
    // sees each candidate first. Drops a render open before.
    bool Open(int nType, int nParameter, ImAudioRenderDecorator* pDecorator, bool bPause);
    // Opens the render again for the stream's format.
    // False when the render can play nothing more; bKept when the new format
    // could not be opened and the render keeps the last one.
    bool Reopen(const UMC::AudioStreamInfo& info, bool& bKept);
    // Pauses, closes and deletes the render (if any).
    void Close();
    // Closes and deletes it without pausing it first.
    void Destroy();

    // The open render (null when none) and its format.
    UMC::AudioRender* Get() const { return m_pRender; }
    const UMC::AudioStreamInfo& GetFormat() const { return m_pParams->info; }
    // Whether the render kept its format when it was last asked for one it
    // could not open, and still plays in it.
    bool IsKeepingFormat() const { return m_bKeepingFormat; }

    // Writes llDurationMs of the decoder's PCM, or of silence when bSilence
    // (or when the decoder has none: bSilence becomes true), from byte
    // nWritten of it on, which it advances. While the render is full it
    // retries on the clock, or, without bMayWait, ends with WRITE_FULL to be
    // taken up again. A stop cuts it short as WRITE_DONE.
    int Write(UMC::AudioData& audio, CmGenericAudioDecoder& decoder, int64_t llDurationMs, bool& bSilence,
              bool bMayWait, unsigned& nWritten, const std::atomic<bool>& bStopRequested, NmClock::ImClock& clock);

    // For the reactor's prefetch of a live packet's way: the format and the
    // memory that the render's writes touch, as the last Write found them
    // (published there, read with no lock; a stale address costs a useless
    // fetch).
    void PrefetchWrite() const;

private:
    enum
    {
        MAX_HOT_RANGES = 6
    };
    struct SmPublishedRange
    {
        std::atomic<const void*> p{nullptr};
        std::atomic<size_t> nBytes{0};
    };
    // What PrefetchWrite reads, for the render m_pPublishedFor.
    void Publish();

    static bool Create(int nType, int nParameter, ImAudioRenderDecorator* pDecorator, UMC::AudioRender*& pRender,
                       UMC::AudioRenderParams*& pParams, UMC::HWNDModuleContext*& pContext, int& nKind);
    static void Destroy(UMC::AudioRender*& pRender, UMC::AudioRenderParams*& pParams,
                        UMC::HWNDModuleContext*& pContext);

    UMC::AudioRender* m_pRender = nullptr;
    UMC::AudioRenderParams* m_pParams = nullptr;
    bool m_bKeepingFormat = false;
    UMC::HWNDModuleContext* m_pContext = nullptr;
    SmPublishedRange m_published[MAX_HOT_RANGES];
    std::atomic<size_t> m_nPublished{0};
    // The render as it was published; null after any change of it, which the
    // next Write publishes.
    std::atomic<const UMC::AudioRender*> m_pPublishedFor{nullptr};
};

}  // namespace NmGenericAudio
