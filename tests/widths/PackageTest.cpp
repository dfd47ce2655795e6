// The Windows package as a user unpacks it: exactly the files it should
// hold, in one folder; the DLL of each width with the project's version; one
// type library, the same in both DLLs and in Quorvel.tlb apart from its
// width; a header that names no build path; the licences; and a sample built
// from the package alone that reacts to the control's events at once.

#include <windows.h>
#include <ole2.h>

#include "ServerFixture.h"
#include "tests/component/ComponentTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{

// Inspects the unpacked package from several sides without relying on the build tree's own copies
// of the files. PackagePath turns a name inside the package into a full Windows path, and the
// tests read those files as raw bytes, as version resources or as type libraries. Describe turns a
// type library into text, so that three of them can be compared as strings. PackageTest keeps COM
// initialised around each test, and PackageSampleTest adds the registration of the 64-bit DLL,
// which the sample needs while it runs as a process of its own.
std::wstring PackagePath(const std::string& sName)
{
    return WindowsPath(std::string(QUORVEL_PACKAGE_DIR) + "/files/" + QUORVEL_PACKAGE_FOLDER + "/" + sName);
}

// Returns an empty string for a file that cannot be opened, so a caller that checks for the
// absence of a text has to rule out emptiness first.
std::string ReadFileText(const std::wstring& sPath)
{
    std::ifstream file(sPath.c_str(), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Widens character by character without any code page, which is right for plain ASCII only.
std::wstring Widen(const std::string& s)
{
    return std::wstring(s.begin(), s.end());
}

// Cuts each character to one byte, so it suits GUIDs and ASCII identifiers but not general text.
std::string Narrow(const std::wstring& s)
{
    return std::string(s.begin(), s.end());
}

// Reads the machine type from the file's headers instead of loading it, so a DLL of the other
// width can be examined as well. Returns 0 for anything that does not look like an executable
// image.
WORD MachineOf(const std::wstring& sPath)
{
    std::ifstream file(sPath.c_str(), std::ios::binary);
    std::vector<char> image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (image.size() < sizeof(IMAGE_DOS_HEADER))
        return 0;
    const auto* pDos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image.data());
    // e_lfanew is signed and comes from the file, so it is checked to be positive before the cast.
    // The sum covers the 4-byte PE signature and the 20-byte file header: with an offset of 128
    // the file needs at least 152 bytes.
    if (pDos->e_magic != IMAGE_DOS_SIGNATURE || pDos->e_lfanew <= 0 ||
        static_cast<size_t>(pDos->e_lfanew) + sizeof(IMAGE_FILE_HEADER) + 4 > image.size())
        return 0;
    const auto* pFile = reinterpret_cast<const IMAGE_FILE_HEADER*>(image.data() + pDos->e_lfanew + 4);
    return pFile->Machine;
}

// The version resource: the fixed numbers and the two version texts.
struct SmVersion
{
    DWORD nFileMs = 0, nFileLs = 0, nProductMs = 0, nProductLs = 0;
    std::wstring sFileVersion, sProductVersion;
};

// Fails when the file has no version resource or no fixed block. A missing text is no failure
// here: its string stays as it was, and the caller's comparison shows it.
bool ReadVersion(const std::wstring& sPath, SmVersion& version)
{
    DWORD nHandle = 0;
    const DWORD nSize = GetFileVersionInfoSizeW(sPath.c_str(), &nHandle);
    if (nSize == 0)
        return false;
    std::vector<BYTE> data(nSize);
    if (!GetFileVersionInfoW(sPath.c_str(), 0, nSize, data.data()))
        return false;
    // VerQueryValueW returns pointers into data, so the numbers and texts are copied out before
    // data goes away.
    VS_FIXEDFILEINFO* pFixed = nullptr;
    UINT nLength = 0;
    if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&pFixed), &nLength) || !pFixed)
        return false;
    version.nFileMs = pFixed->dwFileVersionMS;
    version.nFileLs = pFixed->dwFileVersionLS;
    version.nProductMs = pFixed->dwProductVersionMS;
    version.nProductLs = pFixed->dwProductVersionLS;
    for (auto item : {std::make_pair(L"FileVersion", &version.sFileVersion),
                      std::make_pair(L"ProductVersion", &version.sProductVersion)})
    {
        wchar_t* szText = nullptr;
        // The block name joins a language and a code page in hex: 0409 is US English and 04B0 is
        // 1200, Unicode. Texts stored under another pair are not found.
        const std::wstring sQuery = std::wstring(L"\\StringFileInfo\\040904B0\\") + item.first;
        if (VerQueryValueW(data.data(), sQuery.c_str(), reinterpret_cast<void**>(&szText), &nLength) && szText)
            *item.second = szText;
    }
    return true;
}

