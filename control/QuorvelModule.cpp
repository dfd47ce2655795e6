#include "control/QuorvelModule.h"

#include "control/QuorvelGuids.h"
#include "control/RegistryScript.h"
#include "foundation/Thread.h"

#include <cwchar>
#include <new>

CQuorvelModule g_module;

namespace
{

// The text of a REGISTRY resource, which holds ANSI text.
bool LoadScriptText(HINSTANCE hInstance, UINT nResourceId, std::wstring& sText)
{
    HRSRC hResource = FindResourceW(hInstance, MAKEINTRESOURCEW(nResourceId), L"REGISTRY");
    if (!hResource)
        return false;
    HGLOBAL hData = LoadResource(hInstance, hResource);
    const DWORD nSize = SizeofResource(hInstance, hResource);
    const char* pData = hData ? static_cast<const char*>(LockResource(hData)) : nullptr;
    if (!pData)
        return false;
    const int nWide = MultiByteToWideChar(CP_ACP, 0, pData, static_cast<int>(nSize), nullptr, 0);
    sText.assign(static_cast<size_t>(nWide), L'\0');
    if (nWide > 0)
        MultiByteToWideChar(CP_ACP, 0, pData, static_cast<int>(nSize), &sText[0], nWide);
    return true;
}

// The system kind of this module's type library: each width registers under
// its own key of the one library version.
const SYSKIND OWN_SYSKIND = sizeof(void*) == 8 ? SYS_WIN64 : SYS_WIN32;

std::wstring ToHex(unsigned long nValue)
{
    wchar_t szText[16] = {};
    swprintf(szText, 16, L"%lx", nValue);
    return szText;
}

// The registry view of the other width on a 64-bit system, or 0 where there
// is none (a 32-bit process on a 32-bit system).
REGSAM OtherRegistryView()
{
    if (sizeof(void*) == 8)
        return KEY_WOW64_32KEY;
    BOOL bWow64 = FALSE;
    if (!IsWow64Process(GetCurrentProcess(), &bWow64) || !bWow64)
        return 0;
    return KEY_WOW64_64KEY;
}

// Removes a key under HKCR with everything below it, in one registry view.
void DeleteClassesTree(const std::wstring& sKey, REGSAM nView)
{
    HKEY hKey = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, sKey.c_str(), 0, KEY_ALL_ACCESS | nView, &hKey) != ERROR_SUCCESS)
        return;
    RegDeleteTreeW(hKey, nullptr);
    RegCloseKey(hKey);
    RegDeleteKeyExW(HKEY_CLASSES_ROOT, sKey.c_str(), nView, 0);
}

// The InprocServer32 path of the control's class in the other width's
// registry view, or an empty string when that width is not registered.
std::wstring OtherWidthServerPath()
{
    const REGSAM nView = OtherRegistryView();
    if (nView == 0)
        return std::wstring();
    const std::wstring sKey = std::wstring(L"CLSID\\") + QUORVEL_CLSID_TEXT + L"\\InprocServer32";
    HKEY hKey = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, sKey.c_str(), 0, KEY_QUERY_VALUE | nView, &hKey) != ERROR_SUCCESS)
        return std::wstring();
    wchar_t szPath[MAX_PATH * 2] = {};
    DWORD nSize = sizeof(szPath) - sizeof(wchar_t);
    DWORD nType = 0;
    const LONG nError = RegQueryValueExW(hKey, nullptr, nullptr, &nType, reinterpret_cast<BYTE*>(szPath), &nSize);
    RegCloseKey(hKey);
    if (nError != ERROR_SUCCESS || (nType != REG_SZ && nType != REG_EXPAND_SZ))
        return std::wstring();
    return szPath;
}

}  // namespace

CQuorvelModule::CQuorvelModule()
    : m_hInstance(nullptr)
{
}

std::wstring CQuorvelModule::GetModulePath() const
{
    std::wstring sPath(MAX_PATH, L'\0');
    for (;;)
    {
        const DWORD nLength = GetModuleFileNameW(m_hInstance, &sPath[0], static_cast<DWORD>(sPath.size()));
        if (nLength == 0)
            return std::wstring();
        if (nLength < sPath.size())
        {
            sPath.resize(nLength);
            return sPath;
        }
        sPath.resize(sPath.size() * 2);
    }
}

LONG CQuorvelModule::Lock()
{
    return static_cast<LONG>(m_nLocks.Increment());
}

LONG CQuorvelModule::Unlock()
{
    return static_cast<LONG>(m_nLocks.Decrement());
}

LONG CQuorvelModule::GetLockCount() const
{
    return m_nLocks.Get();
}

