/*
 * Pulls single values out of an audio-device XML document by fixed paths. Each reader loads the
 * text into its own wrapper, gives up if that yields no document, and fetches elements through
 * ReadElement, so no parse state outlives a call. Only ReadConnectElements changes the object; the
 * others work on their arguments alone.
 */
#include "imageserver/AudioDeviceConfiguration.h"

#include <cctype>
#include <climits>
#include <cstdint>

#include "foundation/DomWrapper.h"

namespace
{

// Takes the first match when the path occurs more than once. Without a match sText stays
// untouched, which the callers rely on to leave their outputs alone on failure.
bool ReadElement(CmDomWrapper& wrapper, const CmDomDocument& document, const char* pszPath, std::string& sText)
{
    CmDomNode node = wrapper.SelectNode(document, pszPath, 0);
    if (node.IsNull())
    {
        return false;
    }
    sText = wrapper.GetNodeText(node);
    return true;
}

}  // namespace

bool CmAudioDeviceConfiguration::ReadConnectElements(const std::string& sXml)
{
    CmDomWrapper wrapper;
    CmDomDocument document = wrapper.LoadDocument(sXml);
    if (document.IsNull())
    {
        return false;
    }
    std::string sNewGuid;
    std::string sNewHostName;
    std::string sPortText;
    std::string sNewConnectParam;
    if (!ReadElement(wrapper, document, "/audiodevice/guid", sNewGuid) ||
        !ReadElement(wrapper, document, "/audiodevice/hostname", sNewHostName) ||
        !ReadElement(wrapper, document, "/audiodevice/port", sPortText) ||
        !ReadElement(wrapper, document, "/audiodevice/connectparam", sNewConnectParam))
    {
        return false;
    }
    // Assigned only after all four reads succeeded, so a failure never leaves a mix of old and new
    // fields. A port text without digits is no failure: it is stored as 0.
    sGuid = sNewGuid;
    sHostName = sNewHostName;
    nPort = ParsePort(sPortText);
    sConnectParam = sNewConnectParam;
    return true;
}

bool CmAudioDeviceConfiguration::ReadConnectParam(const std::string& sXml, std::string& sConnectParam)
{
    CmDomWrapper wrapper;
    CmDomDocument document = wrapper.LoadDocument(sXml);
    return !document.IsNull() && ReadElement(wrapper, document, "/audiodevice/connectparam", sConnectParam);
}

bool CmAudioDeviceConfiguration::ReadGotoWindow(const std::string& sXml, bool& bEnabled)
{
    CmDomWrapper wrapper;
    CmDomDocument document = wrapper.LoadDocument(sXml);
    std::string sText;
    if (document.IsNull() || !ReadElement(wrapper, document, "/audiodevice/gotowindow", sText))
    {
        return false;
    }
    std::string sValue;
    for (char c : sText)
    {
        if (c != ' ' && (c < '\t' || c > '\r'))
        {
            // tolower is undefined for negative values other than EOF, hence the cast for bytes
            // above 0x7f.
            sValue += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    if (sValue == "on" || sValue == "yes" || sValue == "true" || sValue == "1")
    {
        bEnabled = true;
        return true;
    }
    if (sValue == "off" || sValue == "no" || sValue == "false" || sValue == "0")
    {
        bEnabled = false;
        return true;
    }
    return false;
}

int CmAudioDeviceConfiguration::ParsePort(const std::string& sText)
{
    size_t i = 0;
    const size_t nLength = sText.size();
    while (i < nLength && (sText[i] == ' ' || (sText[i] >= '\t' && sText[i] <= '\r')))
    {
        ++i;
    }
    bool bNegative = false;
    if (i < nLength && (sText[i] == '+' || sText[i] == '-'))
    {
        bNegative = sText[i] == '-';
        ++i;
    }
    int64_t llValue = 0;
    for (; i < nLength && sText[i] >= '0' && sText[i] <= '9'; ++i)
    {
        // Once past INT_MAX the value stops growing, though digits are still consumed. It thus
        // peaks below 21474836480, far inside 64 bits: "99999999999" stays at 9999999999 and
        // saturates below.
        if (llValue <= INT_MAX)
        {
            llValue = llValue * 10 + (sText[i] - '0');
        }
    }
    if (bNegative)
    {
        llValue = -llValue;
    }
    if (llValue > INT_MAX)
    {
        return INT_MAX;
    }
    // "-2147483648" is exactly INT_MIN and passes through unchanged.
    if (llValue < INT_MIN)
    {
        return INT_MIN;
    }
    return static_cast<int>(llValue);
}