// Everything of a type library that hosts and scripts rely on, as text:
// types with their GUIDs, kinds and flags, functions with their DISPIDs,
// names, kinds and parameter types.
std::string Describe(ITypeLib* pTypeLib)
{
    std::ostringstream out;
    TLIBATTR* pLibAttr = nullptr;
    if (SUCCEEDED(pTypeLib->GetLibAttr(&pLibAttr)))
    {
        // A GUID in text form has 38 characters with its braces, and the terminating null makes
        // 39.
        wchar_t szGuid[40] = {};
        StringFromGUID2(pLibAttr->guid, szGuid, 40);
        // The system kind is left out, because it differs between the widths while the texts are
        // compared for equality; the test checks it separately.
        out << "library " << Narrow(szGuid) << " " << pLibAttr->wMajorVerNum << "." << pLibAttr->wMinorVerNum
            << " lcid " << pLibAttr->lcid << "\n";
        pTypeLib->ReleaseTLibAttr(pLibAttr);
    }
    for (UINT i = 0; i < pTypeLib->GetTypeInfoCount(); ++i)
    {
        ITypeInfo* pInfo = nullptr;
        // A type that cannot be read leaves no lines, so it shows up as a difference between the
        // descriptions.
        if (FAILED(pTypeLib->GetTypeInfo(i, &pInfo)))
            continue;
        TYPEATTR* pAttr = nullptr;
        if (SUCCEEDED(pInfo->GetTypeAttr(&pAttr)))
        {
            wchar_t szGuid[40] = {};
            StringFromGUID2(pAttr->guid, szGuid, 40);
            BSTR bstrName = nullptr;
            // The caller owns the returned string and frees it below; SysFreeString accepts null,
            // so a type without a name needs no special case.
            pInfo->GetDocumentation(MEMBERID_NIL, &bstrName, nullptr, nullptr, nullptr);
            out << "type " << Narrow(bstrName ? bstrName : L"") << " " << Narrow(szGuid) << " kind " << pAttr->typekind
                << " flags " << pAttr->wTypeFlags << " impl " << pAttr->cImplTypes << "\n";
            SysFreeString(bstrName);
            for (UINT f = 0; f < pAttr->cFuncs; ++f)
            {
                FUNCDESC* pFunc = nullptr;
                if (FAILED(pInfo->GetFuncDesc(f, &pFunc)))
                    continue;
                BSTR bstrFunc = nullptr;
                pInfo->GetDocumentation(pFunc->memid, &bstrFunc, nullptr, nullptr, nullptr);
                // oVft is a byte offset and depends on the pointer size: slot 10 lies at 40 with
                // 4-byte pointers and at 80 with 8-byte ones. Dividing by the size gives the same
                // slot number in both.
                out << "  " << pFunc->memid << " " << Narrow(bstrFunc ? bstrFunc : L"") << " kind " << pFunc->funckind
                    << " invoke " << pFunc->invkind << " vtable slot "
                    << pFunc->oVft / static_cast<SHORT>(sizeof(void*)) << " (";
                for (SHORT p = 0; p < pFunc->cParams; ++p)
                {
                    // Written as type/flags, so a 16-bit integer passed in is 2/1. For a pointer
                    // the type it points to follows after an arrow, one level deep.
                    const ELEMDESC& param = pFunc->lprgelemdescParam[p];
                    out << " " << param.tdesc.vt;
                    if (param.tdesc.vt == VT_PTR)
                        out << "->" << param.tdesc.lptdesc->vt;
                    out << "/" << param.paramdesc.wParamFlags;
                }
                out << " ) returns " << pFunc->elemdescFunc.tdesc.vt << "\n";
                SysFreeString(bstrFunc);
                // The description belongs to the type info and has to go back to it, after its
                // last use and before pInfo is released.
                pInfo->ReleaseFuncDesc(pFunc);
            }
            pInfo->ReleaseTypeAttr(pAttr);
        }
        pInfo->Release();
    }
    return out.str();
}

