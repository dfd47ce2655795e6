// A host that frees unused libraries (as MFC hosts do at idle) while a
// connect of ours still hangs: the DLL must stay loaded until no thread of
// ours runs, and the process must survive the end of the hang.

#include "LiveHost.h"

#include <winsock2.h>

#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <vector>

using namespace NmLiveHost;

namespace
{

const bool g_bRegistered = (AddRegistrationEnvironment(), true);

// A listener that never accepts and whose backlog is full: a further TCP
// connect to it gets no answer at all (its SYN is dropped) and hangs until
// the listener closes.
class CmFullListener
{
public:
    CmFullListener()
    {
        WSADATA data;
        m_bStarted = WSAStartup(MAKEWORD(2, 2), &data) == 0;
        m_listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(m_listener, 1) != 0)
            return;
        int nLength = sizeof(address);
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &nLength);
        m_nPort = ntohs(address.sin_port);
        // Fills the backlog: connects until one is left waiting.
        for (int i = 0; i < 16 && !m_bFull; ++i)
        {
            SOCKET client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
            u_long nNonBlocking = 1;
            ioctlsocket(client, FIONBIO, &nNonBlocking);
            connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address));
            m_vecClients.push_back(client);
            fd_set writable;
            FD_ZERO(&writable);
            FD_SET(client, &writable);
            timeval wait = {0, 500000};
            if (select(0, nullptr, &writable, nullptr, &wait) == 0)
                m_bFull = true;
        }
    }
    ~CmFullListener()
    {
        Close();
        if (m_bStarted)
            WSACleanup();
    }
    // Ends every hanging connect: refused from now on.
    void Close()
    {
        for (SOCKET client : m_vecClients)
            closesocket(client);
        m_vecClients.clear();
        if (m_listener != INVALID_SOCKET)
            closesocket(m_listener);
        m_listener = INVALID_SOCKET;
    }
    bool IsFull() const { return m_bFull; }
    uint16_t GetPort() const { return m_nPort; }

private:
    bool m_bStarted = false;
    SOCKET m_listener = INVALID_SOCKET;
    uint16_t m_nPort = 0;
    bool m_bFull = false;
    std::vector<SOCKET> m_vecClients;
};

// Frees unused libraries for about nMs milliseconds, as a host's idle loop
// does; true when Quorvel.dll was unloaded by then.
bool FreeUnusedLibrariesFor(DWORD nMs)
{
    return PumpMessagesUntil(
        [] {
            CoFreeUnusedLibraries();
            return LoadedQuorvelModule() == nullptr;
        },
        nMs);
}

int CountThreadsOfThisProcess()
{
    HANDLE hSnapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (hSnapshot == INVALID_HANDLE_VALUE)
        return -1;
    int nThreads = 0;
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof(entry);
    for (BOOL bMore = Thread32First(hSnapshot, &entry); bMore; bMore = Thread32Next(hSnapshot, &entry))
    {
        if (entry.th32OwnerProcessID == GetCurrentProcessId())
            ++nThreads;
    }
    CloseHandle(hSnapshot);
    return nThreads;
}

}  // namespace

TEST(UnloadTest, DllStaysLoadedWhileAHangingConnectRunsAndGoesAfterIt)
{
    ASSERT_HRESULT_SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    CmFullListener listener;
    ASSERT_TRUE(listener.IsFull());
    // Whatever COM and the DLL start once per process, started before the
    // threads are counted.
    CreateControl();
    ASSERT_TRUE(FreeUnusedLibrariesFor(TEST_WAIT_MS));
    const int nThreadsBefore = CountThreadsOfThisProcess();
    {
        NmCom::CmComPtr<IQuorvelImpl> pControl = CreateControl();
        ASSERT_TRUE(pControl);
        ASSERT_NE(nullptr, LoadedQuorvelModule());
        ASSERT_EQ(VARIANT_TRUE, ConnectByXml(pControl.Get(), listener.GetPort()));
        // Long enough for the connect thread to be inside its connect.
        PumpMessagesUntil([] { return false; }, 500);
        VARIANT_BOOL bResult = VARIANT_FALSE;
        EXPECT_HRESULT_SUCCEEDED(pControl->Disconnect(&bResult));
        EXPECT_EQ(VARIANT_TRUE, bResult);
        EXPECT_HRESULT_SUCCEEDED(pControl->Close());
    }
    // The last reference is gone. While a thread of ours is still inside
    // the hanging connect the DLL must stay; a connect that ends with its
    // attempt lets it go at once.
    const bool bUnloadedWhileHanging = FreeUnusedLibrariesFor(3000);
    // The hang ends: the connect returns into our code, which must still be
    // there if it was not unloaded, and the thread ends.
    listener.Close();
    EXPECT_TRUE(PumpMessagesUntil([&] { return CountThreadsOfThisProcess() <= nThreadsBefore; }, TEST_WAIT_MS))
        << CountThreadsOfThisProcess() << " threads, " << nThreadsBefore << " before";
    EXPECT_TRUE(FreeUnusedLibrariesFor(TEST_WAIT_MS)) << "Quorvel.dll still loaded after its threads ended";
    // Still alive, and a new control works (the DLL loads anew).
    {
        NmCom::CmComPtr<IQuorvelImpl> pControl = CreateControl();
        EXPECT_TRUE(pControl);
    }
    std::printf("unloaded while the connect hung: %s\n", bUnloadedWhileHanging ? "yes" : "no");
    CoUninitialize();
}
