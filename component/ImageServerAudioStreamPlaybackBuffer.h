// The player's playback buffer whose data request asks the server, through
// the component, for recorded audio from the time where the buffered data
// ends. The frames arrive later through the media path.
#pragma once

#include "audio/PlaybackBuffer.h"

namespace NmAudioPlayerComponent
{

class CmAudioPlayerComponent;

class CmImageServerAudioStreamPlaybackBuffer : public NmGenericAudio::CmGenericAudioStreamPlaybackBuffer
{
public:
    CmImageServerAudioStreamPlaybackBuffer();
    ~CmImageServerAudioStreamPlaybackBuffer() override;

    // Under the buffer's lock; true when pOwner is not null.
    bool SetOwner(CmAudioPlayerComponent* pOwner);

    // Runs on the player's thread with the buffer's lock already held (the
    // base calls it from its lookup), so it reads the owner without locking.
    // Never produces a frame itself: it sends a "goto" and reports whether
    // the connection took it.
    bool RequestData(NmGenericAudio::CmAudioFrameDataWrapper& produced, bool& bHasProduced,
                     const CmDateTime& from) override;

protected:
    // The player starts over at another place: the owner forgets the
    // "goto" it waits for, and drops the answers to the ones sent so far.
    void OnRestart() override;

private:
    CmAudioPlayerComponent* pOwner;  // not owned; under the buffer's lock
};

}  // namespace NmAudioPlayerComponent
