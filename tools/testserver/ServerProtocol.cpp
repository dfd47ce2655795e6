/*
 * Turns the XML method calls of a client into CmRequest and builds the blocks that go back. Method
 * responses share one envelope, made by MethodResponse, while media frames are plain header lines
 * followed by raw bytes. Text values pass through Element, which escapes them; ready markup such
 * as the result of BuildCameraXml is inserted as it is. The functions keep no state, so they can
 * be called in any order.
 */
#include "tools/testserver/ServerProtocol.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace NmTestServer
{

// A const at namespace scope is normally local to its file; the extern declarations in the header
// make these two visible to others.
const char* const BLOCK_TERMINATOR = "\r\n\r\n";
const char* const GARBAGE_BETWEEN_BLOCKS = "#noise#\r\n\r\n~stray bytes~";

namespace
{

const char* const XML_DECLARATION = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";

// A missing child gives an empty string, because pugixml answers calls on a null node with empty
// values.
std::string ChildText(const pugi::xml_node& parent, const char* pName)
{
    return parent.child(pName).child_value();
}

std::string Lower(std::string sText)
{
    // The lambda takes unsigned char because std::tolower is undefined for negative values other
    // than EOF.
    std::transform(sText.begin(), sText.end(), sText.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return sText;
}

std::string Element(const char* pName, const std::string& sText)
{
    return std::string("<") + pName + ">" + EscapeXmlText(sText) + "</" + pName + ">";
}

// sBody goes in unescaped, so it must already be well-formed markup.
std::string MethodResponse(const std::string& sMethod, int nRequestId, const std::string& sBody)
{
    return std::string(XML_DECLARATION) + "<methodresponse>" + Element("requestid", std::to_string(nRequestId)) +
           Element("methodname", sMethod) + sBody + "</methodresponse>" + BLOCK_TERMINATOR;
}

}  // namespace

bool ParseRequest(const std::string& sText, CmRequest& request)
{
    pugi::xml_document document;
    if (!document.load_buffer(sText.data(), sText.size()))
    {
        return false;
    }
    pugi::xml_node call = document.child("methodcall");
    if (!call || !call.child("methodname"))
    {
        return false;
    }
    // Cleared only once the call is known to be valid: a false return leaves the caller's request
    // untouched, and a true one leaves no fields from an earlier request.
    request = CmRequest();
    request.sMethod = Lower(ChildText(call, "methodname"));
    const std::string sId = ChildText(call, "requestid");
    // An id that is present but does not start with a number becomes 0, not -1.
    request.nRequestId = sId.empty() ? -1 : std::atoi(sId.c_str());
    request.sUser = ChildText(call, "username");
    request.sPassword = ChildText(call, "password");
    request.sCameraId = ChildText(call, "cameraid");
    // The element's presence counts, not its text: an empty time element sets bHasTime with a time
    // of 0.
    if (call.child("time"))
    {
        request.bHasTime = true;
        request.llTimeMs = std::strtoll(ChildText(call, "time").c_str(), nullptr, 10);
    }
    return true;
}

// Quotes stay as they are, so the result suits element text but not attribute values.
std::string EscapeXmlText(const std::string& sText)
{
    std::string sEscaped;
    sEscaped.reserve(sText.size());
    for (char c : sText)
    {
        switch (c)
        {
            case '&':
                sEscaped += "&amp;";
                break;
            case '<':
                sEscaped += "&lt;";
                break;
            case '>':
                sEscaped += "&gt;";
                break;
            default:
                sEscaped += c;
                break;
        }
    }
    return sEscaped;
}

std::string BuildCameraXml(const ImMediaSource& source)
{
    return "<camera>" + Element("guid", source.GetGuid()) + Element("displayname", source.GetDisplayName()) +
           "</camera>";
}

std::string BuildConnectAccepted(int nRequestId, const std::string& sCameraXml, const std::string& sServerVersion)
{
    return MethodResponse("connect", nRequestId,
                          Element("connected", "yes") + sCameraXml + Element("serverversion", sServerVersion));
}

std::string BuildConnectRefused(int nRequestId, const std::string& sReason)
{
    return MethodResponse("connect", nRequestId, Element("connected", "no") + Element("errorreason", sReason));
}

std::string BuildPlainResponse(const std::string& sMethod, int nRequestId)
{
    return MethodResponse(sMethod, nRequestId, std::string());
}

std::string BuildMediaFrame(int nRequestId, const CmMediaFrame& frame, const CmFrameDamage& damage)
{
    const int64_t llPrev = frame.llPrevMs != 0 ? frame.llPrevMs : frame.llTimeMs;
    const int64_t llNext = frame.llNextMs != 0 ? frame.llNextMs : frame.llTimeMs;
    // Only the announced number changes; the payload below is still sent whole. The length covers
    // the payload alone, without the four trailer bytes.
    const int64_t llLength =
        damage.llAnnouncedLength >= 0 ? damage.llAnnouncedLength : static_cast<int64_t>(frame.payload.size());
    std::string sFrame = "ImageResponse\r\n";
    sFrame += "RequestId: " + std::to_string(nRequestId) + "\r\n";
    sFrame += "Prev: " + std::to_string(llPrev) + "\r\n";
    sFrame += "Current: " + std::to_string(frame.llTimeMs) + "\r\n";
    sFrame += "Next: " + std::to_string(llNext) + "\r\n";
    sFrame += "Content-length: " + std::to_string(llLength) + "\r\n";
    sFrame += "\r\n";
    // One copy of the bytes (appending through the vector's iterators goes
    // byte by byte, a tenth of a second for the longest frame).
    sFrame.reserve(sFrame.size() + frame.payload.size() + 4);
    sFrame.append(reinterpret_cast<const char*>(frame.payload.data()), frame.payload.size());
    // The damaged trailer is as long as the true one, so the block keeps its size and only the
    // last two bytes differ.
    sFrame += damage.bDamageTrailer ? "\r\n!!" : BLOCK_TERMINATOR;
    return sFrame;
}

// Unlike a method response, this block has neither an XML declaration nor a request id.
std::string BuildLivePackage(const std::string& sGuid, int64_t llNowMs)
{
    return "<livepackage>" + Element("cameraid", sGuid) + Element("time", std::to_string(llNowMs)) + "</livepackage>" +
           BLOCK_TERMINATOR;
}

}  // namespace NmTestServer
