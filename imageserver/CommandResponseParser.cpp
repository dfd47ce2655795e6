#include "imageserver/CommandResponseParser.h"

#include <charconv>
#include <limits>
#include <memory>

namespace
{

const size_t TERMINATOR_LENGTH = 4;

// A fixed set, so the result does not depend on the locale. It also accepts bytes above 127, for
// which the C library's isspace is undefined when char is signed.
bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Folds ASCII letters only, independent of the locale. Both texts must end together, so "ptz" does
// not match "ptzcenter".
bool EqualsNoCase(const std::string& sText, const char* pszName)
{
    size_t i = 0;
    for (; i < sText.size() && pszName[i]; ++i)
    {
        char a = sText[i];
        char b = pszName[i];
        if (a >= 'A' && a <= 'Z')
            a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z')
            b = static_cast<char>(b - 'A' + 'a');
        if (a != b)
            return false;
    }
    return i == sText.size() && pszName[i] == '\0';
}

// Reads an integer the way the C library's atoi family does: leading white
// space, an optional sign, then digits up to the first non-digit. pnPos
// advances past what was read. Returns false when no digit was found (the
// value is then 0). Values beyond the 64-bit range saturate.
bool ScanInteger(std::string_view text, size_t* pnPos, int64_t* pllValue)
{
    size_t nPos = *pnPos;
    while (nPos < text.size() && IsSpace(text[nPos]))
        ++nPos;
    bool bNegative = false;
    if (nPos < text.size() && (text[nPos] == '+' || text[nPos] == '-'))
    {
        bNegative = text[nPos] == '-';
        ++nPos;
    }
    // Accumulated as a negative number, whose range is one larger.
    const int64_t llMin = std::numeric_limits<int64_t>::min();
    int64_t llValue = 0;
    bool bDigits = false;
    bool bSaturated = false;
    for (; nPos < text.size() && IsDigit(text[nPos]); ++nPos)
    {
        bDigits = true;
        int nDigit = text[nPos] - '0';
        // Tests before multiplying, since signed overflow is undefined. The division rounds
        // towards zero: for digit 8 the bound is -922337203685477580, and that very value may
        // still take the 8 to reach the minimum; for digit 9 the bound is -922337203685477579, so
        // the same value saturates. Later digits are still consumed, so that the position ends
        // after the whole number.
        if (llValue < (llMin + nDigit) / 10)
            bSaturated = true;
        else
            llValue = llValue * 10 - nDigit;
    }
    if (!bDigits)
    {
        *pllValue = 0;
        // The caller's position is left where it was, even if white space or a sign was passed
        // over.
        return false;
    }
    *pnPos = nPos;
    // The text 9223372036854775808 reaches the minimum without setting the saturated flag. Its
    // positive form does not fit, so negating it would overflow; the maximum is returned instead.
    if (bSaturated)
        *pllValue = bNegative ? llMin : std::numeric_limits<int64_t>::max();
    else if (bNegative)
        *pllValue = llValue;
    else
        *pllValue = llValue == llMin ? std::numeric_limits<int64_t>::max() : -llValue;
    return true;
}

// The scan's result can be ignored because it stores 0 when there are no digits. Text after the
// number is ignored too: "12ab" gives 12.
int64_t ReadInt64(std::string_view text)
{
    size_t nPos = 0;
    int64_t llValue = 0;
    ScanInteger(text, &nPos, &llValue);
    return llValue;
}

int32_t SaturateToInt32(int64_t llValue)
{
    if (llValue > std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    if (llValue < std::numeric_limits<int32_t>::min())
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(llValue);
}

// Like atoi: out-of-range values saturate at the 32-bit limits.
int32_t ReadInt32(std::string_view text)
{
    return SaturateToInt32(ReadInt64(text));
}

// The low 16 bits, as the records store them.
int16_t ToInt16(int32_t nValue)
{
    // Wraps rather than saturates: 70000 becomes 4464 and 40000 becomes -25536. Compare
    // SaturateToInt32, which holds values at the limit.
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(nValue)));
}

