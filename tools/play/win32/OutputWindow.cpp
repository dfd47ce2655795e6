#include "tools/play/OutputWindow.h"

#include <windows.h>

namespace NmPlay
{

int32_t GetOutputWindow()
{
    // DirectSound binds its output to a window; a console program lends it
    // its console window, or the desktop when it has none.
    HWND hWnd = GetConsoleWindow();
    if (hWnd == nullptr)
        hWnd = GetDesktopWindow();
    return static_cast<int32_t>(reinterpret_cast<intptr_t>(hWnd));
}

}  // namespace NmPlay
