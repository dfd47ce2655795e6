/*
 * Connects to an audio source from a configuration document and reads the source's display name
 * back from it. ConnectUsingConfigurationXml extracts the connect values and hands them to the
 * base class's Connect together with the text; GetDisplayName later gets that text back as a
 * document through GetConfigurationDocument.
 */
#include "imageserver/ImageServerAudioDatabaseConnection.h"

#include "imageserver/AudioDeviceConfiguration.h"

using NmThread::CmAutoLock;

CmImageServerAudioDatabaseConnection::CmImageServerAudioDatabaseConnection() {}

CmImageServerAudioDatabaseConnection::~CmImageServerAudioDatabaseConnection() {}

std::string CmImageServerAudioDatabaseConnection::GetDisplayName()
{
    CmAutoLock lock(csOperation);
    CmDomWrapper wrapper;
    CmDomDocument document = GetConfigurationDocument(wrapper);
    if (document.IsNull())
    {
        return std::string();
    }
    // The host's document has the root audiodevice, the server's camera markup
    // the root camera; both carry displayname below the root.
    CmDomNode node = wrapper.SelectNode(document, "/*/displayname", 0);
    return node.IsNull() ? std::string() : wrapper.GetNodeText(node);
}

bool CmImageServerAudioDatabaseConnection::ConnectUsingConfigurationXml(const std::string& sUserName,
                                                                        const std::string& sPassword,
                                                                        const std::string& sConfigurationXml)
{
    CmAudioDeviceConfiguration configuration;
    if (!configuration.ReadConnectElements(sConfigurationXml))
    {
        return false;
    }
    // Connect begins with a teardown, so it is reached only after the document has been read; a
    // bad text leaves a running connection alone.
    CmAutoLock lock(csOperation);
    return Connect(sUserName, sPassword, configuration.sHostName, configuration.nPort, configuration.sGuid,
                   configuration.sConnectParam, sConfigurationXml, false);
}

bool CmImageServerAudioDatabaseConnection::SetConfigurationXml(const std::string& sConfigurationXml)
{
    std::string sConnectParam;
    if (!CmAudioDeviceConfiguration::ReadConnectParam(sConfigurationXml, sConnectParam))
    {
        return false;
    }
    // Without csOperation, a Reconnect that had already copied the old values could write them
    // back over the new ones in Connect.
    CmAutoLock lock(csOperation);
    SetConnectParamAndConfiguration(sConnectParam, sConfigurationXml);
    return true;
}