class PackageTest : public ::testing::Test
{
protected:
    // A failed assertion here keeps the test body from running.
    void SetUp() override { ASSERT_HRESULT_SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)); }
    void TearDown() override { CoUninitialize(); }
};

}  // namespace

TEST_F(PackageTest, HoldsExactlyTheDeveloperFiles)
{
    std::ifstream listing(std::string(QUORVEL_PACKAGE_DIR) + "/listing.txt");
    ASSERT_TRUE(listing.good()) << "the package was not listed";
    // Everything lies in the one folder named after the version.
    const std::string sFolder = std::string(QUORVEL_PACKAGE_FOLDER) + "/";
    std::set<std::string> files;
    for (std::string sLine; std::getline(listing, sLine);)
    {
        // For a line of nothing but blanks find_last_not_of gives npos, and npos + 1 is 0, so the
        // whole line is erased and then skipped.
        sLine.erase(sLine.find_last_not_of("\r\n ") + 1);
        // Entries ending in a slash are folders; only files are compared.
        if (sLine.empty() || sLine.back() == '/')
            continue;
        EXPECT_EQ(0u, sLine.find(sFolder)) << sLine;
        // substr throws when the start lies beyond the end, so a line shorter than the folder name
        // is cut at its own length. It has already failed the check above and adds an empty name
        // to the set.
        files.insert(sLine.substr(std::min(sLine.size(), sFolder.size())));
    }
    const std::set<std::string> expected = {
        "x86/Quorvel.dll",
        "x64/Quorvel.dll",
        "Quorvel.tlb",
        "Quorvel.idl",
        "QuorvelLib.h",
        "QuorvelLib_i.c",
        "README.txt",
        "LICENSE.txt",
        "NOTICES.txt",
        "examples/PlayLive.cpp",
        "examples/PlayEvents.cpp",
        "examples/PlayLive.cs",
        "examples/PlayLive.js",
        "examples/PlayLive.vbs",
        "examples/Quorvel.html",
    };
    // Comparing whole sets reports a surplus file as well as a missing one.
    EXPECT_EQ(expected, files);
}

TEST_F(PackageTest, EachWidthHasItsDllWithTheProjectVersion)
{
    // The macro has to expand to four numbers separated by commas, from the major part down.
    const WORD parts[4] = {QUORVEL_VERSION_PARTS};
    const std::string sVersion = QUORVEL_VERSION_TEXT;
    const std::wstring sVersionText(sVersion.begin(), sVersion.end());
    struct SmCase
    {
        const char* szFile;
        WORD nMachine;
    };
    const SmCase cases[] = {
        {"x86/Quorvel.dll", IMAGE_FILE_MACHINE_I386},
        {"x64/Quorvel.dll", IMAGE_FILE_MACHINE_AMD64},
    };
    for (const SmCase& c : cases)
    {
        SCOPED_TRACE(c.szFile);
        const std::wstring sPath = PackagePath(c.szFile);
        EXPECT_EQ(c.nMachine, MachineOf(sPath));
        SmVersion version;
        ASSERT_TRUE(ReadVersion(sPath, version));
        // MAKELONG takes the low half first, hence the swapped order: parts 1 and 2 become
        // 0x00010002.
        EXPECT_EQ(MAKELONG(parts[1], parts[0]), version.nFileMs);
        EXPECT_EQ(MAKELONG(parts[3], parts[2]), version.nFileLs);
        EXPECT_EQ(version.nFileMs, version.nProductMs);
        EXPECT_EQ(version.nFileLs, version.nProductLs);
        EXPECT_EQ(sVersionText, version.sFileVersion);
        EXPECT_EQ(sVersionText, version.sProductVersion);
    }

    // The DLL of this process's width loads and has the server's entry points.
    HMODULE hModule = LoadLibraryW(PackagePath(sizeof(void*) == 8 ? "x64/Quorvel.dll" : "x86/Quorvel.dll").c_str());
    ASSERT_NE(nullptr, hModule);
    for (const char* szExport : {"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer", "DllUnregisterServer"})
        EXPECT_NE(nullptr, reinterpret_cast<void*>(GetProcAddress(hModule, szExport))) << szExport;
    FreeLibrary(hModule);
}

