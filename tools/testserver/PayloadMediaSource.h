#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "tools/testserver/MediaSource.h"

namespace NmTestServer
{

// A source that serves payloads its caller supplies, as they are: a recording
// of frames at given times (holes allowed) and a live sequence that repeats.
class CmPayloadMediaSource : public ImMediaSource
{
public:
    CmPayloadMediaSource(const std::string& sGuid, const std::string& sDisplayName);

    // Adds a frame to the recording; the recording is kept in time order.
    void AddRecordedFrame(int64_t llTimeMs, int64_t llDurationMs, const std::vector<unsigned char>& payload);
    // Appends a payload to the live sequence.
    void AddLivePayload(const std::vector<unsigned char>& payload, int64_t llDurationMs);

    std::string GetGuid() const override { return m_sGuid; }
    std::string GetDisplayName() const override { return m_sDisplayName; }

    // Live frames follow each other without gaps from the first call's time;
    // after a pause of more than a second the sequence starts again at the
    // caller's time.
    bool NextLiveFrame(int64_t llNowMs, CmMediaFrame& frame) override;
    bool FindRecordedFrame(int64_t llTimeMs, CmMediaFrame& frame) override;

private:
    struct CmStoredFrame
    {
        int64_t llTimeMs;
        int64_t llDurationMs;
        std::vector<unsigned char> payload;
    };

    const std::string m_sGuid;
    const std::string m_sDisplayName;

    std::mutex m_lock;                       // guards everything below
    std::vector<CmStoredFrame> m_recording;  // in time order
    std::vector<CmStoredFrame> m_live;       // times unused
    size_t m_nNextLive;
    int64_t m_llNextLiveMs;  // time of the next live frame; 0 before the first
    int64_t m_llPrevLiveMs;  // time of the last live frame sent; 0 before the first
};

}  // namespace NmTestServer
