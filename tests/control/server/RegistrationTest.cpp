/*
 * Checks a registered control DLL from the outside: the registry entries, creation through COM,
 * the type library, and the DLL file's own imports, exports and resources. A global environment
 * runs regsvr32 before the first test, so the tests share one registered state in
 * HKEY_CLASSES_ROOT. The test that unregisters the server must therefore register it again before
 * it ends. Around each test the fixture opens and closes a COM apartment. The last two tests read
 * the DLL itself, one by walking its raw bytes and the other through the resource functions.
 */
#include "ServerFixture.h"
#include "TestSink.h"

#include "control/QuorvelGuids.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace
{

// These texts are compared with registry strings by exact equality, so the braces and the
// upper-case digits matter. ProgIdCreatesTheControl checks the compiled CLSID_QuorvelImpl against
// what the registry holds, which ties this literal to the constant.
const std::wstring CLSID_TEXT = L"{444790E9-DA0A-4C2C-91BE-409B6C06F51D}";
const std::wstring LIBID_TEXT = L"{31D98BFB-EC51-40BE-9342-732829D0430D}";
const std::wstring APPID_TEXT = QUORVEL_APPID_TEXT;

// Looks below HKEY_CLASSES_ROOT. Any failure to open the key, a refused access included, counts as
// absent.
bool KeyExists(const std::wstring& sPath)
{
    HKEY hKey = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, sPath.c_str(), 0, KEY_READ, &hKey) != ERROR_SUCCESS)
        return false;
    RegCloseKey(hKey);
    return true;
}

std::wstring StringValue(const std::wstring& sPath, const wchar_t* szName = nullptr)
{
    wchar_t szData[1024] = {};
    // The size goes in as bytes, not characters: 1024 characters of two bytes make 2048.
    DWORD nSize = sizeof(szData);
    if (RegGetValueW(HKEY_CLASSES_ROOT, sPath.c_str(), szName, RRF_RT_REG_SZ, nullptr, szData, &nSize) != ERROR_SUCCESS)
        return L"<none>";
    return szData;
}

// Cuts each wide character down to one char, which keeps only ASCII text intact. It serves for
// trace and failure messages, not for comparisons.
std::string Narrow(const std::wstring& s)
{
    return std::string(s.begin(), s.end());
}

// Registers the server once for the whole program.
class RegisteredServer : public ::testing::Environment
{
public:
    // A fatal failure here makes googletest skip the tests, so none of them runs against a missing
    // registration.
    void SetUp() override { ASSERT_TRUE(RegisterServer()); }
};

// The initialiser runs before main, which is early enough for RUN_ALL_TESTS to find the
// environment. Googletest takes ownership of the object, so it must not be deleted here.
const ::testing::Environment* const g_pServer = ::testing::AddGlobalTestEnvironment(new RegisteredServer());

// The single-threaded apartment matches the registered threading model "Apartment", so the control
// is created directly in the test's thread. Interface pointers belong in locals of the test body:
// those are gone before TearDown calls CoUninitialize, while a fixture member would outlive it.
class RegistrationTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_HRESULT_SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)); }
    void TearDown() override { CoUninitialize(); }
};

}  // namespace

