// Method responses and live packages as the read thread hands them to the
// parser: the block from its marker through its terminator, any bytes.
//
// Every record that comes back is held against a second reading of the same
// text through the document wrapper: its class against the method name, its
// request id against the requestid text, and the fields of the connect
// answer, the one the client acts on, against their elements. A record that
// should not exist (a missing required element, a negative request id) is a
// finding too.

#include <cstdio>
#include <memory>
#include <string>

#include "FuzzCheck.h"
#include "foundation/DomWrapper.h"
#include "imageserver/CommandResponseParser.h"
#include "imageserver/Responses.h"

namespace
{

struct CmMethodKind
{
    const char* pszName;
    int32_t nType;
};

// The method names and the records they give, in the parser's order.
const CmMethodKind METHOD_KINDS[] = {
    {"connect", RESPONSE_TYPE_CONNECT},
    {"stop", RESPONSE_TYPE_STOP},
    {"alarms", RESPONSE_TYPE_ALARMS},
    {"aviinformation", RESPONSE_TYPE_AVI_INFO},
    {"ptz", RESPONSE_TYPE_PTZ},
    {"ptzcenter", RESPONSE_TYPE_PTZ_CENTER},
    {"ptzrectangle", RESPONSE_TYPE_PTZ_RECTANGLE},
    {"ptzcommand", RESPONSE_TYPE_PTZ_COMMAND},
    {"preset", RESPONSE_TYPE_PRESET},
    {"output", RESPONSE_TYPE_OUTPUT},
    {"changelivecompressionrate", RESPONSE_TYPE_CHANGE_LIVE_COMPRESSION_RATE},
    {"goto", RESPONSE_TYPE_MEDIA},
    {"begin", RESPONSE_TYPE_MEDIA},
    {"end", RESPONSE_TYPE_MEDIA},
    {"next", RESPONSE_TYPE_MEDIA},
    {"previous", RESPONSE_TYPE_MEDIA},
    {"nextsequence", RESPONSE_TYPE_MEDIA},
    {"previoussequence", RESPONSE_TYPE_MEDIA},
    {"live", RESPONSE_TYPE_MEDIA},
    {"setpreset", RESPONSE_TYPE_SET_PRESET},
    {"getpresetlist", RESPONSE_TYPE_PRESET_LIST},
};

// The second reading: what the record must say.
class CmExpected
{
public:
    explicit CmExpected(const std::string& sXml)
        : document(wrapper.LoadDocument(sXml))
    {
    }

    bool IsLoaded() const { return !document.IsNull(); }
    bool Has(const char* pszName) { return !Node(pszName).IsNull(); }
    std::string Text(const char* pszName) { return wrapper.GetNodeText(Node(pszName)); }
    std::string Markup(const char* pszName)
    {
        CmDomNode node = Node(pszName);
        return node.IsNull() ? std::string() : wrapper.GetNodeXml(node);
    }

    // 0 when the method name is missing or unknown.
    int32_t Type()
    {
        if (!Has("methodname"))
            return 0;
        const std::string sName = NmFuzz::Lower(Text("methodname"));
        for (const CmMethodKind& kind : METHOD_KINDS)
            if (sName == kind.pszName)
                return kind.nType;
        return 0;
    }

    // False when the requestid text has a value the C functions leave open.
    bool RequestId(int64_t& llId)
    {
        if (!Has("requestid") || Text("requestid").empty())
        {
            llId = -1;
            return true;
        }
        return NmFuzz::ReadCInteger(Text("requestid"), llId) && llId >= INT32_MIN && llId <= INT32_MAX;
    }

private:
    CmDomNode Node(const char* pszName)
    {
        return wrapper.SelectNode(document, std::string("/methodresponse/") + pszName, 0);
    }

