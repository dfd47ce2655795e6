#include "component/ImageServerAudioStreamPlaybackBuffer.h"

#include "component/AudioPlayerComponent.h"

namespace NmAudioPlayerComponent
{

CmImageServerAudioStreamPlaybackBuffer::CmImageServerAudioStreamPlaybackBuffer()
    : pOwner(nullptr)
{
}

CmImageServerAudioStreamPlaybackBuffer::~CmImageServerAudioStreamPlaybackBuffer()
{
    Lock();
    pOwner = nullptr;
    Unlock();
}

bool CmImageServerAudioStreamPlaybackBuffer::SetOwner(CmAudioPlayerComponent* pNewOwner)
{
    Lock();
    pOwner = pNewOwner;
    Unlock();
    return pNewOwner != nullptr;
}

bool CmImageServerAudioStreamPlaybackBuffer::RequestData(NmGenericAudio::CmAudioFrameDataWrapper& /*produced*/,
                                                         bool& bHasProduced, const CmDateTime& from)
{
    bHasProduced = false;
    // The base calls this with the lock held; taken here too (it is
    // recursive) for callers that do not, because the owner relies on it.
    Lock();
    const CmDateTime& lookup = GetLookupTime();
    const int64_t llClockMs = lookup == CmDateTime::NULL_TIME ? -1 : lookup.GetMillisecondsSince1970();
    const bool bResult = pOwner != nullptr && pOwner->RequestPlaybackData(from.GetMillisecondsSince1970(), llClockMs);
    Unlock();
    return bResult;
}

void CmImageServerAudioStreamPlaybackBuffer::OnRestart()
{
    if (pOwner != nullptr)
        pOwner->OnPlaybackRestart();
}

}  // namespace NmAudioPlayerComponent