// Like atof, but independent of the process locale: leading white space, an
// optional sign, then a decimal number (or inf or nan); 0.0 when nothing
// numeric follows or the value lies beyond the range of a double.
double ReadDouble(std::string_view text)
{
    size_t nPos = 0;
    while (nPos < text.size() && IsSpace(text[nPos]))
        ++nPos;
    bool bNegative = false;
    if (nPos < text.size() && (text[nPos] == '+' || text[nPos] == '-'))
    {
        bNegative = text[nPos] == '-';
        ++nPos;
    }
    // from_chars takes its own minus sign only; a second sign is not a number.
    if (nPos < text.size() && (text[nPos] == '+' || text[nPos] == '-'))
        return 0.0;
    double dValue = 0.0;
    std::from_chars_result result =
        std::from_chars(text.data() + nPos, text.data() + text.size(), dValue, std::chars_format::general);
    if (result.ec != std::errc())
        return 0.0;
    return bNegative ? -dValue : dValue;
}

// The value of the first line "name value CR" in text; false when the name is
// missing, nothing follows it, or no carriage return follows it.
bool FindHeaderValue(std::string_view text, std::string_view name, std::string_view* pValue)
{
    // Case-sensitive, and the name includes its colon and space. In "Prev: 120" followed by CR the
    // name is at 0 and 6 long, so the value runs from 6 up to the CR at 9. The view points into
    // the caller's text and is valid only as long as that is.
    size_t nName = text.find(name);
    if (nName == std::string_view::npos)
        return false;
    size_t nStart = nName + name.size();
    if (nStart >= text.size())
        return false;
    size_t nEnd = text.find('\r', nStart);
    if (nEnd == std::string_view::npos)
        return false;
    *pValue = text.substr(nStart, nEnd - nStart);
    return true;
}

}  // namespace

// Compared without regard to letter case, in this order; the first match
// decides.
const CmCommandResponseParser::CmDispatchEntry CmCommandResponseParser::DISPATCH_TABLE[] = {
    {"connect", &CmCommandResponseParser::ReadConnect},
    {"stop", &CmCommandResponseParser::ReadSimple<CmStopResponse>},
    {"alarms", &CmCommandResponseParser::ReadAlarms},
    {"aviinformation", &CmCommandResponseParser::ReadAviInfo},
    {"ptz", &CmCommandResponseParser::ReadSimple<CmPtzResponse>},
    {"ptzcenter", &CmCommandResponseParser::ReadSimple<CmPtzCenterResponse>},
    {"ptzrectangle", &CmCommandResponseParser::ReadSimple<CmPtzRectangleResponse>},
    {"ptzcommand", &CmCommandResponseParser::ReadSimple<CmPtzCommandResponse>},
    {"preset", &CmCommandResponseParser::ReadSimple<CmPresetResponse>},
    {"output", &CmCommandResponseParser::ReadSimple<CmOutputResponse>},
    {"changelivecompressionrate", &CmCommandResponseParser::ReadSimple<CmChangeLiveCompressionRateResponse>},
    {"goto", &CmCommandResponseParser::ReadAcknowledgement},
    {"begin", &CmCommandResponseParser::ReadAcknowledgement},
    {"end", &CmCommandResponseParser::ReadAcknowledgement},
    {"next", &CmCommandResponseParser::ReadAcknowledgement},
    {"previous", &CmCommandResponseParser::ReadAcknowledgement},
    {"nextsequence", &CmCommandResponseParser::ReadAcknowledgement},
    {"previoussequence", &CmCommandResponseParser::ReadAcknowledgement},
    {"live", &CmCommandResponseParser::ReadAcknowledgement},
    {"setpreset", &CmCommandResponseParser::ReadSetPreset},
    {"getpresetlist", &CmCommandResponseParser::ReadPresetList},
};

CmCommandResponseParser::CmCommandResponseParser() {}

CmCommandResponseParser::~CmCommandResponseParser() {}

