#pragma once

#include <string>

// The audio-device configuration document that names one audio source: root
// element audiodevice with the children guid, hostname, port, connectparam
// and displayname, each read as the element's text, and the optional
// gotowindow ("on" or "off") of the playback settings. Other elements are
// ignored.
class CmAudioDeviceConfiguration
{
public:
    // Reads the four elements a connect needs. False, with the fields left as
    // they were, when the text is not XML or one of them is missing.
    bool ReadConnectElements(const std::string& sXml);

    // The connectparam text alone; false when the text is not XML or the
    // element is missing.
    static bool ReadConnectParam(const std::string& sXml, std::string& sConnectParam);

    // The optional gotowindow element: "off" (also "no", "false", "0") keeps
    // one goto of playback in flight, "on" (also "yes", "true", "1") lets
    // several be in flight on a long link. False when the text is not XML,
    // the element is missing or its text is none of these (letter case and
    // surrounding blanks aside).
    static bool ReadGotoWindow(const std::string& sXml, bool& bEnabled);

    // A port text read like the C function atoi: leading white space, an
    // optional sign, then the digits up to the first other character; no
    // digits give 0. Values beyond the int range saturate.
    static int ParsePort(const std::string& sText);

    std::string sGuid;
    std::string sHostName;
    int nPort = 0;
    std::string sConnectParam;
};