TEST_F(RegistrationTest, RegistryHoldsTheClassProgIdsAndAppId)
{
    const std::wstring sClass = L"CLSID\\" + CLSID_TEXT;
    struct SmCase
    {
        std::wstring sKey;
        // Null selects the key's default value; otherwise the name of the value to read.
        const wchar_t* szValue;
        std::wstring sExpected;
    };
    // The value under MiscStatus\1 belongs to aspect 1, DVASPECT_CONTENT. ProgIdCreatesTheControl
    // reads the same 132497 back through OLE, so the two numbers must change together.
    const SmCase cases[] = {
        {L"Quorvel.QuorvelImpl.1", nullptr, L"QuorvelImpl Class"},
        {L"Quorvel.QuorvelImpl.1\\CLSID", nullptr, CLSID_TEXT},
        {L"Quorvel.QuorvelImpl", nullptr, L"QuorvelImpl Class"},
        {L"Quorvel.QuorvelImpl\\CLSID", nullptr, CLSID_TEXT},
        {L"Quorvel.QuorvelImpl\\CurVer", nullptr, L"Quorvel.QuorvelImpl.1"},
        {sClass, nullptr, L"QuorvelImpl Class"},
        {sClass, L"AppID", APPID_TEXT},
        {sClass + L"\\ProgID", nullptr, L"Quorvel.QuorvelImpl.1"},
        {sClass + L"\\VersionIndependentProgID", nullptr, L"Quorvel.QuorvelImpl"},
        {sClass + L"\\InprocServer32", L"ThreadingModel", L"Apartment"},
        {sClass + L"\\MiscStatus", nullptr, L"0"},
        {sClass + L"\\MiscStatus\\1", nullptr, L"132497"},
        {sClass + L"\\TypeLib", nullptr, LIBID_TEXT},
        {sClass + L"\\Version", nullptr, L"1.0"},
        {L"AppID\\" + APPID_TEXT, nullptr, L"Quorvel"},
        {L"AppID\\Quorvel.DLL", L"AppID", APPID_TEXT},
    };
    for (const SmCase& c : cases)
    {
        SCOPED_TRACE(Narrow(c.sKey) + (c.szValue ? " " + Narrow(c.szValue) : ""));
        EXPECT_EQ(c.sExpected, StringValue(c.sKey, c.szValue));
    }
    EXPECT_TRUE(KeyExists(sClass + L"\\Programmable"));
    EXPECT_TRUE(KeyExists(sClass + L"\\Control"));
    // Windows file names ignore case, so the recorded path may differ from DllPath() in case
    // alone.
    EXPECT_EQ(0, _wcsicmp(DllPath().c_str(), StringValue(sClass + L"\\InprocServer32").c_str()));
    // The entry has the form "path, resource id". The id 102 is the bitmap that
    // DllCarriesItsResources looks up in the DLL.
    EXPECT_EQ(0, _wcsicmp((DllPath() + L", 102").c_str(), StringValue(sClass + L"\\ToolboxBitmap32").c_str()));
}

TEST_F(RegistrationTest, ProgIdCreatesTheControl)
{
    CLSID clsid = GUID_NULL;
    ASSERT_HRESULT_SUCCEEDED(CLSIDFromProgID(L"Quorvel.QuorvelImpl", &clsid));
    EXPECT_TRUE(IsEqualCLSID(CLSID_QuorvelImpl, clsid));

    NmCom::CmComPtr<IQuorvelImpl> pControl;
    // Uses the class id that came out of the registry, so the whole chain is exercised: ProgID to
    // CLSID, CLSID to InprocServer32, and from there into the DLL's class factory.
    ASSERT_HRESULT_SUCCEEDED(
        CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IQuorvelImpl, reinterpret_cast<void**>(&pControl)));
    NmCom::CmComPtr<IOleObject> pOleObject;
    ASSERT_HRESULT_SUCCEEDED(pControl->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&pOleObject)));
    DWORD dwMiscStatus = 0;
    // Reads the registered value for the content aspect; the running object is not asked.
    EXPECT_HRESULT_SUCCEEDED(OleRegGetMiscStatus(CLSID_QuorvelImpl, DVASPECT_CONTENT, &dwMiscStatus));
    EXPECT_EQ(132497u, dwMiscStatus);
    LPOLESTR szUserType = nullptr;
    // The string is allocated by the callee with the COM task allocator, so the caller has to
    // release it with CoTaskMemFree.
    ASSERT_HRESULT_SUCCEEDED(pOleObject->GetUserType(USERCLASSTYPE_FULL, &szUserType));
    EXPECT_STREQ(L"QuorvelImpl Class", szUserType);
    CoTaskMemFree(szUserType);
}

