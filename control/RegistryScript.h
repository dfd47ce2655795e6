#ifndef QUORVEL_CONTROL_REGISTRYSCRIPT_H
#define QUORVEL_CONTROL_REGISTRYSCRIPT_H

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

// A registry script in the registrar's syntax, as the server's REGISTRY
// resources hold them:
//
//   HKCR
//   {
//       NoRemove CLSID
//       {
//           ForceRemove {guid} = s 'Name'
//           {
//               InprocServer32 = s '%MODULE%'
//               {
//                   val ThreadingModel = s 'Apartment'
//               }
//           }
//       }
//   }
//
// Tokens are separated by white space; quoted strings use '' for a quote.
// A key may carry NoRemove (kept on unregistration, its contents are still
// processed), ForceRemove (replaced whole on registration, removed whole on
// unregistration) or Delete (removed on registration). Values are 's'
// (string) or 'd' (number). %NAME% is replaced from the replacement list,
// %% stands for a single %.
class CmRegistryScript
{
public:
    typedef std::vector<std::pair<std::wstring, std::wstring>> Replacements;

    // False on a syntax error or an unknown replacement; GetError tells which.
    bool Parse(const std::wstring& sText, const Replacements& replacements);
    const std::wstring& GetError() const { return m_sError; }

    // Writes the keys and values; the first failure ends it.
    HRESULT Register() const;
    // Removes what Register wrote, except NoRemove keys and keys that still
    // hold subkeys not named here; missing keys are no failure.
    HRESULT Unregister() const;

private:
    enum KeyFlag
    {
        KEY_NORMAL,
        KEY_NO_REMOVE,
        KEY_FORCE_REMOVE,
        KEY_DELETE
    };
    struct SmValue
    {
        std::wstring sName;  // empty for the key's default value
        bool bString = true;
        std::wstring sText;
        DWORD nNumber = 0;
    };
    struct SmKey
    {
        std::wstring sName;
        KeyFlag eFlag = KEY_NORMAL;
        std::vector<SmValue> vecValues;
        std::vector<SmKey> vecSubkeys;
    };
    struct SmRoot
    {
        HKEY hRoot;
        std::vector<SmKey> vecKeys;
    };

    bool ParseBody(std::vector<SmKey>& vecKeys, std::vector<SmValue>* pValues);
    bool ParseValue(SmValue& value);
    bool NextToken(std::wstring& sToken, bool* pQuoted = nullptr);
    bool Expand(std::wstring& sText);
    bool Fail(const std::wstring& sWhat);

    static LONG RegisterKey(HKEY hParent, const SmKey& key);
    static LONG UnregisterKey(HKEY hParent, const SmKey& key);
    static LONG SetValue(HKEY hKey, const SmValue& value);

    std::vector<SmRoot> m_vecRoots;
    std::wstring m_sError;
    // Parse state.
    const std::wstring* m_pText = nullptr;
    size_t m_nPos = 0;
    const Replacements* m_pReplacements = nullptr;
};

#endif
