// One received audio frame: the packet and the three times of its media
// header ("Prev: ", "Current: ", "Next: "). Copies share the packet.
#pragma once

#include "audio/ByteData.h"
#include "foundation/DateTime.h"
#include "foundation/SharedPtr.h"

namespace NmGenericAudio
{

class CmAudioFrameDataWrapper
{
public:
    CmAudioFrameDataWrapper();
    CmAudioFrameDataWrapper(const CmSharedPtr<NmGenericByteData::CmGenericByteData>& data, const CmDateTime& previous,
                            const CmDateTime& current, const CmDateTime& next);
    CmAudioFrameDataWrapper(const CmAudioFrameDataWrapper& other) = default;
    CmAudioFrameDataWrapper& operator=(const CmAudioFrameDataWrapper& other) = default;
    virtual ~CmAudioFrameDataWrapper();

    // Releases the packet and sets the three times to CmDateTime::NULL_TIME.
    void Clear();
    // True when empty or when the frame has no known predecessor
    // (previousTime equal to currentTime).
    bool HasNoPrevious() const;

    CmSharedPtr<NmGenericByteData::CmGenericByteData> data;
    CmDateTime previousTime;  // recording time of the frame before this one
    CmDateTime currentTime;   // recording time of this frame
    CmDateTime nextTime;      // recording time of the frame after this one
};

}  // namespace NmGenericAudio
