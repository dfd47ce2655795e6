// What the script-host tests share: the start of their JScript (a pause that
// works without WScript.Sleep, which Wine's host lacks, and a connection
// through the WinMM render with the password from the environment), and the
// widening of ASCII arguments for the command line.
#pragma once

#include <string>

// Takes the arguments port, source GUID and user; exits with 10 when the
// render cannot be chosen and 11 when the connection fails.
#define JSCRIPT_PAUSE_AND_CONNECT                                                                                      \
    "function pause(ms) {\r\n"                                                                                         \
    "    try { WScript.Sleep(ms); return; } catch (e) {}\r\n"                                                          \
    "    var until = new Date().getTime() + ms;\r\n"                                                                   \
    "    while (new Date().getTime() < until) {}\r\n"                                                                  \
    "}\r\n"                                                                                                            \
    "var args = WScript.Arguments;\r\n"                                                                                \
    "var player = new ActiveXObject(\"Quorvel.QuorvelImpl\");\r\n"                                                     \
    "player.Init();\r\n"                                                                                               \
    "if (!player.SetPreferredAudioRender(1, 0)) WScript.Quit(10);\r\n"                                                 \
    "var password = new ActiveXObject(\"WScript.Shell\").Environment(\"PROCESS\")(\"QUORVEL_TEST_PASSWORD\");\r\n"     \
    "var xml = \"<audiodevice><guid>\" + args.Item(1) + \"</guid><hostname>127.0.0.1</hostname><port>\" + "            \
    "args.Item(0) "                                                                                                    \
    "+\r\n"                                                                                                            \
    "          \"</port><connectparam></connectparam><displayname></displayname></audiodevice>\";\r\n"                 \
    "if (!player.ConnectUsingConfigurationXml(args.Item(2), password, xml)) WScript.Quit(11);\r\n"                     \
    "password = null;\r\n"

inline std::wstring Widen(const std::string& s)
{
    return std::wstring(s.begin(), s.end());
}
