// A hook through which the owner of a player sees, and may wrap, each render
// the player thread creates (for example to record what is played).
#pragma once

#include "audio/kit/AudioRender.h"

namespace NmGenericAudio
{

class ImAudioRenderDecorator
{
public:
    virtual ~ImAudioRenderDecorator() {}

    // Called on the player thread with each render it is about to open
    // (nKind 0, 1 or 2), before Init. Returns the render to open and use:
    // pRender itself, or a wrapper that has taken ownership of it. A render
    // whose Init fails is deleted and the next kind is tried.
    virtual UMC::AudioRender* Decorate(UMC::AudioRender* pRender, int nKind) = 0;
};

}  // namespace NmGenericAudio