CmResponseBase* CmCommandResponseParser::ParseMethodResponse(const void* pBlock, int32_t nLength)
{
    if (!pBlock || nLength < static_cast<int32_t>(TERMINATOR_LENGTH))
        return nullptr;
    try
    {
        std::string sXml(static_cast<const char*>(pBlock), static_cast<size_t>(nLength) - TERMINATOR_LENGTH);
        CmDomDocument document = domWrapper.LoadDocument(sXml);
        if (document.IsNull())
            return nullptr;
        CmDomNode methodName = domWrapper.SelectNode(document, "/methodresponse/methodname", 0);
        if (methodName.IsNull())
            return nullptr;
        std::string sMethodName = domWrapper.GetNodeText(methodName);
        for (const CmDispatchEntry& entry : DISPATCH_TABLE)
        {
            if (EqualsNoCase(sMethodName, entry.pszMethodName))
                return (this->*entry.reader)(document);
        }
    }
    catch (...)
    {
        // Out of memory while copying text: the block is dropped.
    }
    return nullptr;
}

// Returns -1 when the element is missing or empty, which most readers take as a reason to drop the
// response. Text without digits reads as 0 and passes.
int32_t CmCommandResponseParser::ReadRequestId(const CmDomDocument& document)
{
    CmDomNode node = domWrapper.SelectNode(document, "/methodresponse/requestid", 0);
    if (node.IsNull())
        return -1;
    std::string sText = domWrapper.GetNodeText(node);
    if (sText.empty())
        return -1;
    return ReadInt32(sText);
}

// An errorreason element that is present but empty still counts as found. When there is none, the
// target string is left unchanged.
bool CmCommandResponseParser::ReadErrorReason(const CmDomDocument& document, std::string* psReason)
{
    CmDomNode reason = domWrapper.SelectNode(document, "/methodresponse/errorreason", 0);
    if (reason.IsNull())
        return false;
    *psReason = domWrapper.GetNodeText(reason);
    return true;
}

// Two limits apply in turn: the text saturates at 32 bits, then only the low 16 bits are kept.
// "9999999999" first becomes 2147483647 and then -1.
int16_t CmCommandResponseParser::ReadNodeInt16(const CmDomNode& node)
{
    return ToInt16(ReadInt32(domWrapper.GetNodeText(node)));
}

template <class TResponse> CmResponseBase* CmCommandResponseParser::ReadSimple(const CmDomDocument& document)
{
    int32_t nRequestId = ReadRequestId(document);
    if (nRequestId < 0)
        return nullptr;
    return new TResponse(nRequestId);
}

CmResponseBase* CmCommandResponseParser::ReadConnect(const CmDomDocument& document)
{
    int32_t nRequestId = ReadRequestId(document);
    if (nRequestId < 0)
        return nullptr;
    CmDomNode connected = domWrapper.SelectNode(document, "/methodresponse/connected", 0);
    if (connected.IsNull())
        return nullptr;

    std::unique_ptr<CmConnectResponse> pResponse(new CmConnectResponse(nRequestId));
    // Anything but "yes" in some letter case counts as a refusal, surrounding white space
    // included. A refusal must give its reason or the whole response is dropped, while an accepted
    // connection may come without a camera element.
    pResponse->bConnected = EqualsNoCase(domWrapper.GetNodeText(connected), "yes");
    if (pResponse->bConnected)
    {
        CmDomNode camera = domWrapper.SelectNode(document, "/methodresponse/camera", 0);
        if (!camera.IsNull())
            pResponse->sCameraXml = domWrapper.GetNodeXml(camera);
    }
    else if (!ReadErrorReason(document, &pResponse->sErrorReason))
    {
        return nullptr;
    }

    // "major.minor", read as with the format "%d.%d": whatever matches before
    // the first mismatch is kept.
    CmDomNode version = domWrapper.SelectNode(document, "/methodresponse/serverversion", 0);
    if (!version.IsNull())
    {
        std::string sVersion = domWrapper.GetNodeText(version);
        size_t nPos = 0;
        int64_t llMajor = 0;
        // "3.7" sets major 3 and minor 7; "3" and "3.x" set the major number only and leave the
        // minor as the record was constructed. An unreadable version does not reject the response.
        if (ScanInteger(sVersion, &nPos, &llMajor))
        {
            pResponse->nServerVersionMajor = SaturateToInt32(llMajor);
            int64_t llMinor = 0;
            if (nPos < sVersion.size() && sVersion[nPos] == '.')
            {
                ++nPos;
                if (ScanInteger(sVersion, &nPos, &llMinor))
                    pResponse->nServerVersionMinor = SaturateToInt32(llMinor);
            }
        }
    }
    return pResponse.release();
}

