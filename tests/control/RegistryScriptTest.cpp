/*
 * Takes a registration script through parsing, registration and unregistration and checks the
 * outcome in the real registry under HKEY_CURRENT_USER. Three tests parse the shared SCRIPT with
 * REPLACEMENTS, call Register and read keys back through the small helpers; one of them goes on to
 * call Unregister. The last test hands broken scripts to Parse alone. They share one root key, so
 * two runs at the same time under one user account would disturb each other.
 */
#include "control/RegistryScript.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

// Scripts under HKCU write here; the fixture removes it before and after.
const wchar_t TEST_ROOT[] = L"Software\\QuorvelRegistryScriptTest";

// An open that fails for another reason, such as denied access, also counts as a missing key.
bool KeyExists(const std::wstring& sPath)
{
    HKEY hKey = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, sPath.c_str(), 0, KEY_READ, &hKey) != ERROR_SUCCESS)
        return false;
    RegCloseKey(hKey);
    return true;
}

// The string value, or "<none>".
std::wstring StringValue(const std::wstring& sPath, const wchar_t* szName)
{
    wchar_t szData[512] = {};
    DWORD nSize = sizeof(szData);
    if (RegGetValueW(HKEY_CURRENT_USER, sPath.c_str(), szName, RRF_RT_REG_SZ, nullptr, szData, &nSize) != ERROR_SUCCESS)
        return L"<none>";
    return szData;
}

// Returns 0xFFFFFFFF when the value is missing or is no REG_DWORD, so a stored 0xFFFFFFFF can't be
// told from a failure.
DWORD NumberValue(const std::wstring& sPath, const wchar_t* szName)
{
    DWORD nData = 0;
    DWORD nSize = sizeof(nData);
    if (RegGetValueW(HKEY_CURRENT_USER, sPath.c_str(), szName, RRF_RT_REG_DWORD, nullptr, &nData, &nSize) !=
        ERROR_SUCCESS)
        return 0xFFFFFFFF;
    return nData;
}

class RegistryScriptTest : public ::testing::Test
{
protected:
    // The result is ignored because the key is normally absent at this point. Clearing before as
    // well as after removes what an aborted run left behind.
    void SetUp() override { RegDeleteTreeW(HKEY_CURRENT_USER, TEST_ROOT); }
    void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, TEST_ROOT); }

    static std::wstring Path(const std::wstring& sRelative)
    {
        // An empty argument gives the root itself, without a trailing backslash.
        return std::wstring(TEST_ROOT) + (sRelative.empty() ? L"" : L"\\" + sRelative);
    }
};

const CmRegistryScript::Replacements REPLACEMENTS = {
    {L"MODULE", L"C:\\Program Files\\It's here\\Quorvel.dll"},
    {L"OLEMISC", L"132497"},
};

// The kinds of key and value the server's scripts use.
const wchar_t SCRIPT[] = LR"(
HKCU
{
    NoRemove Software
    {
        NoRemove QuorvelRegistryScriptTest
        {
            val Kept = s 'kept by others'
            Plain = s 'Plain Class'
            {
                CLSID = s '{444790E9-DA0A-4C2C-91BE-409B6C06F51D}'
            }
            ForceRemove {444790E9-DA0A-4C2C-91BE-409B6C06F51D} = s 'Forced'
            {
                InprocServer32 = s '%MODULE%'
                {
                    val ThreadingModel = s 'Apartment'
                }
                'ToolboxBitmap32' = s '%MODULE%, 102'
                'MiscStatus' = s '0'
                {
                    '1' = s '%OLEMISC%'
                }
                Quoted = s 'it''s 100%% done'
                Number = d '42'
                ForceRemove 'Programmable'
            }
            Delete Stale
        }
    }
}
)";

}  // namespace

TEST_F(RegistryScriptTest, RegistersEveryKeyAndValue)
{
    CmRegistryScript script;
    // The assertion leaves the test here, so Register doesn't run on a script that failed to
    // parse.
    ASSERT_TRUE(script.Parse(SCRIPT, REPLACEMENTS)) << std::string(script.GetError().begin(), script.GetError().end());
    ASSERT_HRESULT_SUCCEEDED(script.Register());

    const std::wstring sForced = L"{444790E9-DA0A-4C2C-91BE-409B6C06F51D}";
    struct SmCase
    {
        std::wstring sKey;
        const wchar_t* szValue;
        std::wstring sExpected;
    };
    // A null value name reads the key's default value. The rows also cover the escapes: '' becomes
    // one quote, %% one percent sign, and %MODULE% a path whose own quote must come through the
    // substitution intact.
    const SmCase cases[] = {
        {L"", L"Kept", L"kept by others"},
        {L"Plain", nullptr, L"Plain Class"},
        {L"Plain\\CLSID", nullptr, sForced},
        {sForced, nullptr, L"Forced"},
        {sForced + L"\\InprocServer32", nullptr, L"C:\\Program Files\\It's here\\Quorvel.dll"},
        {sForced + L"\\InprocServer32", L"ThreadingModel", L"Apartment"},
        {sForced + L"\\ToolboxBitmap32", nullptr, L"C:\\Program Files\\It's here\\Quorvel.dll, 102"},
        {sForced + L"\\MiscStatus", nullptr, L"0"},
        {sForced + L"\\MiscStatus\\1", nullptr, L"132497"},
        {sForced + L"\\Quoted", nullptr, L"it's 100% done"},
    };
    for (const SmCase& c : cases)
    {
        SCOPED_TRACE(std::string(c.sKey.begin(), c.sKey.end()));
        EXPECT_EQ(c.sExpected, StringValue(Path(c.sKey), c.szValue));
    }
    EXPECT_EQ(42u, NumberValue(Path(sForced + L"\\Number"), nullptr));
    EXPECT_TRUE(KeyExists(Path(sForced + L"\\Programmable")));
}

