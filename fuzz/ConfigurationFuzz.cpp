// The audio-device configuration document the host passes, any bytes. A read
// that succeeds must have taken each field from its element (the port read
// like atoi, saturating); a read that fails must leave the fields as they
// were. The port reader alone also takes the raw input.

#include <climits>
#include <string>

#include "FuzzCheck.h"
#include "foundation/DomWrapper.h"
#include "imageserver/AudioDeviceConfiguration.h"

namespace
{

// atoi, saturating at the int limits.
int ReferencePort(const std::string& sText)
{
    // At most one sign is taken after the leading whitespace, and reading stops at the first
    // non-digit: " -12x" gives -12, while "+-5", "x" and an empty text give 0.
    size_t i = 0;
    while (i < sText.size() && NmFuzz::IsCSpace(sText[i]))
        ++i;
    bool bNegative = false;
    if (i < sText.size() && (sText[i] == '+' || sText[i] == '-'))
        bNegative = sText[i++] == '-';
    long long llValue = 0;
    // The cap is one above INT_MAX, the magnitude of INT_MIN, so "-2147483649" stops at 2147483648
    // and negates to exactly INT_MIN, while the same digits without a sign come out as INT_MAX.
    // Capping at each digit also keeps a long run of digits from overflowing llValue.
    for (; i < sText.size() && sText[i] >= '0' && sText[i] <= '9'; ++i)
        if ((llValue = llValue * 10 + (sText[i] - '0')) > 1LL + INT_MAX)
            llValue = 1LL + INT_MAX;
    if (bNegative)
        llValue = -llValue;
    return llValue > INT_MAX ? INT_MAX : llValue < INT_MIN ? INT_MIN : static_cast<int>(llValue);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    if (nSize > 65536)
        return 0;
    // Built with its length, so zero bytes in the input stay in the text.
    const std::string sXml(reinterpret_cast<const char*>(pData), nSize);
    FUZZ_CHECK(CmAudioDeviceConfiguration::ParsePort(sXml) == ReferencePort(sXml));

    // Known values in each field, so that a failed read that wrote only some of them shows.
    CmAudioDeviceConfiguration configuration;
    configuration.sGuid = "guid before";
    configuration.sHostName = "host before";
    configuration.nPort = 4711;
    configuration.sConnectParam = "param before";
    const bool bRead = configuration.ReadConnectElements(sXml);

    CmDomWrapper wrapper;
    CmDomDocument document = wrapper.LoadDocument(sXml);
    // A document that did not load gives null nodes, so both reads are then expected to fail.
    auto node = [&](const char* pszName) {
        return document.IsNull() ? CmDomNode()
                                 : wrapper.SelectNode(document, std::string("/audiodevice/") + pszName, 0);
    };
    // Presence alone decides, whatever the text: a port of "abc" still counts and reads as 0.
    const bool bComplete = !node("guid").IsNull() && !node("hostname").IsNull() && !node("port").IsNull() &&
                           !node("connectparam").IsNull();
    FUZZ_CHECK(bRead == bComplete);
    if (bRead)
    {
        FUZZ_CHECK(configuration.sGuid == wrapper.GetNodeText(node("guid")));
        FUZZ_CHECK(configuration.sHostName == wrapper.GetNodeText(node("hostname")));
        FUZZ_CHECK(configuration.nPort == ReferencePort(wrapper.GetNodeText(node("port"))));
        FUZZ_CHECK(configuration.sConnectParam == wrapper.GetNodeText(node("connectparam")));
    }
    else
    {
        FUZZ_CHECK(configuration.sGuid == "guid before" && configuration.sHostName == "host before");
        FUZZ_CHECK(configuration.nPort == 4711 && configuration.sConnectParam == "param before");
    }

    // This read depends on its own element alone, so it may succeed where the read of all four
    // failed.
    std::string sParam = "unchanged";
    const bool bParam = CmAudioDeviceConfiguration::ReadConnectParam(sXml, sParam);
    FUZZ_CHECK(bParam == !node("connectparam").IsNull());
    FUZZ_CHECK(sParam == (bParam ? wrapper.GetNodeText(node("connectparam")) : std::string("unchanged")));
    return 0;
}
