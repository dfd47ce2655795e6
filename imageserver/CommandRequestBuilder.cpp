#include "imageserver/CommandRequestBuilder.h"

#include <set>

namespace
{

const char* const METHOD_CALL_PATH = "/methodcall";
const char* const ATTRIBUTES_ELEMENT = "attributes";
// BuildLiveRequest searches the serialized request for exactly this spelling, with no space before
// the slash. It has to match how the wrapper writes an empty element, and the insert offset below
// depends on it too.
const char* const EMPTY_ATTRIBUTES_TAG = "<attributes/>";
// Length of "<attributes": where the attribute text goes into the empty tag.
const size_t ATTRIBUTES_INSERT_OFFSET = 11;

const char* const WHITE_SPACE = " \t\r\n\v\f";

std::string Decimal(int64_t llValue)
{
    return std::to_string(static_cast<long long>(llValue));
}

const char* Flag(bool bValue)
{
    return bValue ? "yes" : "no";
}

// Trailing white space first, then leading.
std::string Trim(const std::string& sText)
{
    size_t nEnd = sText.find_last_not_of(WHITE_SPACE);
    // Covers both empty text and text of white space only. Past this point at least one other
    // character exists, so the leading search below finds a position; substr would throw on npos.
    if (nEnd == std::string::npos)
        return std::string();
    std::string sTrimmed = sText.substr(0, nEnd + 1);
    return sTrimmed.substr(sTrimmed.find_first_not_of(WHITE_SPACE));
}

// Every '&' starts a predefined entity or a character reference.
bool HasOnlyKnownReferences(const std::string& sText)
{
    static const char* const ENTITIES[] = {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"};
    for (size_t nPos = sText.find('&'); nPos != std::string::npos; nPos = sText.find('&', nPos + 1))
    {
        bool bKnown = false;
        for (const char* pszEntity : ENTITIES)
            bKnown = bKnown || sText.compare(nPos, std::string(pszEntity).size(), pszEntity) == 0;
        if (!bKnown && sText.compare(nPos, 2, "&#") == 0)
        {
            size_t nDigits = nPos + 2;
            bool bHex = nDigits < sText.size() && sText[nDigits] == 'x';
            if (bHex)
                ++nDigits;
            size_t nEnd = sText.find_first_not_of(bHex ? "0123456789abcdefABCDEF" : "0123456789", nDigits);
            bKnown = nEnd != std::string::npos && nEnd > nDigits && sText[nEnd] == ';';
        }
        if (!bKnown)
            return false;
    }
    return true;
}

// Callers test for empty XML first: framing an empty text would give a non-empty result, which the
// caller of a build method would take for a usable request.
std::string Complete(const std::string& sMethodCallXml)
{
    return REQUEST_XML_DECLARATION + sMethodCallXml + REQUEST_TERMINATOR;
}

}  // namespace

CmCommandRequestBuilder::CmCommandRequestBuilder()
    : pDomWrapper(nullptr)
{
}

CmCommandRequestBuilder::~CmCommandRequestBuilder()
{
    delete pDomWrapper;
}

std::thread::id CmCommandRequestBuilder::GetOwnerThreadId() const
{
    return nOwnerThreadId;
}

// A wrapper and its documents are used on the thread that created them only.
CmDomWrapper& CmCommandRequestBuilder::GetWrapper()
{
    std::thread::id nCaller = std::this_thread::get_id();
    if (pDomWrapper && nOwnerThreadId != nCaller)
    {
        delete pDomWrapper;
        // Cleared before the new wrapper is made: if that construction throws, the destructor and
        // the next call must not find the deleted pointer.
        pDomWrapper = nullptr;
    }
    if (!pDomWrapper)
    {
        pDomWrapper = new CmDomWrapper();
        nOwnerThreadId = nCaller;
    }
    return *pDomWrapper;
}

// Produces the part common to all requests, with requestid and methodname as the first two
// elements. Returns a null document on any failure, which the build methods turn into an empty
// string.
CmDomDocument CmCommandRequestBuilder::CreateMethodCall(int nRequestId, const char* pszMethodName)
{
    CmDomWrapper& wrapper = GetWrapper();
    CmDomDocument document = wrapper.CreateDocument("methodcall");
    if (document.IsNull())
        return CmDomDocument();
    CmDomNode methodCall = wrapper.SelectNode(document, METHOD_CALL_PATH, 0);
    if (methodCall.IsNull())
        return CmDomDocument();
    if (!wrapper.AppendTextElement(methodCall, "requestid", Decimal(nRequestId)))
        return CmDomDocument();
    if (!wrapper.AppendTextElement(methodCall, "methodname", pszMethodName))
        return CmDomDocument();
    return document;
}

std::string CmCommandRequestBuilder::BuildConnectRequest(int nRequestId, const std::string& sUserName,
                                                         const std::string& sPassword, const std::string& sCameraId,
                                                         const std::string& sConnectParam, bool bAlwaysStdJpeg)
{
    try
    {
        CmDomDocument document = CreateMethodCall(nRequestId, "connect");
        if (document.IsNull())
            return std::string();
        CmDomWrapper& wrapper = GetWrapper();
        CmDomNode methodCall = wrapper.SelectNode(document, METHOD_CALL_PATH, 0);
        if (methodCall.IsNull() || !wrapper.AppendTextElement(methodCall, "username", sUserName) ||
            !wrapper.AppendTextElement(methodCall, "password", sPassword) ||
            !wrapper.AppendTextElement(methodCall, "cameraid", sCameraId) ||
            !wrapper.AppendTextElement(methodCall, "alwaysstdjpeg", Flag(bAlwaysStdJpeg)) ||
            !wrapper.AppendTextElement(methodCall, "connectparam", sConnectParam))
            return std::string();
        std::string sXml = wrapper.GetNodeXml(methodCall);
        return sXml.empty() ? std::string() : Complete(sXml);
    }
    catch (...)
    {
        return std::string();
    }
}

std::string CmCommandRequestBuilder::BuildGotoRequest(int nRequestId, int64_t llTimeMs, int nCompressionRate)
{
    try
    {
        CmDomDocument document = CreateMethodCall(nRequestId, "goto");
        if (document.IsNull())
            return std::string();
        CmDomWrapper& wrapper = GetWrapper();
        CmDomNode methodCall = wrapper.SelectNode(document, METHOD_CALL_PATH, 0);
        if (methodCall.IsNull() || !wrapper.AppendTextElement(methodCall, "time", Decimal(llTimeMs)) ||
            !wrapper.AppendTextElement(methodCall, "compressionrate", Decimal(nCompressionRate)))
            return std::string();
        std::string sXml = wrapper.GetNodeXml(methodCall);
        return sXml.empty() ? std::string() : Complete(sXml);
    }
    catch (...)
    {
        return std::string();
    }
}

std::string CmCommandRequestBuilder::BuildLiveRequest(int nRequestId, int nCompressionRate,
                                                      const std::string& sAttributes)
{
    try
    {
        std::string sTrimmed = Trim(sAttributes);
        // The attribute text goes into the request verbatim, so it must not be
        // able to add markup of its own.
        if (!sTrimmed.empty() && !IsAttributeSyntax(sTrimmed))
            return std::string();

        CmDomDocument document = CreateMethodCall(nRequestId, "live");
        if (document.IsNull())
            return std::string();
        CmDomWrapper& wrapper = GetWrapper();
        CmDomNode methodCall = wrapper.SelectNode(document, METHOD_CALL_PATH, 0);
        if (methodCall.IsNull() || !wrapper.AppendTextElement(methodCall, "compressionrate", Decimal(nCompressionRate)))
            return std::string();
        if (!sTrimmed.empty() && wrapper.AppendElement(methodCall, ATTRIBUTES_ELEMENT).IsNull())
            return std::string();

        std::string sXml = wrapper.GetNodeXml(methodCall);
        if (sXml.empty())
            return std::string();
        if (!sTrimmed.empty())
        {
            size_t nPos = sXml.find(EMPTY_ATTRIBUTES_TAG);
            if (nPos != std::string::npos && nPos > 0)
                sXml.insert(nPos + ATTRIBUTES_INSERT_OFFSET, " " + sTrimmed);
        }
        return Complete(sXml);
    }
    catch (...)
    {
        return std::string();
    }
}

std::string CmCommandRequestBuilder::BuildStopRequest(int nRequestId)
{
    try
    {
        CmDomDocument document = CreateMethodCall(nRequestId, "stop");
        if (document.IsNull())
            return std::string();
        CmDomWrapper& wrapper = GetWrapper();
        CmDomNode methodCall = wrapper.SelectNode(document, METHOD_CALL_PATH, 0);
        if (methodCall.IsNull())
            return std::string();
        std::string sXml = wrapper.GetNodeXml(methodCall);
        return sXml.empty() ? std::string() : Complete(sXml);
    }
    catch (...)
    {
        return std::string();
    }
}

// True when the text, placed in an empty attributes tag, gives one well-formed
// element with attributes only, none of them twice.
bool CmCommandRequestBuilder::IsAttributeSyntax(const std::string& sAttributes)
{
    // The parser below is lenient about these; the server may not be.
    if (sAttributes.find('<') != std::string::npos || !HasOnlyKnownReferences(sAttributes))
        return false;
    CmDomWrapper& wrapper = GetWrapper();
    CmDomDocument probe = wrapper.LoadDocument("<" + std::string(ATTRIBUTES_ELEMENT) + " " + sAttributes + "/>");
    if (probe.IsNull())
        return false;
    if (wrapper.SelectNode(probe, "/attributes", 0).IsNull() ||
        !wrapper.SelectNode(probe, "/attributes/node()", 0).IsNull())
        return false;

    std::set<std::string> names;
    for (int i = 0;; ++i)
    {
        CmDomNode attribute = wrapper.SelectNode(probe, "/attributes/@*", i);
        if (attribute.IsNull())
            return true;
        std::string sXml = wrapper.GetNodeXml(attribute);
        if (!names.insert(sXml.substr(0, sXml.find('='))).second)
            return false;
    }
}
