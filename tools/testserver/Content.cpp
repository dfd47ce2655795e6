/*
 * Cuts a whole file into payloads of equal size and hands each to a CmPayloadMediaSource twice,
 * once at its own time in the recording and once in the live sequence, so both hold the same
 * payloads in the same order.
 */
#include "tools/testserver/Content.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <vector>

#include "tools/testserver/PayloadMediaSource.h"

namespace NmTestServer
{

std::shared_ptr<ImMediaSource> CreatePayloadFileSource(const CmPayloadFileOptions& options, std::string& sError)
{
    // A size of 0 would keep the cutting loop below at the same offset for ever.
    if (options.nFrameBytes <= 0 || options.llFrameMs <= 0)
    {
        sError = "frames need a positive size and duration";
        return nullptr;
    }
    std::ifstream file(options.sPath, std::ios::binary);
    if (!file)
    {
        sError = "cannot read " + options.sPath;
        return nullptr;
    }
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (bytes.empty())
    {
        sError = options.sPath + " is empty";
        return nullptr;
    }
    std::shared_ptr<CmPayloadMediaSource> source =
        std::make_shared<CmPayloadMediaSource>(options.sGuid, options.sDisplayName);
    int64_t llTimeMs = options.llRecordingStartMs;
    const size_t nFrameBytes = static_cast<size_t>(options.nFrameBytes);
    for (size_t nOffset = 0; nOffset < bytes.size(); nOffset += nFrameBytes)
    {
        // With 320-byte frames a 700-byte file ends in a piece from 640 to 700, which still lasts
        // the full llFrameMs.
        const size_t nEnd = std::min(bytes.size(), nOffset + nFrameBytes);
        const std::vector<unsigned char> payload(bytes.begin() + static_cast<std::ptrdiff_t>(nOffset),
                                                 bytes.begin() + static_cast<std::ptrdiff_t>(nEnd));
        source->AddRecordedFrame(llTimeMs, options.llFrameMs, payload);
        source->AddLivePayload(payload, options.llFrameMs);
        llTimeMs += options.llFrameMs;
    }
    return source;
}

}  // namespace NmTestServer
