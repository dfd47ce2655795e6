#ifndef QUORVEL_TESTS_CONTROL_SERVER_SERVERFIXTURE_H
#define QUORVEL_TESTS_CONTROL_SERVER_SERVERFIXTURE_H

#include <windows.h>

#include <string>

// A Unix path as Windows programs under Wine see it (the Unix root is Z:).
std::wstring WindowsPath(const std::string& sUnix);

// The path of Quorvel.dll as Windows programs see it.
std::wstring DllPath();

// Runs a command line and returns its exit code (-1 when it cannot start or
// does not end in time). pOutput, when given, receives what it printed.
int RunProcess(const std::wstring& sCommandLine, std::string* pOutput = nullptr);

// The control's methods in dispatch order: DISPID n is entry n - 1.
extern const wchar_t* const CONTROL_METHOD_NAMES[19];

// regsvr32 /s, or /u /s, on Quorvel.dll; true when it exits with 0.
bool RegisterServer();
bool UnregisterServer();

#endif
