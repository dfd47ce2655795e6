// The Windows package as a user unpacks it: exactly the files it should
// hold, the DLL of each width with the project's version, and one type
// library, the same in both DLLs and in Quorvel.tlb apart from its width.

#include <windows.h>
#include <ole2.h>

#include "ServerFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{

std::wstring PackagePath(const std::string& sName)
{
    return WindowsPath(std::string(QUORVEL_PACKAGE_DIR) + "/files/" + sName);
}

std::string Narrow(const std::wstring& s)
{
    return std::string(s.begin(), s.end());
}

WORD MachineOf(const std::wstring& sPath)
{
    std::ifstream file(sPath.c_str(), std::ios::binary);
    std::vector<char> image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (image.size() < sizeof(IMAGE_DOS_HEADER))
        return 0;
    const auto* pDos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image.data());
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

bool ReadVersion(const std::wstring& sPath, SmVersion& version)
{
    DWORD nHandle = 0;
    const DWORD nSize = GetFileVersionInfoSizeW(sPath.c_str(), &nHandle);
    if (nSize == 0)
        return false;
    std::vector<BYTE> data(nSize);
    if (!GetFileVersionInfoW(sPath.c_str(), 0, nSize, data.data()))
        return false;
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
        wchar_t szGuid[40] = {};
        StringFromGUID2(pLibAttr->guid, szGuid, 40);
        out << "library " << Narrow(szGuid) << " " << pLibAttr->wMajorVerNum << "." << pLibAttr->wMinorVerNum
            << " lcid " << pLibAttr->lcid << "\n";
        pTypeLib->ReleaseTLibAttr(pLibAttr);
    }
    for (UINT i = 0; i < pTypeLib->GetTypeInfoCount(); ++i)
    {
        ITypeInfo* pInfo = nullptr;
        if (FAILED(pTypeLib->GetTypeInfo(i, &pInfo)))
            continue;
        TYPEATTR* pAttr = nullptr;
        if (SUCCEEDED(pInfo->GetTypeAttr(&pAttr)))
        {
            wchar_t szGuid[40] = {};
            StringFromGUID2(pAttr->guid, szGuid, 40);
            BSTR bstrName = nullptr;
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
                out << "  " << pFunc->memid << " " << Narrow(bstrFunc ? bstrFunc : L"") << " kind " << pFunc->funckind
                    << " invoke " << pFunc->invkind << " vtable slot "
                    << pFunc->oVft / static_cast<SHORT>(sizeof(void*)) << " (";
                for (SHORT p = 0; p < pFunc->cParams; ++p)
                {
                    const ELEMDESC& param = pFunc->lprgelemdescParam[p];
                    out << " " << param.tdesc.vt;
                    if (param.tdesc.vt == VT_PTR)
                        out << "->" << param.tdesc.lptdesc->vt;
                    out << "/" << param.paramdesc.wParamFlags;
                }
                out << " ) returns " << pFunc->elemdescFunc.tdesc.vt << "\n";
                SysFreeString(bstrFunc);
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
    void SetUp() override { ASSERT_HRESULT_SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)); }
    void TearDown() override { CoUninitialize(); }
};

}  // namespace

TEST_F(PackageTest, HoldsExactlyTheDeveloperFiles)
{
    std::ifstream listing(std::string(QUORVEL_PACKAGE_DIR) + "/listing.txt");
    ASSERT_TRUE(listing.good()) << "the package was not listed";
    std::set<std::string> files;
    for (std::string sLine; std::getline(listing, sLine);)
    {
        sLine.erase(sLine.find_last_not_of("\r\n ") + 1);
        if (!sLine.empty() && sLine.back() != '/')
            files.insert(sLine);
    }
    const std::set<std::string> expected = {
        "x86/Quorvel.dll",       "x64/Quorvel.dll",      "Quorvel.tlb",           "QuorvelLib.h", "QuorvelLib_i.c",
        "examples/PlayLive.cpp", "examples/PlayLive.js", "examples/PlayLive.vbs", "README.txt",
    };
    EXPECT_EQ(expected, files);
}

TEST_F(PackageTest, EachWidthHasItsDllWithTheProjectVersion)
{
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
        ASSERT_HRESULT_SUCCEEDED(LoadTypeLibEx(PackagePath(c.szFile).c_str(), REGKIND_NONE, &pTypeLib));
        TLIBATTR* pAttr = nullptr;
        ASSERT_HRESULT_SUCCEEDED(pTypeLib->GetLibAttr(&pAttr));
        EXPECT_EQ(c.eSysKind, pAttr->syskind);
        pTypeLib->ReleaseTLibAttr(pAttr);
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
