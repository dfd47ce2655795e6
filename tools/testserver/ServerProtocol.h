#pragma once

// The texts the test image server reads and writes.

#include <cstdint>
#include <string>

#include "tools/testserver/MediaSource.h"

namespace NmTestServer
{

// Every block on the wire ends with this.
extern const char* const BLOCK_TERMINATOR;  // "\r\n\r\n"

// One method call of a client, as far as the server uses it.
struct CmRequest
{
    std::string sMethod;    // the methodname text, lower case
    int nRequestId = -1;    // -1 when missing
    std::string sUser;      // connect
    std::string sPassword;  // connect; compared, never shown
    std::string sCameraId;  // connect
    int64_t llTimeMs = 0;   // goto
    bool bHasTime = false;  // goto
};

// Reads one request (its text without the terminator); false when it is not a
// method call with a method name.
bool ParseRequest(const std::string& sText, CmRequest& request);

std::string EscapeXmlText(const std::string& sText);

// The camera markup a positive connect response carries.
std::string BuildCameraXml(const ImMediaSource& source);

// Method responses, each with its XML declaration and terminator.
std::string BuildConnectAccepted(int nRequestId, const std::string& sCameraXml, const std::string& sServerVersion);
std::string BuildConnectRefused(int nRequestId, const std::string& sReason);
// A response with nothing but the method name and the request id: the answer
// to "stop", and to "live" and "goto" when no frame goes with it.
std::string BuildPlainResponse(const std::string& sMethod, int nRequestId);

// How a frame is to be spoilt on its way out.
struct CmFrameDamage
{
    bool bDamageTrailer = false;
    int64_t llAnnouncedLength = -1;  // Content-length to announce instead of the true one
};

// A media frame: "ImageResponse", the header lines, an empty line, the
// payload and the trailer. A time of 0 for Prev or Next means "none" and is
// sent as the frame's own time.
std::string BuildMediaFrame(int nRequestId, const CmMediaFrame& frame, const CmFrameDamage& damage = CmFrameDamage());

std::string BuildLivePackage(const std::string& sGuid, int64_t llNowMs);

// Bytes that belong to no block: a terminated piece without any marker, and
// loose text that the next block's marker follows.
extern const char* const GARBAGE_BETWEEN_BLOCKS;

}  // namespace NmTestServer