HRESULT CQuorvelModule::CanUnloadNow()
{
    ReapRetired();
    // A thread of ours may outlive every object, for example a connect
    // thread abandoned inside a connect that hangs: the code it runs must
    // stay loaded until it has left.
    if (NmThread::CmThread::GetLiveThreadCount() != 0)
        return S_FALSE;
    return GetLockCount() == 0 ? S_OK : S_FALSE;
}

HRESULT CQuorvelModule::GetTypeInfo(REFGUID guid, ITypeInfo** ppTypeInfo)
{
    if (!ppTypeInfo)
        return E_POINTER;
    *ppTypeInfo = nullptr;
    // The type library is resource 1 of this module; oleaut32 caches it.
    NmCom::CmComPtr<ITypeLib> pTypeLib;
    const std::wstring sPath = GetModulePath();
    HRESULT hr = LoadTypeLibEx(sPath.c_str(), REGKIND_NONE, &pTypeLib);
    if (FAILED(hr))
        return hr;
    return pTypeLib->GetTypeInfoOfGuid(guid, ppTypeInfo);
}

void CQuorvelModule::Retire(ImRetiredObject* pObject)
{
    NmThread::CmAutoLock lock(m_csRetired);
    try
    {
        m_vecRetired.push_back(pObject);
    }
    catch (const std::bad_alloc&)
    {
        // Kept alive for good rather than destroyed under a running delivery.
    }
}

void CQuorvelModule::ReapRetired()
{
    std::vector<ImRetiredObject*> vecDone;
    {
        NmThread::CmAutoLock lock(m_csRetired);
        for (size_t i = 0; i < m_vecRetired.size();)
        {
            if (m_vecRetired[i]->CanBeDestroyed())
            {
                vecDone.push_back(m_vecRetired[i]);
                m_vecRetired.erase(m_vecRetired.begin() + static_cast<std::ptrdiff_t>(i));
            }
            else
            {
                ++i;
            }
        }
    }
    for (ImRetiredObject* pObject : vecDone)
        pObject->Destroy();
}

HRESULT CQuorvelModule::ApplyScript(UINT nResourceId, bool bRegister)
{
    std::wstring sText;
    if (!LoadScriptText(m_hInstance, nResourceId, sText))
        return HRESULT_FROM_WIN32(ERROR_RESOURCE_DATA_NOT_FOUND);
    const CmRegistryScript::Replacements replacements = {
        {L"MODULE", GetModulePath()},
        {L"APPID", QUORVEL_APPID_TEXT},
        {L"OLEMISC", std::to_wstring(QUORVEL_OLEMISC)},
    };
    CmRegistryScript script;
    if (!script.Parse(sText, replacements))
        return E_UNEXPECTED;
    return bRegister ? script.Register() : script.Unregister();
}

HRESULT CQuorvelModule::RegisterTypeLibrary()
{
    const std::wstring sPath = GetModulePath();
    NmCom::CmComPtr<ITypeLib> pTypeLib;
    HRESULT hr = LoadTypeLibEx(sPath.c_str(), REGKIND_NONE, &pTypeLib);
    if (FAILED(hr))
        return hr;
    // The help directory is the module's folder.
    std::wstring sHelpDir = sPath.substr(0, sPath.find_last_of(L"\\/") + 1);
    return RegisterTypeLib(pTypeLib.Get(), const_cast<LPOLESTR>(sPath.c_str()),
                           sHelpDir.empty() ? nullptr : &sHelpDir[0]);
}

HRESULT CQuorvelModule::UnregisterTypeLibrary()
{
    const HRESULT hr = UnRegisterTypeLib(LIBID_QuorvelLib, QUORVEL_TYPELIB_MAJOR, QUORVEL_TYPELIB_MINOR,
                                         QUORVEL_TYPELIB_LCID, OWN_SYSKIND);
    // Not registered is no failure of unregistration.
    return hr == TYPE_E_LIBNOTREGISTERED || hr == TYPE_E_REGISTRYACCESS ? S_OK : hr;
}

HRESULT CQuorvelModule::RegisterServer()
{
    HRESULT hr = ApplyScript(IDR_QUORVEL, true);
    if (FAILED(hr))
        return hr;
    hr = ApplyScript(IDR_QUORVELIMPL, true);
    if (FAILED(hr))
        return hr;
    return RegisterTypeLibrary();
}

bool CQuorvelModule::IsOtherWidthRegistered() const
{
    const std::wstring sOther = OtherWidthServerPath();
    // The same path is this module seen through a view that is not separate.
    return !sOther.empty() && _wcsicmp(sOther.c_str(), GetModulePath().c_str()) != 0;
}

