#ifndef QUORVEL_TESTS_CONTROL_LIVE_LIVEHOST_H
#define QUORVEL_TESTS_CONTROL_LIVE_LIVEHOST_H

// What the tests of the control in real hosts share: the control created by
// its ProgID as a host does, the test image server on 127.0.0.1, and small
// helpers around both.

#include "TestSink.h"

#include "control/QuorvelGuids.h"
#include "tools/testserver/AudioMediaSource.h"
#include "tools/testserver/TestServer.h"

#include <windows.h>

#include <memory>
#include <string>

namespace NmLiveHost
{

extern const char USER[];
// A password for the loopback test server only.
extern const char PASSWORD[];

class CmBstr
{
public:
    explicit CmBstr(const std::string& s);
    ~CmBstr();
    CmBstr(const CmBstr&) = delete;
    CmBstr& operator=(const CmBstr&) = delete;
    operator BSTR() const { return m_bstr; }

private:
    BSTR m_bstr;
};

// Registers Quorvel.dll once for the test program.
void AddRegistrationEnvironment();

// A new control by ProgID, with Init done and no sound output chosen; null
// (and a test failure) when that fails.
NmCom::CmComPtr<IQuorvelImpl> CreateControl();

// The test image server with one live source; its faults as given.
std::unique_ptr<NmTestServer::CmTestServer> StartServer(
    const NmTestServer::CmFaultInjection& faults = NmTestServer::CmFaultInjection(), uint16_t nPort = 0);

// The configuration document for the server's port.
std::string ConfigurationXml(uint16_t nPort);

// Connects through the configuration document; the method's result.
VARIANT_BOOL ConnectByXml(IQuorvelImpl* pControl, uint16_t nPort);

// Advises pSink on the control's event point; the cookie, 0 on failure.
DWORD Advise(IQuorvelImpl* pControl, IUnknown* pSink, NmCom::CmComPtr<IConnectionPoint>& pPoint);

// Quorvel.dll's module while it is loaded in this process, null otherwise.
HMODULE LoadedQuorvelModule();

}  // namespace NmLiveHost

#endif