TEST_F(PackageTest, BothDllsAndTheTypeLibraryFileDescribeTheSameControl)
{
    struct SmCase
    {
        const char* szFile;
        SYSKIND eSysKind;
    };
    // The type library file comes first, so its description is the one both DLLs are measured
    // against. It is expected to be marked as 32-bit.
    const SmCase cases[] = {
        {"Quorvel.tlb", SYS_WIN32},
        {"x86/Quorvel.dll", SYS_WIN32},
        {"x64/Quorvel.dll", SYS_WIN64},
    };
    std::string sFirst;
    for (const SmCase& c : cases)
    {
        SCOPED_TRACE(c.szFile);
        ITypeLib* pTypeLib = nullptr;
        // REGKIND_NONE reads the library without registering it, so the test leaves the registry
        // as it was. The library is read as a resource, so the DLL's width need not match this
        // process.
        ASSERT_HRESULT_SUCCEEDED(LoadTypeLibEx(PackagePath(c.szFile).c_str(), REGKIND_NONE, &pTypeLib));
        TLIBATTR* pAttr = nullptr;
        ASSERT_HRESULT_SUCCEEDED(pTypeLib->GetLibAttr(&pAttr));
        EXPECT_EQ(c.eSysKind, pAttr->syskind);
        pTypeLib->ReleaseTLibAttr(pAttr);
        // In the line looked for below, 4 is the DISPID, kind 4 a dispatch function and invoke 1 a
        // method call. The parameters 2/1 and 20/1 are VT_I2 and VT_I8, both passed in, and 11 is
        // VT_BOOL.
        const std::string sDescription = Describe(pTypeLib);
        pTypeLib->Release();
        // The render parameter keeps its 64-bit integer type (VT_I8) in both
        // widths, the result is a Boolean.
        EXPECT_NE(std::string::npos,
                  sDescription.find("4 SetPreferredAudioRender kind 4 invoke 1 vtable slot 10 ( 2/1 20/1 ) returns 11"))
            << sDescription;
        if (sFirst.empty())
            sFirst = sDescription;
        else
            EXPECT_EQ(sFirst, sDescription);
    }
}

TEST_F(PackageTest, TheHeaderNamesNoBuildPathAndTheNoticesCoverWhatIsCompiledIn)
{
    for (const char* szFile : {"QuorvelLib.h", "QuorvelLib_i.c"})
    {
        const std::string sText = ReadFileText(PackagePath(szFile));
        // Needed before the path checks, which an empty text would pass.
        ASSERT_FALSE(sText.empty()) << szFile;
        EXPECT_NE(std::string::npos, sText.find("from Quorvel.idl")) << szFile;
        EXPECT_EQ(std::string::npos, sText.find(QUORVEL_SOURCE_DIR)) << szFile;
        EXPECT_EQ(std::string::npos, sText.find(QUORVEL_BINARY_DIR)) << szFile;
    }
    EXPECT_NE(std::string::npos, ReadFileText(PackagePath("Quorvel.idl")).find("dispinterface IQuorvelEvents"));
    const std::string sNotices = ReadFileText(PackagePath("NOTICES.txt"));
    // pugixml's copyright line and permission notice, from its own source.
    EXPECT_NE(std::string::npos, sNotices.find("Copyright (c) 2006-2022 Arseny Kapoulkine")) << sNotices;
    EXPECT_NE(std::string::npos, sNotices.find("Permission is hereby granted, free of charge")) << sNotices;
    EXPECT_NE(std::string::npos, sNotices.find("winpthreads")) << sNotices;
    // Ties the licence text to the version being packaged.
    EXPECT_NE(std::string::npos, ReadFileText(PackagePath("LICENSE.txt")).find(QUORVEL_VERSION_TEXT));
}