CmResponseBase* CmCommandResponseParser::ReadAlarms(const CmDomDocument& document)
{
    int32_t nRequestId = ReadRequestId(document);
    if (nRequestId < 0)
        return nullptr;
    std::unique_ptr<CmAlarmsResponse> pResponse(new CmAlarmsResponse(nRequestId));
    CmDomNode alarms = domWrapper.SelectNode(document, "/methodresponse/alarms", 0);
    // An alarms element decides the outcome even if an error reason is present as well. With
    // neither of them the response is dropped.
    if (!alarms.IsNull())
    {
        pResponse->sAlarmsXml = domWrapper.GetNodeXml(alarms);
        return pResponse.release();
    }
    if (!ReadErrorReason(document, &pResponse->sErrorReason))
        return nullptr;
    return pResponse.release();
}

CmResponseBase* CmCommandResponseParser::ReadAviInfo(const CmDomDocument& document)
{
    int32_t nRequestId = ReadRequestId(document);
    if (nRequestId < 0)
        return nullptr;
    CmDomNode width = domWrapper.SelectNode(document, "/methodresponse/width", 0);
    CmDomNode height = domWrapper.SelectNode(document, "/methodresponse/height", 0);
    CmDomNode depth = domWrapper.SelectNode(document, "/methodresponse/depth", 0);
    CmDomNode fps = domWrapper.SelectNode(document, "/methodresponse/fps", 0);
    // All four elements must exist, but their content is not checked: a width without digits is
    // stored as 0.
    if (width.IsNull() || height.IsNull() || depth.IsNull() || fps.IsNull())
        return nullptr;

    std::unique_ptr<CmAviInfoResponse> pResponse(new CmAviInfoResponse(nRequestId));
    pResponse->nWidth = ReadNodeInt16(width);
    pResponse->nHeight = ReadNodeInt16(height);
    pResponse->nDepth = ReadNodeInt16(depth);
    // A rate below one frame a second (or no number at all) counts as one; a
    // rate beyond the 16-bit range is held at its limit.
    double dFps = ReadDouble(domWrapper.GetNodeText(fps));
    // Written as a negated comparison so that NaN also lands here, since every comparison with NaN
    // is false. The value converts to 1 below. Other rates lose their fraction: 25.9 becomes 25.
    if (!(dFps >= 1.0))
        dFps = 1.000001;
    // Converting a double that does not fit into the integer type is undefined, so 40000 or
    // infinity is brought down to 32767 first.
    if (dFps > std::numeric_limits<int16_t>::max())
        dFps = std::numeric_limits<int16_t>::max();
    pResponse->nFps = static_cast<int16_t>(dFps);
    return pResponse.release();
}

CmResponseBase* CmCommandResponseParser::ReadSetPreset(const CmDomDocument& document)
{
    int32_t nRequestId = ReadRequestId(document);
    if (nRequestId < 0)
        return nullptr;
    std::unique_ptr<CmSetPresetResponse> pResponse(new CmSetPresetResponse(nRequestId));
    CmDomNode result = domWrapper.SelectNode(document, "/methodresponse/result", 0);
    // The result is optional; without it the record keeps the value its constructor gave it.
    if (!result.IsNull())
        pResponse->nResult = ReadNodeInt16(result);
    return pResponse.release();
}