HRESULT CQuorvelModule::UnregisterServer()
{
    if (IsOtherWidthRegistered())
    {
        // The other width stays registered: only this width's class key and
        // its entry of the type library go. The ProgIDs, the AppID, the
        // library's version key and (where the system shares them between
        // the views) the interface keys serve the other width too.
        const std::wstring sClassKey = std::wstring(L"CLSID\\") + QUORVEL_CLSID_TEXT;
        const LONG nClassError = RegDeleteTreeW(HKEY_CLASSES_ROOT, sClassKey.c_str());
        const std::wstring sTypeLibKey = std::wstring(L"TypeLib\\") + QUORVEL_LIBID_TEXT + L"\\" +
                                         std::to_wstring(QUORVEL_TYPELIB_MAJOR) + L"." +
                                         std::to_wstring(QUORVEL_TYPELIB_MINOR) + L"\\" + ToHex(QUORVEL_TYPELIB_LCID) +
                                         L"\\" + (OWN_SYSKIND == SYS_WIN64 ? L"win64" : L"win32");
        const LONG nTypeLibError = RegDeleteKeyW(HKEY_CLASSES_ROOT, sTypeLibKey.c_str());
        for (LONG nError : {nClassError, nTypeLibError})
        {
            if (nError != ERROR_SUCCESS && nError != ERROR_FILE_NOT_FOUND)
                return HRESULT_FROM_WIN32(nError);
        }
        return S_OK;
    }
    HRESULT hrFirst = ApplyScript(IDR_QUORVELIMPL, false);
    const HRESULT hrTypeLib = UnregisterTypeLibrary();
    if (SUCCEEDED(hrFirst))
        hrFirst = hrTypeLib;
    // The last width to go: where the system keeps the ProgIDs, the AppID
    // and the interface keys per view, the other width's registration left
    // them in its view, and they go as well.
    const REGSAM nOtherView = OtherRegistryView();
    RemoveInterfaceKeys(nOtherView);
    if (nOtherView != 0)
    {
        for (const std::wstring& sKey :
             {std::wstring(L"Quorvel.QuorvelImpl"), std::wstring(L"Quorvel.QuorvelImpl.1"),
              std::wstring(L"AppID\\") + QUORVEL_APPID_TEXT, std::wstring(L"AppID\\Quorvel.DLL")})
            DeleteClassesTree(sKey, nOtherView);
    }
    const HRESULT hrAppId = ApplyScript(IDR_QUORVEL, false);
    if (SUCCEEDED(hrFirst))
        hrFirst = hrAppId;
    return hrFirst;
}

void CQuorvelModule::RemoveInterfaceKeys(REGSAM nView)
{
    if (nView == 0)
        return;
    NmCom::CmComPtr<ITypeLib> pTypeLib;
    if (FAILED(LoadTypeLibEx(GetModulePath().c_str(), REGKIND_NONE, &pTypeLib)))
        return;
    HKEY hInterfaces = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, L"Interface", 0, KEY_READ | KEY_WRITE | nView, &hInterfaces) != ERROR_SUCCESS)
        return;
    const UINT nCount = pTypeLib->GetTypeInfoCount();
    for (UINT i = 0; i < nCount; ++i)
    {
        TYPEKIND eKind = TKIND_MAX;
        NmCom::CmComPtr<ITypeInfo> pInfo;
        if (FAILED(pTypeLib->GetTypeInfoType(i, &eKind)) || (eKind != TKIND_INTERFACE && eKind != TKIND_DISPATCH) ||
            FAILED(pTypeLib->GetTypeInfo(i, &pInfo)))
            continue;
        TYPEATTR* pAttr = nullptr;
        if (FAILED(pInfo->GetTypeAttr(&pAttr)))
            continue;
        wchar_t szGuid[40] = {};
        StringFromGUID2(pAttr->guid, szGuid, 40);
        pInfo->ReleaseTypeAttr(pAttr);
        // Only keys that name this library: another library may own the rest.
        const std::wstring sTypeLibKey = std::wstring(szGuid) + L"\\TypeLib";
        wchar_t szLibId[40] = {};
        DWORD nSize = sizeof(szLibId) - sizeof(wchar_t);
        if (RegGetValueW(hInterfaces, sTypeLibKey.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, szLibId, &nSize) ==
                ERROR_SUCCESS &&
            _wcsicmp(szLibId, QUORVEL_LIBID_TEXT) == 0)
            RegDeleteTreeW(hInterfaces, szGuid);
    }
    RegCloseKey(hInterfaces);
}
