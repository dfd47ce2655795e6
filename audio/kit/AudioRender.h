// The kit's audio output. A render plays 16-bit PCM of the format given to
// Init; the caller writes into pieces of the render's own input buffer:
//
//   AudioData piece;
//   if (render.LockInputBuffer(&piece) == UMC_OK) {      // a writable piece
//       n = min(piece.GetBufferSize(), bytes);           // fill up to n bytes
//       piece.SetDataSize(n);
//       render.UnLockInputBuffer(&piece, UMC_OK);        // queued for output
//   }                                                    // else full for now
//
// The render keeps its own output thread; Close stops it.
#pragma once

#include <cstddef>

#include "audio/kit/MediaData.h"
#include "audio/kit/Status.h"
#include "audio/kit/StreamInfo.h"

namespace UMC
{

// What a render needs to know of its environment besides the format.
class ModuleContext
{
public:
    virtual ~ModuleContext() = default;
};

// The window a DirectSound output is bound to (an HWND, held untyped here).
class HWNDModuleContext : public ModuleContext
{
public:
    explicit HWNDModuleContext(void* hWnd = nullptr)
        : m_hWnd(hWnd)
    {
    }

    void* m_hWnd;
};

class AudioRenderParams
{
public:
    virtual ~AudioRenderParams() = default;

    AudioStreamInfo info;
    ModuleContext* pModuleContext = nullptr;  // not owned; may be null
};

// A part of a render's memory that its writes touch.
struct HotRange
{
    const void* p = nullptr;
    size_t nBytes = 0;
};

class AudioRender
{
public:
    AudioRender() = default;
    AudioRender(const AudioRender&) = delete;
    AudioRender& operator=(const AudioRender&) = delete;
    virtual ~AudioRender() = default;

    virtual Status Init(AudioRenderParams* pParams) = 0;
    virtual Status Pause(bool bPause) = 0;
    // 0 (silent) to 1 (full).
    virtual Status SetVolume(float fVolume) = 0;
    // Lends pData a writable piece of the input buffer (its buffer pointer and
    // buffer size), or UMC_ERR_NOT_ENOUGH_BUFFER while the buffer is full.
    virtual Status LockInputBuffer(AudioData* pData) = 0;
    // Queues the piece's data (data size bytes from its buffer pointer) for
    // output.
    virtual Status UnLockInputBuffer(AudioData* pData, Status nStreamStatus = UMC_OK) = 0;
    // Drops everything queued.
    virtual Status Reset() = 0;
    virtual Status Close() = 0;
    // For a prefetch ahead of a write (see NmPrefetch): up to nMax parts of
    // the memory that LockInputBuffer and UnLockInputBuffer touch, as they
    // are now, into pRanges; returns how many. From the writing thread.
    virtual size_t GetHotRanges(HotRange* pRanges, size_t nMax) const
    {
        (void)pRanges;
        (void)nMax;
        return 0;
    }
};

}  // namespace UMC
