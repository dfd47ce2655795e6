/*
 * Picks the Windows render for a kind, DirectSound having a kind of its own beside the waveform
 * one; the caller owns the new object and gets null for an unlisted kind or failed allocation.
 */
#include "audio/kit/AudioRenderFactory.h"

#include "audio/kit/NULLAudioRender.h"
#include "audio/kit/win32/DSoundAudioRender.h"
#include "audio/kit/win32/WinMMAudioRender.h"

#include <new>

namespace UMC
{

AudioRender* CreateAudioRender(int nKind)
{
    switch (nKind)
    {
        case AUDIO_RENDER_NULL:
            return new (std::nothrow) NULLAudioRender();
        case AUDIO_RENDER_WAVEFORM:
            return new (std::nothrow) WinMMAudioRender();
        case AUDIO_RENDER_DIRECTSOUND:
            return new (std::nothrow) DSoundAudioRender();
        default:
            return nullptr;
    }
}

}  // namespace UMC
