#pragma once

#include <string>

#include "imageserver/ImageServerDatabaseConnection.h"

// The connection to one audio source, which can also be named by an
// audio-device configuration document (root element audiodevice).
class CmImageServerAudioDatabaseConnection : public CmImageServerDatabaseConnection
{
public:
    CmImageServerAudioDatabaseConnection();
    ~CmImageServerAudioDatabaseConnection() override;

    // The displayname of the configuration document while connected (the
    // host's document, or the server's camera markup when the host gave none);
    // empty otherwise.
    std::string GetDisplayName() override;

    // Connects to the source that the document names. False, with nothing
    // changed, when the text is not XML or lacks guid, hostname, port or
    // connectparam.
    bool ConnectUsingConfigurationXml(const std::string& sUserName, const std::string& sPassword,
                                      const std::string& sConfigurationXml);
    // Replaces the connect parameter and the document for the next connect or
    // reconnect; the current connection is not touched. False when the text is
    // not XML or lacks connectparam.
    bool SetConfigurationXml(const std::string& sConfigurationXml);
};
