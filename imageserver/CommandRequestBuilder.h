#pragma once

// Builds the method-call texts sent to the image server: an XML declaration,
// one methodcall element and the terminator CR LF CR LF.

#include <cstdint>
#include <string>
#include <thread>

#include "foundation/DomWrapper.h"

// The declaration that starts every request (no line break after it) and the
// terminator that ends it.
inline constexpr char REQUEST_XML_DECLARATION[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
inline constexpr char REQUEST_TERMINATOR[] = "\r\n\r\n";

// Each operation returns the complete request text, or an empty string when
// the request cannot be built. No lock: the owner serialises the calls. Calls
// may come from different threads; the document wrapper always belongs to the
// calling thread and is replaced when another thread calls.
class CmCommandRequestBuilder
{
public:
    CmCommandRequestBuilder();
    virtual ~CmCommandRequestBuilder();

    CmCommandRequestBuilder(const CmCommandRequestBuilder&) = delete;
    CmCommandRequestBuilder& operator=(const CmCommandRequestBuilder&) = delete;

    // sPassword goes into the request text only; it is never logged.
    std::string BuildConnectRequest(int nRequestId, const std::string& sUserName, const std::string& sPassword,
                                    const std::string& sCameraId, const std::string& sConnectParam,
                                    bool bAlwaysStdJpeg);
    std::string BuildGotoRequest(int nRequestId, int64_t llTimeMs, int nCompressionRate);
    // sAttributes, once trimmed, must be XML attribute syntax (name="value"
    // pairs separated by spaces); anything else makes the result empty.
    std::string BuildLiveRequest(int nRequestId, int nCompressionRate, const std::string& sAttributes);
    std::string BuildStopRequest(int nRequestId);

    // The thread that owns the current document wrapper; a default id before
    // the first build.
    std::thread::id GetOwnerThreadId() const;

private:
    CmDomWrapper& GetWrapper();
    CmDomDocument CreateMethodCall(int nRequestId, const char* pszMethodName);
    bool IsAttributeSyntax(const std::string& sAttributes);

    std::thread::id nOwnerThreadId;
    CmDomWrapper* pDomWrapper;
};