TEST_F(RegistryScriptTest, ForceRemoveReplacesAndDeleteRemovesOnRegistration)
{
    const std::wstring sForced = L"{444790E9-DA0A-4C2C-91BE-409B6C06F51D}";
    HKEY hKey = nullptr;
    // RegCreateKeyExW creates missing parents too, so this one call makes both the forced key and
    // a child that the script doesn't name.
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, Path(sForced + L"\\Leftover").c_str(), 0, nullptr, 0,
                                             KEY_WRITE, nullptr, &hKey, nullptr));
    RegCloseKey(hKey);
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, Path(L"Stale\\Inner").c_str(), 0, nullptr, 0, KEY_WRITE,
                                             nullptr, &hKey, nullptr));
    RegCloseKey(hKey);

    CmRegistryScript script;
    ASSERT_TRUE(script.Parse(SCRIPT, REPLACEMENTS));
    ASSERT_HRESULT_SUCCEEDED(script.Register());
    // ForceRemove must clear the old subtree before the key is built again; a plain create would
    // leave Leftover in place. The InprocServer32 check below shows that the rebuild followed.
    EXPECT_FALSE(KeyExists(Path(sForced + L"\\Leftover")));
    EXPECT_FALSE(KeyExists(Path(L"Stale")));
    EXPECT_TRUE(KeyExists(Path(sForced + L"\\InprocServer32")));
}

TEST_F(RegistryScriptTest, UnregistrationRemovesWhatTheScriptNamesAndKeepsNoRemoveKeys)
{
    CmRegistryScript script;
    ASSERT_TRUE(script.Parse(SCRIPT, REPLACEMENTS));
    ASSERT_HRESULT_SUCCEEDED(script.Register());
    // Something of someone else's under a key the script would remove.
    HKEY hKey = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, Path(L"Plain\\Foreign").c_str(), 0, nullptr, 0,
                                             KEY_WRITE, nullptr, &hKey, nullptr));
    RegCloseKey(hKey);

    ASSERT_HRESULT_SUCCEEDED(script.Unregister());
    // The test's root key is marked NoRemove, so it stays, while its value Kept, which the script
    // wrote, goes.
    EXPECT_TRUE(KeyExists(Path(L"")));
    EXPECT_EQ(L"<none>", StringValue(Path(L""), L"Kept"));
    EXPECT_FALSE(KeyExists(Path(L"{444790E9-DA0A-4C2C-91BE-409B6C06F51D}")));
    EXPECT_FALSE(KeyExists(Path(L"Plain\\CLSID")));
    // Plain carries no ForceRemove, so just the parts the script names may go: CLSID is deleted,
    // while Foreign, and with it Plain itself, remains.
    EXPECT_TRUE(KeyExists(Path(L"Plain\\Foreign")));
    // A second unregistration finds nothing to remove and is no failure.
    EXPECT_HRESULT_SUCCEEDED(script.Unregister());
}

TEST_F(RegistryScriptTest, MalformedScriptsAreRejected)
{
    const wchar_t* const scripts[] = {
        L"HKXX { }",                               // unknown root
        L"HKCU Software",                          // no brace after the root
        L"HKCU { Key = s 'unterminated }",         // open string
        L"HKCU { Key = x 'type' }",                // unknown value type
        L"HKCU { Key = d 'forty' }",               // not a number
        L"HKCU { Key = s '%UNKNOWN%' }",           // unknown replacement
        L"HKCU { val Name = s 'outside a key' }",  // value without a key
        L"HKCU { Key { Sub }",                     // unbalanced braces
        L"HKCU { Key = s }",                       // value without data
    };
    for (const wchar_t* szScript : scripts)
    {
        // A new object for each row keeps an error left by one script from satisfying the check
        // for the next.
        CmRegistryScript script;
        EXPECT_FALSE(script.Parse(szScript, REPLACEMENTS)) << std::string(szScript, szScript + wcslen(szScript));
        EXPECT_FALSE(script.GetError().empty());
    }
}
