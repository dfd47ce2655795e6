/*
 * Picks the POSIX render for a kind and gives the caller a new, unopened object, or null for an
 * unlisted kind or failed allocation.
 */
#include "audio/kit/AudioRenderFactory.h"

#include "audio/kit/NULLAudioRender.h"
#include "audio/kit/posix/ALSAAudioRender.h"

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
            return new (std::nothrow) ALSAAudioRender();
        default:
            return nullptr;
    }
}

}  // namespace UMC
