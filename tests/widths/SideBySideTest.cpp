// Both widths of the control registered in one WoW64 prefix: each in its own
// registry view with its own path, the type library under its win32 and win64
// keys, a 32-bit and a 64-bit host each creating the control by ProgID and
// playing live audio from the test image server through the waveform output
// into the capture; removing one width leaves the other working.

#include "ServerFixture.h"
#include "TestSink.h"

#include "control/QuorvelGuids.h"
#include "tests/component/ComponentTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using NmComponentTest::CmLoopbackServer;
using NmTestAudio::CmCapturedAudio;
using NmTestAudio::CmDeviceCapture;

namespace
{

std::wstring Widen(const std::string& s)
{
    return std::wstring(s.begin(), s.end());
}

std::string Narrow(const std::wstring& s)
{
    return std::string(s.begin(), s.end());
}

// One width of the control: its DLL, the regsvr32 of its width, its host and
// its registry view.
struct SmWidth
{
    const char* szName;
    std::wstring sDll;
    std::wstring sRegsvr32;
    std::wstring sHost;
    REGSAM nView;
    const wchar_t* szSysKind;
};

std::wstring SystemFolder(bool b32)
{
    wchar_t szDir[MAX_PATH] = {};
    const UINT nLength = b32 ? GetSystemWow64DirectoryW(szDir, MAX_PATH) : GetSystemDirectoryW(szDir, MAX_PATH);
    return nLength > 0 ? std::wstring(szDir) : std::wstring();
}

const SmWidth& Width64()
{
    static const SmWidth width = {"64-bit",
                                  WindowsPath(QUORVEL_DLL64_PATH),
                                  SystemFolder(false) + L"\\regsvr32.exe",
                                  WindowsPath(QUORVEL_HOST64_PATH),
                                  KEY_WOW64_64KEY,
                                  L"win64"};
    return width;
}

const SmWidth& Width32()
{
    static const SmWidth width = {"32-bit",
                                  WindowsPath(QUORVEL_DLL32_PATH),
                                  SystemFolder(true) + L"\\regsvr32.exe",
                                  WindowsPath(QUORVEL_HOST32_PATH),
                                  KEY_WOW64_32KEY,
                                  L"win32"};
    return width;
}

bool Register(const SmWidth& width)
{
    return RunProcess(L"\"" + width.sRegsvr32 + L"\" /s \"" + width.sDll + L"\"") == 0;
}

bool Unregister(const SmWidth& width)
{
    return RunProcess(L"\"" + width.sRegsvr32 + L"\" /u /s \"" + width.sDll + L"\"") == 0;
}

// The default value of a key under HKCR in one registry view; "<none>" when
// it is missing.
std::wstring ClassesValue(const std::wstring& sKey, REGSAM nView)
{
    HKEY hKey = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, sKey.c_str(), 0, KEY_QUERY_VALUE | nView, &hKey) != ERROR_SUCCESS)
        return L"<none>";
    wchar_t szData[1024] = {};
    DWORD nSize = sizeof(szData) - sizeof(wchar_t);
    const LONG nError = RegGetValueW(hKey, nullptr, nullptr, RRF_RT_REG_SZ, nullptr, szData, &nSize);
    RegCloseKey(hKey);
    return nError == ERROR_SUCCESS ? std::wstring(szData) : L"<no value>";
}

bool ClassesKeyExists(const std::wstring& sKey, REGSAM nView)
{
    HKEY hKey = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, sKey.c_str(), 0, KEY_READ | nView, &hKey) != ERROR_SUCCESS)
        return false;
    RegCloseKey(hKey);
    return true;
}

std::wstring ServerPathIn(const SmWidth& width)
{
    return ClassesValue(std::wstring(L"CLSID\\") + QUORVEL_CLSID_TEXT + L"\\InprocServer32", width.nView);
}

std::wstring TypeLibPathOf(const SmWidth& width)
{
    return ClassesValue(std::wstring(L"TypeLib\\") + QUORVEL_LIBID_TEXT + L"\\1.0\\409\\" + width.szSysKind,
                        width.nView);
}

bool SamePath(const std::wstring& a, const std::wstring& b)
{
    return _wcsicmp(a.c_str(), b.c_str()) == 0;
}

class SideBySideTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Before any device is opened, in this process or in the hosts'.
        const CmDeviceCapture& capture = CmDeviceCapture::Instance();
        ASSERT_TRUE(capture.IsAvailable()) << capture.GetProblem();
        ASSERT_FALSE(SystemFolder(true).empty()) << "not a WoW64 prefix";
        m_pServer.reset(new CmLoopbackServer());
        ASSERT_TRUE(m_pServer->Start()) << m_pServer->GetError();
        ASSERT_TRUE(SetEnvironmentVariableW(L"QUORVEL_PASSWORD", Widen(NmComponentTest::PASSWORD).c_str()));
        // Whatever an earlier program left: neither width registered.
        Unregister(Width32());
        Unregister(Width64());
    }

    void TearDown() override
    {
        SetEnvironmentVariableW(L"QUORVEL_PASSWORD", nullptr);
        Unregister(Width32());
        Unregister(Width64());
        m_pServer.reset();
    }

    // Runs the width's host for nSeconds of live audio; its exit code.
    int RunHost(const SmWidth& width, int nSeconds, std::string& sOutput)
    {
        return RunProcess(L"\"" + width.sHost + L"\" 127.0.0.1 " + std::to_wstring(m_pServer->GetPort()) + L" " +
                              Widen(NmComponentTest::USER) + L" " + Widen(m_pServer->GetGuid()) + L" " +
                              std::to_wstring(nSeconds),
                          &sOutput);
    }

    // The width's host plays live audio through its own width's DLL, and
    // what reached the device is the source's live signal, unbroken.
    void ExpectHostPlaysLiveAudio(const SmWidth& width)
    {
        SCOPED_TRACE(width.szName);
        CmDeviceCapture::Instance().Restart();
        const int64_t llStartMs = NmComponentTest::WallClockMs();
        std::string sOutput;
        ASSERT_EQ(0, RunHost(width, 4, sOutput)) << sOutput;
        EXPECT_NE(std::string::npos, sOutput.find("Quorvel.dll: " + Narrow(width.sDll) + "\r\n")) << sOutput;

        std::vector<int16_t> reference;
        ASSERT_TRUE(m_pServer->Source().GetLiveReferencePcm(llStartMs - 5000, NmComponentTest::WallClockMs() + 5000,
                                                            reference));
        CmCapturedAudio captured;
        ASSERT_TRUE(CmDeviceCapture::Instance().Read(captured));
        ASSERT_EQ(8000u, captured.nRate);
        ASSERT_EQ(16u, captured.nBitsPerSample);
        const std::vector<int16_t> played = captured.GetChannel16(0);
        EXPECT_GE(NmComponentTest::CountSound(played), 8000u)
            << "seconds of sound: " << NmComponentTest::CountSound(played) / 8000.0;
        EXPECT_TRUE(NmTestAudio::IsGapFreeStretchOf(played, reference, captured.nRate));
    }

    // The width's host cannot create the control: its width is not registered.
    void ExpectHostFindsNoControl(const SmWidth& width)
    {
        SCOPED_TRACE(width.szName);
        std::string sOutput;
        EXPECT_EQ(1, RunHost(width, 0, sOutput)) << sOutput;
    }

    std::unique_ptr<CmLoopbackServer> m_pServer;
};

}  // namespace

TEST_F(SideBySideTest, EachWidthRegistersInItsViewAndPlaysFromItsHost)
{
    ASSERT_TRUE(Register(Width64()));
    ASSERT_TRUE(Register(Width32()));
    for (const SmWidth* pWidth : {&Width64(), &Width32()})
    {
        SCOPED_TRACE(pWidth->szName);
        EXPECT_TRUE(SamePath(pWidth->sDll, ServerPathIn(*pWidth))) << Narrow(ServerPathIn(*pWidth));
        EXPECT_TRUE(SamePath(pWidth->sDll, TypeLibPathOf(*pWidth))) << Narrow(TypeLibPathOf(*pWidth));
    }
    ExpectHostPlaysLiveAudio(Width32());
    ExpectHostPlaysLiveAudio(Width64());
}

TEST_F(SideBySideTest, RemovingOneWidthLeavesTheOtherWorking)
{
    struct SmCase
    {
        const SmWidth* pRemoved;
        const SmWidth* pKept;
    };
    const SmCase cases[] = {{&Width32(), &Width64()}, {&Width64(), &Width32()}};
    for (const SmCase& c : cases)
    {
        SCOPED_TRACE(std::string("removed: ") + c.pRemoved->szName);
        ASSERT_TRUE(Register(Width64()));
        ASSERT_TRUE(Register(Width32()));
        ASSERT_TRUE(Unregister(*c.pRemoved));
        EXPECT_EQ(L"<none>", ServerPathIn(*c.pRemoved));
        EXPECT_EQ(L"<none>", TypeLibPathOf(*c.pRemoved));
        EXPECT_TRUE(SamePath(c.pKept->sDll, ServerPathIn(*c.pKept)));
        EXPECT_TRUE(SamePath(c.pKept->sDll, TypeLibPathOf(*c.pKept)));
        // The interface keys of the dual interface stay for the kept width
        // (cross-apartment calls go through them).
        EXPECT_EQ(std::wstring(QUORVEL_LIBID_TEXT),
                  ClassesValue(L"Interface\\{4F47E618-007F-4D67-B055-27EFE3627A4C}\\TypeLib", c.pKept->nView));
        ExpectHostFindsNoControl(*c.pRemoved);
        ExpectHostPlaysLiveAudio(*c.pKept);

        // Removing the last one removes everything of both.
        ASSERT_TRUE(Unregister(*c.pKept));
        for (const SmWidth* pWidth : {&Width64(), &Width32()})
        {
            SCOPED_TRACE(pWidth->szName);
            for (const std::wstring& sKey :
                 {std::wstring(L"CLSID\\") + QUORVEL_CLSID_TEXT, std::wstring(L"Quorvel.QuorvelImpl"),
                  std::wstring(L"Quorvel.QuorvelImpl.1"), std::wstring(L"TypeLib\\") + QUORVEL_LIBID_TEXT,
                  std::wstring(L"AppID\\") + QUORVEL_APPID_TEXT,
                  std::wstring(L"Interface\\{4F47E618-007F-4D67-B055-27EFE3627A4C}")})
                EXPECT_FALSE(ClassesKeyExists(sKey, pWidth->nView)) << Narrow(sKey);
        }
    }
}
