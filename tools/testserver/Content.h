#pragma once

// Payloads served as they are, cut from a file: content for clients that
// bring their own idea of what a payload holds.

#include <cstdint>
#include <memory>
#include <string>

#include "tools/testserver/MediaSource.h"

namespace NmTestServer
{

struct CmPayloadFileOptions
{
    std::string sGuid;
    std::string sDisplayName;
    std::string sPath;
    int nFrameBytes = 320;  // bytes per payload; the last one may be shorter
    int64_t llFrameMs = 40;
    int64_t llRecordingStartMs = 0;  // time of the first recorded frame, ms since 1970
};

// The file's payloads, each once in the recording from llRecordingStartMs on
// and in turn in the live sequence; null with the reason in sError.
std::shared_ptr<ImMediaSource> CreatePayloadFileSource(const CmPayloadFileOptions& options, std::string& sError);

}  // namespace NmTestServer