// The 64-bit event sample, built from the unpacked package by its own build
// line, against the test image server, with the package's 64-bit DLL
// registered: it plays, and it ends at once with its own exit code when the
// login is refused or the connection is lost, instead of waiting for its
// 30 seconds without an answer (exit code 7).
class PackageSampleTest : public PackageTest
{
protected:
    // COM is set up first. The path of regsvr32 is stored before the assertion, because TearDown
    // uses it even when the registration fails.
    void SetUp() override
    {
        PackageTest::SetUp();
        m_sRegsvr32 = SystemFolder() + L"\\regsvr32.exe";
        ASSERT_EQ(0, RunProcess(L"\"" + m_sRegsvr32 + L"\" /s \"" + PackagePath("x64/Quorvel.dll") + L"\""));
    }
    // Undoes SetUp in reverse order, and clears the password so that later tests and their child
    // processes do not inherit it.
    void TearDown() override
    {
        RunProcess(L"\"" + m_sRegsvr32 + L"\" /u /s \"" + PackagePath("x64/Quorvel.dll") + L"\"");
        SetEnvironmentVariableW(L"QUORVEL_PASSWORD", nullptr);
        PackageTest::TearDown();
    }

    // The buffer starts zeroed, so a failed call gives an empty string.
    static std::wstring SystemFolder()
    {
        wchar_t szDir[MAX_PATH] = {};
        GetSystemDirectoryW(szDir, MAX_PATH);
        return szDir;
    }

    // Returns the sample's exit code and its output. Port and GUID come from the server passed in,
    // so the same call works for each of the test's servers.
    int RunSample(const NmComponentTest::CmLoopbackServer& server, const std::string& sPassword, int nSeconds,
                  std::string& sOutput)
    {
        // The sample inherits this variable when it starts, so it has to be set before RunProcess;
        // the password does not appear on the command line.
        SetEnvironmentVariableW(L"QUORVEL_PASSWORD", Widen(sPassword).c_str());
        const std::wstring sProgram = WindowsPath(std::string(QUORVEL_SAMPLES_DIR) + "/x64/PlayEvents.exe");
        return RunProcess(L"\"" + sProgram + L"\" 127.0.0.1 " + std::to_wstring(server.GetPort()) + L" " +
                              Widen(NmComponentTest::USER) + L" " + Widen(server.GetGuid()) + L" " +
                              std::to_wstring(nSeconds),
                          &sOutput);
    }

    std::wstring m_sRegsvr32;
};

TEST_F(PackageSampleTest, TheEventSampleBuiltFromThePackagePlaysAndReactsAtOnceToARefusalAndALoss)
{
    NmComponentTest::CmLoopbackServer server;
    ASSERT_TRUE(server.Start()) << server.GetError();
    std::string sOutput;
    EXPECT_EQ(0, RunSample(server, NmComponentTest::PASSWORD, 2, sOutput)) << sOutput;
    // Both lines are searched as one string, so playing has to be reported directly after the
    // successful connection.
    EXPECT_NE(std::string::npos, sOutput.find("Event: connection attempt completed: succeeded\r\nPlaying live audio."))
        << sOutput;

    // The same server as before; only the password differs, so exit code 4 comes from the refused
    // login.
    EXPECT_EQ(4, RunSample(server, "not-the-password", 2, sOutput)) << sOutput;
    EXPECT_NE(std::string::npos, sOutput.find("Event: connection attempt completed: failed")) << sOutput;

    NmTestServer::CmFaultInjection faults;
    // The server drops the connection after 1.5 seconds, while the sample is asked to play for 25.
    // Exit code 5 therefore cannot come from a run that reached its full time, which would end
    // with 0.
    faults.llCloseAfterMs = 1500;
    NmComponentTest::CmLoopbackServer closing(NmTestServer::CmAudioSourceOptions(), faults);
    ASSERT_TRUE(closing.Start()) << closing.GetError();
    // Far longer than the connection lasts: the loss ends the run.
    EXPECT_EQ(5, RunSample(closing, NmComponentTest::PASSWORD, 25, sOutput)) << sOutput;
    EXPECT_NE(std::string::npos, sOutput.find("Event: connection lost")) << sOutput;
}