TEST_F(RegistrationTest, TypeLibraryDescribesTheInterfaces)
{
    NmCom::CmComPtr<ITypeLib> pTypeLib;
    // Finds the library through its registration, by GUID and version 1.0, and not by a file path.
    // It fails when registration left out the TypeLib key.
    ASSERT_HRESULT_SUCCEEDED(LoadRegTypeLib(LIBID_QuorvelLib, 1, 0, 0x0409, &pTypeLib));
    BSTR bstrName = nullptr;
    BSTR bstrHelp = nullptr;
    // Index -1 asks for the documentation of the library itself instead of one of its types. The
    // caller owns both returned strings.
    ASSERT_HRESULT_SUCCEEDED(pTypeLib->GetDocumentation(-1, &bstrName, &bstrHelp, nullptr, nullptr));
    EXPECT_STREQ(L"QuorvelLib", bstrName);
    EXPECT_STREQ(L"Quorvel 1.0 Type Library", bstrHelp);
    SysFreeString(bstrName);
    SysFreeString(bstrHelp);

    struct SmType
    {
        const GUID* pGuid;
        TYPEKIND eKind;
        const wchar_t* szHelp;
        // The number of functions the type description lists. The dispatch view of a dual
        // interface also counts the inherited ones, three of IUnknown and four of IDispatch, hence
        // 7 + 19 = 26. The event interface lists just its own 2, and a coclass has no functions.
        UINT nFuncs;
    };
    const SmType types[] = {
        {&IID_IQuorvelImpl, TKIND_DISPATCH, L"IQuorvelImpl Interface", 7 + 19},
        {&DIID_IQuorvelEvents, TKIND_DISPATCH, L"IQuorvelEvents Interface", 2},
        {&CLSID_QuorvelImpl, TKIND_COCLASS, L"QuorvelImpl Class", 0},
    };
    for (const SmType& type : types)
    {
        SCOPED_TRACE(Narrow(type.szHelp));
        NmCom::CmComPtr<ITypeInfo> pInfo;
        ASSERT_HRESULT_SUCCEEDED(pTypeLib->GetTypeInfoOfGuid(*type.pGuid, &pInfo));
        TYPEATTR* pAttr = nullptr;
        ASSERT_HRESULT_SUCCEEDED(pInfo->GetTypeAttr(&pAttr));
        EXPECT_EQ(type.eKind, pAttr->typekind);
        EXPECT_EQ(type.nFuncs, pAttr->cFuncs);
        if (type.eKind == TKIND_COCLASS)
        {
            EXPECT_TRUE(pAttr->wTypeFlags & TYPEFLAG_FCANCREATE);
            // The count takes in the interfaces the class implements and the event interfaces it
            // calls out through.
            EXPECT_EQ(2, pAttr->cImplTypes);
        }
        if (IsEqualGUID(*type.pGuid, IID_IQuorvelImpl))
        {
            EXPECT_TRUE(pAttr->wTypeFlags & TYPEFLAG_FDUAL);
            EXPECT_TRUE(pAttr->wTypeFlags & TYPEFLAG_FNONEXTENSIBLE);
            EXPECT_TRUE(pAttr->wTypeFlags & TYPEFLAG_FDISPATCHABLE);
        }
        // The attribute block belongs to the type info that handed it out and must go back to the
        // same object; pAttr is not valid after this.
        pInfo->ReleaseTypeAttr(pAttr);
        BSTR bstrDoc = nullptr;
        ASSERT_HRESULT_SUCCEEDED(pInfo->GetDocumentation(MEMBERID_NIL, nullptr, &bstrDoc, nullptr, nullptr));
        EXPECT_STREQ(type.szHelp, bstrDoc);
        SysFreeString(bstrDoc);
    }
}

