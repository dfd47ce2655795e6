#include "ServerFixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace
{

class ScriptTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(RegisterServer()); }

    // Runs the script text with cscript and returns what it printed.
    static std::string RunScript(const std::string& sText, const wchar_t* szExtension, int* pExitCode)
    {
        wchar_t szDir[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, szDir);
        const std::wstring sPath = std::wstring(szDir) + L"quorvel-script-test" + szExtension;
        {
            std::ofstream file(sPath.c_str(), std::ios::binary | std::ios::trunc);
            file << sText;
        }
        std::string sOutput;
        *pExitCode = RunProcess(L"cscript.exe //nologo \"" + sPath + L"\"", &sOutput);
        DeleteFileW(sPath.c_str());
        return sOutput;
    }

    // Runs one of the examples with the given arguments.
    static int RunExample(const char* szName, std::string* pOutput)
    {
        const std::wstring sPath = WindowsPath(std::string(QUORVEL_SOURCE_DIR) + "/examples/" + szName);
        return RunProcess(L"cscript.exe //nologo \"" + sPath + L"\"", pOutput);
    }
};

}  // namespace

// Scripts call the methods that have a result as functions returning a
// Boolean; before Init the control refuses to play.
TEST_F(ScriptTest, VbscriptGetsBooleanResults)
{
    int nExitCode = -1;
    const std::string sOutput = RunScript("Set player = CreateObject(\"Quorvel.QuorvelImpl\")\r\n"
                                          "result = player.LiveStart()\r\n"
                                          "WScript.Echo TypeName(result) & \" \" & CStr(result)\r\n"
                                          "player.SetMuting True\r\n"
                                          "WScript.Echo TypeName(player.SetVolume(0.5))\r\n"
                                          "player.Close\r\n",
                                          L".vbs", &nExitCode);
    EXPECT_EQ(0, nExitCode) << sOutput;
    EXPECT_EQ("Boolean False\r\nBoolean\r\n", sOutput);
}

TEST_F(ScriptTest, JscriptGetsBooleanResults)
{
    int nExitCode = -1;
    const std::string sOutput = RunScript("var player = new ActiveXObject(\"Quorvel.QuorvelImpl\");\r\n"
                                          "var result = player.PlaybackStart(1234.9, 1, 1.0);\r\n"
                                          "WScript.Echo(typeof result + \" \" + result);\r\n"
                                          "player.Init(); player.Reset(); player.Close();\r\n",
                                          L".js", &nExitCode);
    EXPECT_EQ(0, nExitCode) << sOutput;
    EXPECT_EQ("boolean false\r\n", sOutput);
}

// The samples compile (a script host compiles the whole file first) and
// explain their use when given no arguments.
TEST_F(ScriptTest, ExamplesPrintTheirUsage)
{
    for (const char* szName : {"PlayLive.vbs", "PlayLive.js"})
    {
        SCOPED_TRACE(szName);
        std::string sOutput;
        EXPECT_EQ(2, RunExample(szName, &sOutput)) << sOutput;
        EXPECT_EQ(0u, sOutput.find("usage: cscript //nologo " + std::string(szName))) << sOutput;
    }
}
