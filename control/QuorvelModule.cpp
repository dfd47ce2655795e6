#include "control/QuorvelModule.h"

#include "control/QuorvelGuids.h"
#include "control/RegistryScript.h"
#include "foundation/Thread.h"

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

}  // namespace

CQuorvelModule::CQuorvelModule() : m_hInstance(nullptr)
{
}

std::wstring CQuorvelModule::GetModulePath() const
{
    std::wstring sPath(MAX_PATH, L'\0');
    for (;;) {
        const DWORD nLength = GetModuleFileNameW(m_hInstance, &sPath[0], static_cast<DWORD>(sPath.size()));
        if (nLength == 0)
            return std::wstring();
        if (nLength < sPath.size()) {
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
    try {
        m_vecRetired.push_back(pObject);
    } catch (const std::bad_alloc&) {
        // Kept alive for good rather than destroyed under a running delivery.
    }
}

void CQuorvelModule::ReapRetired()
{
    std::vector<ImRetiredObject*> vecDone;
    {
        NmThread::CmAutoLock lock(m_csRetired);
        for (size_t i = 0; i < m_vecRetired.size();) {
            if (m_vecRetired[i]->CanBeDestroyed()) {
                vecDone.push_back(m_vecRetired[i]);
                m_vecRetired.erase(m_vecRetired.begin() + static_cast<std::ptrdiff_t>(i));
            } else {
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
                                         QUORVEL_TYPELIB_LCID, SYS_WIN32);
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

HRESULT CQuorvelModule::UnregisterServer()
{
    HRESULT hrFirst = ApplyScript(IDR_QUORVELIMPL, false);
    const HRESULT hrTypeLib = UnregisterTypeLibrary();
    if (SUCCEEDED(hrFirst))
        hrFirst = hrTypeLib;
    const HRESULT hrAppId = ApplyScript(IDR_QUORVEL, false);
    if (SUCCEEDED(hrFirst))
        hrFirst = hrAppId;
    return hrFirst;
}
