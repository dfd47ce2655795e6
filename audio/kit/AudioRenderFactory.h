// The renders this platform offers, by kind.
#pragma once

#include "audio/kit/AudioRender.h"

namespace UMC
{

enum AudioRenderKind
{
    AUDIO_RENDER_NULL = 0,         // plays nothing, paced like a device
    AUDIO_RENDER_WAVEFORM = 1,     // WinMM waveOut on Windows, ALSA "default" on Linux
    AUDIO_RENDER_DIRECTSOUND = 2,  // DirectSound 8 on Windows; none on Linux
};

// A new, unopened render of the kind, or null when the platform has none of
// that kind (or memory runs out). The caller owns it.
AudioRender* CreateAudioRender(int nKind);

}  // namespace UMC
