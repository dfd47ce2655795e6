#include "control/RegistryScript.h"

#include <cwctype>

namespace
{

struct SmRootName
{
    const wchar_t* szName;
    HKEY hKey;
};

const SmRootName ROOT_NAMES[] = {
    {L"HKCR", HKEY_CLASSES_ROOT},  {L"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
    {L"HKCU", HKEY_CURRENT_USER},  {L"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
    {L"HKLM", HKEY_LOCAL_MACHINE}, {L"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
};

// A key that is already gone counts as success when deleting, so registering for the first time
// and unregistering twice both work.
bool IsMissing(LONG nError)
{
    return nError == ERROR_FILE_NOT_FOUND || nError == ERROR_PATH_NOT_FOUND;
}

}  // namespace

// Drops the roots parsed so far, so a failed Parse never leaves half a script to be registered.
// The offset counts characters and lies behind the last token read. Returns false so that callers
// can return the call itself.
bool CmRegistryScript::Fail(const std::wstring& sWhat)
{
    m_sError = sWhat + L" at offset " + std::to_wstring(m_nPos);
    m_vecRoots.clear();
    return false;
}

bool CmRegistryScript::NextToken(std::wstring& sToken, bool* pQuoted)
{
    const std::wstring& sText = *m_pText;
    while (m_nPos < sText.size() && std::iswspace(sText[m_nPos]))
        ++m_nPos;
    sToken.clear();
    if (pQuoted)
        *pQuoted = false;
    if (m_nPos >= sText.size())
        return false;
    if (sText[m_nPos] == L'\'')
    {
        if (pQuoted)
            *pQuoted = true;
        for (++m_nPos; m_nPos < sText.size(); ++m_nPos)
        {
            if (sText[m_nPos] == L'\'')
            {
                if (m_nPos + 1 < sText.size() && sText[m_nPos + 1] == L'\'')
                {
                    sToken += L'\'';
                    ++m_nPos;
                }
                else
                {
                    ++m_nPos;
                    return Expand(sToken);
                }
            }
            else
            {
                sToken += sText[m_nPos];
            }
        }
        return Fail(L"unterminated string");
    }
    while (m_nPos < sText.size() && !std::iswspace(sText[m_nPos]))
        sToken += sText[m_nPos++];
    return Expand(sToken);
}

bool CmRegistryScript::Expand(std::wstring& sText)
{
    std::wstring sResult;
    for (size_t i = 0; i < sText.size(); ++i)
    {
        if (sText[i] != L'%')
        {
            sResult += sText[i];
            continue;
        }
        const size_t nEnd = sText.find(L'%', i + 1);
        if (nEnd == std::wstring::npos)
            return Fail(L"unterminated replacement in '" + sText + L"'");
        const std::wstring sName = sText.substr(i + 1, nEnd - i - 1);
        if (sName.empty())
        {
            sResult += L'%';
        }
        else
        {
            bool bFound = false;
            for (const auto& replacement : *m_pReplacements)
            {
                if (replacement.first == sName)
                {
                    sResult += replacement.second;
                    bFound = true;
                    break;
                }
            }
            if (!bFound)
                return Fail(L"unknown replacement %" + sName + L"%");
        }
        i = nEnd;
    }
    sText.swap(sResult);
    return true;
}

bool CmRegistryScript::Parse(const std::wstring& sText, const Replacements& replacements)
{
    m_vecRoots.clear();
    m_sError.clear();
    m_pText = &sText;
    m_nPos = 0;
    m_pReplacements = &replacements;

    std::wstring sToken;
    bool bQuoted = false;
    while (NextToken(sToken, &bQuoted))
    {
        SmRoot root{nullptr, {}};
        for (const SmRootName& name : ROOT_NAMES)
        {
            if (!bQuoted && _wcsicmp(sToken.c_str(), name.szName) == 0)
                root.hRoot = name.hKey;
        }
        if (!root.hRoot)
            return Fail(L"unknown root key '" + sToken + L"'");
        if (!NextToken(sToken, &bQuoted) || bQuoted || sToken != L"{")
            return Fail(L"'{' expected after the root key");
        if (!ParseBody(root.vecKeys, nullptr))
            return false;
        m_vecRoots.push_back(std::move(root));
    }
    return m_sError.empty();
}

// Parses keys (and, inside a key, values) up to and including the closing
// brace.
bool CmRegistryScript::ParseBody(std::vector<SmKey>& vecKeys, std::vector<SmValue>* pValues)
{
    std::wstring sToken;
    bool bQuoted = false;
    if (!NextToken(sToken, &bQuoted))
        return Fail(L"'}' expected");
    for (;;)
    {
        if (!bQuoted && sToken == L"}")
            return true;
        if (!bQuoted && _wcsicmp(sToken.c_str(), L"val") == 0)
        {
            if (!pValues)
                return Fail(L"value outside a key");
            SmValue value;
            std::wstring sEquals;
            if (!NextToken(value.sName) || !NextToken(sEquals) || sEquals != L"=")
                return Fail(L"'val name =' expected");
            if (!ParseValue(value))
                return false;
            pValues->push_back(std::move(value));
            if (!NextToken(sToken, &bQuoted))
                return Fail(L"'}' expected");
            continue;
        }

        SmKey key;
        if (!bQuoted && _wcsicmp(sToken.c_str(), L"NoRemove") == 0)
            key.eFlag = KEY_NO_REMOVE;
        else if (!bQuoted && _wcsicmp(sToken.c_str(), L"ForceRemove") == 0)
            key.eFlag = KEY_FORCE_REMOVE;
        else if (!bQuoted && _wcsicmp(sToken.c_str(), L"Delete") == 0)
            key.eFlag = KEY_DELETE;
        if (key.eFlag != KEY_NORMAL && !NextToken(sToken, &bQuoted))
            return Fail(L"key name expected");
        if (sToken.empty() || (!bQuoted && (sToken == L"{" || sToken == L"=")))
            return Fail(L"key name expected");
        key.sName = sToken;

        const bool bMore = NextToken(sToken, &bQuoted);
        bool bHaveNext = bMore;
        if (bMore && !bQuoted && sToken == L"=")
        {
            SmValue value;
            if (!ParseValue(value))
                return false;
            key.vecValues.push_back(std::move(value));
            bHaveNext = NextToken(sToken, &bQuoted);
        }
        if (bHaveNext && !bQuoted && sToken == L"{")
        {
            if (!ParseBody(key.vecSubkeys, &key.vecValues))
                return false;
            bHaveNext = NextToken(sToken, &bQuoted);
        }
        vecKeys.push_back(std::move(key));
        if (!bHaveNext)
            return Fail(L"'}' expected");
    }
}

// After "=": the type letter and the data.
bool CmRegistryScript::ParseValue(SmValue& value)
{
    std::wstring sType;
    std::wstring sData;
    if (!NextToken(sType) || !NextToken(sData))
        return Fail(L"value type and data expected");
    if (_wcsicmp(sType.c_str(), L"s") == 0)
    {
        value.bString = true;
        value.sText = sData;
    }
    else if (_wcsicmp(sType.c_str(), L"d") == 0)
    {
        value.bString = false;
        wchar_t* pEnd = nullptr;
        value.nNumber = static_cast<DWORD>(std::wcstoul(sData.c_str(), &pEnd, 0));
        if (sData.empty() || *pEnd != L'\0')
            return Fail(L"number expected, found '" + sData + L"'");
    }
    else
    {
        return Fail(L"unsupported value type '" + sType + L"'");
    }
    return true;
}

HRESULT CmRegistryScript::Register() const
{
    for (const SmRoot& root : m_vecRoots)
    {
        for (const SmKey& key : root.vecKeys)
        {
            const LONG nError = RegisterKey(root.hRoot, key);
            if (nError != ERROR_SUCCESS)
                return HRESULT_FROM_WIN32(nError);
        }
    }
    return S_OK;
}

HRESULT CmRegistryScript::Unregister() const
{
    HRESULT hrFirst = S_OK;
    for (const SmRoot& root : m_vecRoots)
    {
        for (const SmKey& key : root.vecKeys)
        {
            const LONG nError = UnregisterKey(root.hRoot, key);
            if (nError != ERROR_SUCCESS && SUCCEEDED(hrFirst))
                hrFirst = HRESULT_FROM_WIN32(nError);
        }
    }
    return hrFirst;
}

LONG CmRegistryScript::SetValue(HKEY hKey, const SmValue& value)
{
    const wchar_t* szName = value.sName.empty() ? nullptr : value.sName.c_str();
    if (value.bString)
    {
        return RegSetValueExW(hKey, szName, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.sText.c_str()),
                              static_cast<DWORD>((value.sText.size() + 1) * sizeof(wchar_t)));
    }
    return RegSetValueExW(hKey, szName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value.nNumber),
                          sizeof(value.nNumber));
}

LONG CmRegistryScript::RegisterKey(HKEY hParent, const SmKey& key)
{
    if (key.eFlag == KEY_DELETE || key.eFlag == KEY_FORCE_REMOVE)
    {
        const LONG nError = RegDeleteTreeW(hParent, key.sName.c_str());
        if (nError != ERROR_SUCCESS && !IsMissing(nError))
            return nError;
        if (key.eFlag == KEY_DELETE)
            return ERROR_SUCCESS;
    }
    HKEY hKey = nullptr;
    LONG nError = RegCreateKeyExW(hParent, key.sName.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE,
                                  nullptr, &hKey, nullptr);
    if (nError != ERROR_SUCCESS)
        return nError;
    for (const SmValue& value : key.vecValues)
    {
        nError = SetValue(hKey, value);
        if (nError != ERROR_SUCCESS)
            break;
    }
    for (const SmKey& subkey : key.vecSubkeys)
    {
        if (nError != ERROR_SUCCESS)
            break;
        nError = RegisterKey(hKey, subkey);
    }
    RegCloseKey(hKey);
    return nError;
}

LONG CmRegistryScript::UnregisterKey(HKEY hParent, const SmKey& key)
{
    if (key.eFlag == KEY_DELETE)
        return ERROR_SUCCESS;
    if (key.eFlag == KEY_FORCE_REMOVE)
    {
        const LONG nError = RegDeleteTreeW(hParent, key.sName.c_str());
        return IsMissing(nError) ? ERROR_SUCCESS : nError;
    }

    HKEY hKey = nullptr;
    LONG nError = RegOpenKeyExW(hParent, key.sName.c_str(), 0, KEY_READ | KEY_WRITE, &hKey);
    if (IsMissing(nError))
        return ERROR_SUCCESS;
    if (nError != ERROR_SUCCESS)
        return nError;
    for (const SmKey& subkey : key.vecSubkeys)
    {
        const LONG nSubError = UnregisterKey(hKey, subkey);
        if (nSubError != ERROR_SUCCESS && nError == ERROR_SUCCESS)
            nError = nSubError;
    }
    if (key.eFlag == KEY_NO_REMOVE)
    {
        // The key stays; the named values written into it go.
        for (const SmValue& value : key.vecValues)
        {
            if (!value.sName.empty())
                RegDeleteValueW(hKey, value.sName.c_str());
        }
        RegCloseKey(hKey);
        return nError;
    }
    DWORD nSubkeys = 0;
    RegQueryInfoKeyW(hKey, nullptr, nullptr, nullptr, &nSubkeys, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                     nullptr);
    RegCloseKey(hKey);
    if (nSubkeys == 0)
    {
        const LONG nDeleteError = RegDeleteKeyW(hParent, key.sName.c_str());
        if (nDeleteError != ERROR_SUCCESS && !IsMissing(nDeleteError) && nError == ERROR_SUCCESS)
            nError = nDeleteError;
    }
    return nError;
}