CmResponseBase* CmCommandResponseParser::ReadPresetList(const CmDomDocument& document)
{
    int32_t nRequestId = ReadRequestId(document);
    if (nRequestId < 0)
        return nullptr;
    std::unique_ptr<CmPresetListResponse> pResponse(new CmPresetListResponse(nRequestId));
    CmDomNode result = domWrapper.SelectNode(document, "/methodresponse/result", 0);
    // A result element takes precedence over presets. Its number and its full XML are both stored,
    // so sPresetsXml can hold either element and a user of the record must look at which one it
    // is.
    if (!result.IsNull())
    {
        pResponse->nResult = ReadNodeInt16(result);
        pResponse->sPresetsXml = domWrapper.GetNodeXml(result);
        return pResponse.release();
    }
    CmDomNode presets = domWrapper.SelectNode(document, "/methodresponse/presets", 0);
    if (presets.IsNull())
        return nullptr;
    pResponse->sPresetsXml = domWrapper.GetNodeXml(presets);
    return pResponse.release();
}

// The answer to a media request: it travels the method-response path and
// carries no payload. The request id is taken as read, even when missing (-1).
CmResponseBase* CmCommandResponseParser::ReadAcknowledgement(const CmDomDocument& document)
{
    return new CmMediaResponse(ReadRequestId(document));
}

// Returns -1 when the line is missing, which a line that really says -1 cannot be told from. A
// line with an empty value gives 0.
int64_t CmCommandResponseParser::GetHeaderInt64(std::string_view text, std::string_view name)
{
    std::string_view value;
    if (!FindHeaderValue(text, name, &value))
        return -1;
    return ReadInt64(value);
}

double CmCommandResponseParser::GetHeaderDouble(std::string_view text, std::string_view name)
{
    std::string_view value;
    if (!FindHeaderValue(text, name, &value))
        return -1.0;
    return ReadDouble(value);
}

std::string CmCommandResponseParser::GetHeaderString(std::string_view text, std::string_view name)
{
    std::string_view value;
    if (!FindHeaderValue(text, name, &value))
        return std::string();
    return std::string(value);
}

CmMediaResponse* CmCommandResponseParser::ParseMediaHeader(const void* pBlock, int32_t nLength, int32_t nTrailerLength)
{
    if (!pBlock || nLength <= 0 || nTrailerLength < 0)
        return nullptr;
    try
    {
        std::string_view text(static_cast<const char*>(pBlock), static_cast<size_t>(nLength));

        int64_t llRequestId = GetHeaderInt64(text, "RequestId: ");
        int64_t llContentLength = GetHeaderInt64(text, "Content-length: ");
        if (llRequestId == -1 || llContentLength == -1)
            return nullptr;
        // No buffer of an absurd size: the frame is dropped instead.
        if (llContentLength < 0 || llContentLength > MAX_MEDIA_CONTENT_LENGTH)
            return nullptr;

        std::unique_ptr<CmMediaResponse> pResponse(
            new CmMediaResponse(static_cast<int32_t>(static_cast<uint32_t>(llRequestId))));
        pResponse->nPrevMs = GetHeaderInt64(text, "Prev: ");
        pResponse->nCurrentMs = GetHeaderInt64(text, "Current: ");
        pResponse->nNextMs = GetHeaderInt64(text, "Next: ");
        double dMotionLevel = GetHeaderDouble(text, "MotionLevel: ");
        pResponse->dMotionLevel = dMotionLevel >= 0.0 ? dMotionLevel : 0.0;
        pResponse->sSequenceId = GetHeaderString(text, "SequenceId: ");
        pResponse->bHasMotion = GetHeaderInt64(text, "HasMotion: ") > 0;
        pResponse->nContentLength = static_cast<int32_t>(llContentLength);
        if (!pResponse->AllocateData(static_cast<size_t>(llContentLength) + static_cast<size_t>(nTrailerLength)))
            return nullptr;
        return pResponse.release();
    }
    catch (...)
    {
        return nullptr;
    }
}

CmLiveStatusInfoResponse* CmCommandResponseParser::ParseLiveStatus(const void* pBlock, int32_t nLength)
{
    if (!pBlock || nLength <= 0)
        return nullptr;
    try
    {
        std::unique_ptr<CmLiveStatusInfoResponse> pResponse(new CmLiveStatusInfoResponse());
        pResponse->sText.assign(static_cast<const char*>(pBlock), static_cast<size_t>(nLength));
        return pResponse.release();
    }
    catch (...)
    {
        return nullptr;
    }
}