TEST_F(RegistrationTest, EveryResultParameterIsAnOutRetvalBoolean)
{
    NmCom::CmComPtr<ITypeLib> pTypeLib;
    ASSERT_HRESULT_SUCCEEDED(LoadRegTypeLib(LIBID_QuorvelLib, 1, 0, 0x0409, &pTypeLib));
    NmCom::CmComPtr<ITypeInfo> pDispatchInfo;
    ASSERT_HRESULT_SUCCEEDED(pTypeLib->GetTypeInfoOfGuid(IID_IQuorvelImpl, &pDispatchInfo));
    // The vtable side of the dual interface.
    HREFTYPE hRef = 0;
    // Index -1 is the special value that leads from the dispatch view of a dual interface to its
    // vtable view. That view lists only the interface's own methods, so index i lines up with
    // CONTROL_METHOD_NAMES[i]. It also shows the result as a last pointer parameter, where the
    // dispatch view turns it into the return type.
    ASSERT_HRESULT_SUCCEEDED(pDispatchInfo->GetRefTypeOfImplType(-1, &hRef));
    NmCom::CmComPtr<ITypeInfo> pInfo;
    ASSERT_HRESULT_SUCCEEDED(pDispatchInfo->GetRefTypeInfo(hRef, &pInfo));

    // The seven methods without a result. The other 12 of the 19 must end in a Boolean result, so
    // a new method without one has to be added here.
    const std::set<std::wstring> withoutResult = {L"Init",
                                                  L"Reset",
                                                  L"Close",
                                                  L"SetMuting",
                                                  L"SetAutoReconnectStatus",
                                                  L"SetOnConnectionAttemptCompletedEventStatus",
                                                  L"SetOnConnectionLostEventStatus"};
    for (UINT i = 0; i < 19; ++i)
    {
        FUNCDESC* pFunc = nullptr;
        ASSERT_HRESULT_SUCCEEDED(pInfo->GetFuncDesc(i, &pFunc));
        BSTR bstrName = nullptr;
        pInfo->GetDocumentation(pFunc->memid, &bstrName, nullptr, nullptr, nullptr);
        SCOPED_TRACE(Narrow(CONTROL_METHOD_NAMES[i]));
        EXPECT_STREQ(CONTROL_METHOD_NAMES[i], bstrName);
        // Dispatch ids start at 1, the index at 0.
        EXPECT_EQ(static_cast<MEMBERID>(i + 1), pFunc->memid);
        // The seven inherited slots come first in the vtable. With 8-byte pointers Init (i = 0)
        // sits at 7 * 8 = 56 and the last method (i = 18) at 25 * 8 = 200.
        EXPECT_EQ(static_cast<SHORT>((7 + i) * sizeof(void*)), pFunc->oVft);
        const bool bHasResult = withoutResult.count(CONTROL_METHOD_NAMES[i]) == 0;
        // Has to stop the test when it fails, because the index cParams - 1 below needs at least
        // one parameter.
        ASSERT_GE(pFunc->cParams, bHasResult ? 1 : 0);
        if (bHasResult)
        {
            const ELEMDESC& last = pFunc->lprgelemdescParam[pFunc->cParams - 1];
            // Masks out the two flags under test, so other flags on the parameter do not matter.
            // The type checks that follow require a pointer to VT_BOOL.
            EXPECT_EQ(PARAMFLAG_FOUT | PARAMFLAG_FRETVAL,
                      last.paramdesc.wParamFlags & (PARAMFLAG_FOUT | PARAMFLAG_FRETVAL));
            EXPECT_EQ(VT_PTR, last.tdesc.vt);
            EXPECT_EQ(VT_BOOL, last.tdesc.lptdesc->vt);
        }
        SysFreeString(bstrName);
        pInfo->ReleaseFuncDesc(pFunc);
    }
}