    CmDomWrapper wrapper;
    CmDomDocument document;
};

void CheckConnect(CmExpected& expected, const CmConnectResponse& record)
{
    FUZZ_CHECK(expected.Has("connected"));
    FUZZ_CHECK(record.bConnected == (NmFuzz::Lower(expected.Text("connected")) == "yes"));
    if (record.bConnected)
    {
        FUZZ_CHECK(record.sErrorReason.empty());
        FUZZ_CHECK(record.sCameraXml == expected.Markup("camera"));
    }
    else
    {
        FUZZ_CHECK(expected.Has("errorreason"));
        FUZZ_CHECK(record.sErrorReason == expected.Text("errorreason"));
        FUZZ_CHECK(record.sCameraXml.empty());
    }
    // "%d.%d": what matches before the first mismatch counts, the rest
    // stays 0.
    int nMajor = 0;
    int nMinor = 0;
    const std::string sVersion = expected.Text("serverversion");
    bool bComparable = sVersion.size() < 12;  // no value beyond int
    for (char c : sVersion)
        bComparable = bComparable && c != '\0';
    if (expected.Has("serverversion") && bComparable)
    {
        std::sscanf(sVersion.c_str(), "%d.%d", &nMajor, &nMinor);
        FUZZ_CHECK(record.nServerVersionMajor == nMajor);
        FUZZ_CHECK(record.nServerVersionMinor == nMinor);
    }
    else if (!expected.Has("serverversion"))
    {
        FUZZ_CHECK(record.nServerVersionMajor == 0 && record.nServerVersionMinor == 0);
    }
}

void CheckRecord(const std::string& sXml, const CmResponseBase* pRecord)
{
    CmExpected expected(sXml);
    if (!expected.IsLoaded())
    {
        FUZZ_CHECK(pRecord == nullptr);
        return;
    }
    const int32_t nType = expected.Type();
    if (nType == 0)
    {
        FUZZ_CHECK(pRecord == nullptr);
        return;
    }
    int64_t llId = 0;
    const bool bIdKnown = expected.RequestId(llId);
    if (nType != RESPONSE_TYPE_MEDIA && bIdKnown && llId < 0)
    {
        // Only acknowledgements are taken without a request id.
        FUZZ_CHECK(pRecord == nullptr);
        return;
    }
    // Whether the record must exist; a request id beyond what the C
    // functions define leaves it open.
    bool bRequired = true;
    switch (nType)
    {
        case RESPONSE_TYPE_CONNECT:
            bRequired = expected.Has("connected") &&
                        (NmFuzz::Lower(expected.Text("connected")) == "yes" || expected.Has("errorreason"));
            break;
        case RESPONSE_TYPE_ALARMS:
            bRequired = expected.Has("alarms") || expected.Has("errorreason");
            break;
        case RESPONSE_TYPE_AVI_INFO:
            bRequired = expected.Has("width") && expected.Has("height") && expected.Has("depth") && expected.Has("fps");
            break;
        case RESPONSE_TYPE_PRESET_LIST:
            bRequired = expected.Has("result") || expected.Has("presets");
            break;
    }
    if (bIdKnown)
        FUZZ_CHECK((pRecord != nullptr) == bRequired);
    else if (!bRequired)
        FUZZ_CHECK(pRecord == nullptr);
    if (pRecord == nullptr)
        return;

    FUZZ_CHECK(pRecord->nType == nType);
    if (bIdKnown)
        FUZZ_CHECK(pRecord->nRequestId == llId);
    if (nType == RESPONSE_TYPE_CONNECT)
        CheckConnect(expected, *static_cast<const CmConnectResponse*>(pRecord));
    if (nType == RESPONSE_TYPE_MEDIA)
    {
        // An acknowledgement carries no frame.
        const auto* pAck = static_cast<const CmMediaResponse*>(pRecord);
        FUZZ_CHECK(pAck->nContentLength == 0 && pAck->pData == nullptr);
        FUZZ_CHECK(pAck->nPrevMs == 0 && pAck->nCurrentMs == 0 && pAck->nNextMs == 0);
    }
    if (nType == RESPONSE_TYPE_ALARMS)
    {
        const auto* pAlarms = static_cast<const CmAlarmsResponse*>(pRecord);
        if (expected.Has("alarms"))
            FUZZ_CHECK(pAlarms->sAlarmsXml == expected.Markup("alarms") && pAlarms->sErrorReason.empty());
        else
            FUZZ_CHECK(pAlarms->sErrorReason == expected.Text("errorreason") && pAlarms->sAlarmsXml.empty());
    }
    if (nType == RESPONSE_TYPE_AVI_INFO)
        FUZZ_CHECK(static_cast<const CmAviInfoResponse*>(pRecord)->nFps >= 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    if (nSize > 65536)
        return 0;
    // One parser for every block, as on the read thread.
    static CmCommandResponseParser parser;
    const char* pBlock = reinterpret_cast<const char*>(pData);
    const int32_t nLength = static_cast<int32_t>(nSize);

    std::unique_ptr<CmResponseBase> pRecord(parser.ParseMethodResponse(pBlock, nLength));
    if (nSize < 4)
        FUZZ_CHECK(pRecord == nullptr);
    else
        CheckRecord(std::string(pBlock, nSize - 4), pRecord.get());

    // The same bytes as a live package: kept whole, terminator included.
    std::unique_ptr<CmLiveStatusInfoResponse> pLive(parser.ParseLiveStatus(pBlock, nLength));
    if (nSize == 0)
    {
        FUZZ_CHECK(pLive == nullptr);
    }
    else
    {
        FUZZ_CHECK(pLive != nullptr);
        FUZZ_CHECK(pLive->nType == RESPONSE_TYPE_LIVE_STATUS_INFO && pLive->nRequestId == 0);
        FUZZ_CHECK(pLive->sText == std::string(pBlock, nSize));
    }
    return 0;
}
