#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace NmTestServer
{

// One media payload the test image server sends, with its recording times.
struct CmMediaFrame
{
    std::vector<unsigned char> payload;  // one media payload (an audio packet, as sent)
    int64_t llTimeMs = 0;                // recording time of the frame, ms since 1970 ("Current: ")
    int64_t llDurationMs = 0;            // how long it plays
    int64_t llPrevMs = 0;                // time of the previous frame ("Prev: "), 0 = none
    int64_t llNextMs = 0;                // time of the next frame ("Next: "), 0 = none
};

// Where the test image server takes the audio content of one source from.
class ImMediaSource
{
public:
    virtual ~ImMediaSource() {}
    virtual std::string GetGuid() const = 0;  // the id the client asks for
    virtual std::string GetDisplayName() const = 0;
    // Live: the next frame to send; called in order; times are wall-clock ms since 1970.
    virtual bool NextLiveFrame(int64_t llNowMs, CmMediaFrame& frame) = 0;
    // Recording: the frame that contains llTimeMs or, if none does, the first one after it;
    // false when the recording has nothing at or after it.
    virtual bool FindRecordedFrame(int64_t llTimeMs, CmMediaFrame& frame) = 0;
};

}  // namespace NmTestServer