TEST_F(RegistrationTest, UnregistrationRemovesTheEntriesButKeepsTheAppIdKey)
{
    // From here until the server is registered again the checks are EXPECTs, which do not leave
    // the function. A failed check therefore does not leave the later tests without a server.
    ASSERT_TRUE(UnregisterServer());
    const std::wstring removed[] = {
        L"CLSID\\" + CLSID_TEXT, L"Quorvel.QuorvelImpl", L"Quorvel.QuorvelImpl.1",
        L"AppID\\" + APPID_TEXT, L"AppID\\Quorvel.DLL",  L"TypeLib\\" + LIBID_TEXT,
    };
    for (const std::wstring& sKey : removed)
        EXPECT_FALSE(KeyExists(sKey)) << Narrow(sKey);
    // These two parents are shared with the other classes on the system. Unregistering may delete
    // only the control's own subkeys below them.
    EXPECT_TRUE(KeyExists(L"AppID"));
    EXPECT_TRUE(KeyExists(L"CLSID"));
    CLSID clsid = GUID_NULL;
    EXPECT_HRESULT_FAILED(CLSIDFromProgID(L"Quorvel.QuorvelImpl", &clsid));

    // Registered again for whatever runs next.
    ASSERT_TRUE(RegisterServer());
    EXPECT_TRUE(KeyExists(L"CLSID\\" + CLSID_TEXT));
}

TEST_F(RegistrationTest, DllImportsOnlySystemLibraries)
{
    std::ifstream file(DllPath().c_str(), std::ios::binary);
    ASSERT_TRUE(file.good());
    // Reads the file as raw bytes, so the positions used below are file offsets, not addresses in
    // a loaded module.
    const std::vector<char> vecImage((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_GT(vecImage.size(), sizeof(IMAGE_DOS_HEADER));
    const auto* pDos = reinterpret_cast<const IMAGE_DOS_HEADER*>(vecImage.data());
    ASSERT_EQ(IMAGE_DOS_SIGNATURE, pDos->e_magic);
    // The DLL has the width of this test program.
    const auto* pNt = reinterpret_cast<const IMAGE_NT_HEADERS*>(vecImage.data() + pDos->e_lfanew);
    ASSERT_EQ(IMAGE_NT_SIGNATURE, pNt->Signature);
    // The width has to be settled before the optional header is used: IMAGE_NT_HEADERS has the
    // layout of this program's own width, and the data directories lie elsewhere in the other one.
    ASSERT_EQ(sizeof(void*) == 8 ? IMAGE_FILE_MACHINE_AMD64 : IMAGE_FILE_MACHINE_I386, pNt->FileHeader.Machine);
    ASSERT_EQ(sizeof(void*) == 8 ? IMAGE_NT_OPTIONAL_HDR64_MAGIC : IMAGE_NT_OPTIONAL_HDR32_MAGIC,
              pNt->OptionalHeader.Magic);
    ASSERT_TRUE(pNt->FileHeader.Characteristics & IMAGE_FILE_DLL);

    const auto* pSections = IMAGE_FIRST_SECTION(pNt);
    // Turns an address relative to the loaded image into an offset in the file, since sections are
    // packed differently on disk. For a section at address 0x3000 whose data starts at 0x1200 in
    // the file, 0x3040 becomes 0x1240. Only the part backed by file data counts, and 0 means that
    // no section holds the address.
    auto fileOffset = [&](DWORD nRva) -> size_t {
        for (WORD i = 0; i < pNt->FileHeader.NumberOfSections; ++i)
        {
            const IMAGE_SECTION_HEADER& section = pSections[i];
            if (nRva >= section.VirtualAddress && nRva < section.VirtualAddress + section.SizeOfRawData)
                return nRva - section.VirtualAddress + section.PointerToRawData;
        }
        return 0;
    };
    const IMAGE_DATA_DIRECTORY& imports = pNt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    ASSERT_NE(0u, imports.VirtualAddress);
    // The names are in upper case because the imported names are converted to upper case before
    // the lookup.
    const std::set<std::string> systemLibraries = {"KERNEL32.DLL", "USER32.DLL",   "GDI32.DLL",  "ADVAPI32.DLL",
                                                   "OLE32.DLL",    "OLEAUT32.DLL", "WS2_32.DLL", "WINMM.DLL",
                                                   "DSOUND.DLL",   "MSVCRT.DLL"};
    std::vector<std::string> vecImported;
    // The table stores no count; it ends with a zeroed descriptor, recognised below by its Name of
    // 0.
    for (size_t nOffset = fileOffset(imports.VirtualAddress);; nOffset += sizeof(IMAGE_IMPORT_DESCRIPTOR))
    {
        // Keeps the walk inside the file when the closing descriptor does not turn up.
        ASSERT_LT(nOffset + sizeof(IMAGE_IMPORT_DESCRIPTOR), vecImage.size());
        const auto* pImport = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(vecImage.data() + nOffset);
        if (pImport->Name == 0)
            break;
        std::string sName(vecImage.data() + fileOffset(pImport->Name));
        // Import tables keep whatever case the linker wrote, so "KERNEL32.dll" has to become
        // "KERNEL32.DLL" to match. The cast to unsigned char is needed because toupper is
        // undefined for negative values.
        for (char& c : sName)
            c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        vecImported.push_back(sName);
    }
    EXPECT_FALSE(vecImported.empty());
    for (const std::string& sName : vecImported)
        EXPECT_TRUE(systemLibraries.count(sName)) << sName << " is not a system library";

    // And it exports the four server entry points.
    HMODULE hModule = LoadLibraryW(DllPath().c_str());
    ASSERT_NE(nullptr, hModule);
    // GetProcAddress matches names exactly, so the entry points must be exported undecorated in a
    // 32-bit build too.
    for (const char* szExport : {"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer", "DllUnregisterServer"})
        EXPECT_NE(nullptr, reinterpret_cast<void*>(GetProcAddress(hModule, szExport))) << szExport;
    FreeLibrary(hModule);
}

TEST_F(RegistrationTest, DllCarriesItsResources)
{
    // Maps the file for its resources only: DllMain does not run and the imports are not resolved.
    HMODULE hModule = LoadLibraryExW(DllPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(nullptr, hModule);
    wchar_t szName[32] = {};
    // LoadStringW returns the number of characters without the terminator, 7 for "Quorvel".
    EXPECT_EQ(7, LoadStringW(hModule, 100, szName, 32));
    EXPECT_STREQ(L"Quorvel", szName);
    for (int nScript : {101, 103})
        EXPECT_NE(nullptr, FindResourceW(hModule, MAKEINTRESOURCEW(nScript), L"REGISTRY")) << nScript;
    // Resource 1 of type TYPELIB is where LoadTypeLib looks by default when it is given a DLL.
    EXPECT_NE(nullptr, FindResourceW(hModule, MAKEINTRESOURCEW(1), L"TYPELIB"));

    // The toolbox picture: 16 by 16 pixels in 16 colours.
    HRSRC hBitmap = FindResourceW(hModule, MAKEINTRESOURCEW(102), MAKEINTRESOURCEW(2) /* RT_BITMAP */);
    ASSERT_NE(nullptr, hBitmap);
    // A bitmap resource begins directly with the info header, without the file header a .bmp file
    // has. The pointer leads into the mapped module, so it must not be used after FreeLibrary.
    const auto* pInfo = static_cast<const BITMAPINFOHEADER*>(LockResource(LoadResource(hModule, hBitmap)));
    ASSERT_NE(nullptr, pInfo);
    EXPECT_EQ(16, pInfo->biWidth);
    EXPECT_EQ(16, pInfo->biHeight);
    EXPECT_EQ(4, pInfo->biBitCount);
    FreeLibrary(hModule);
}
