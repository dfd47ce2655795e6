#include "tools/play/OutputWindow.h"

namespace NmPlay
{

int32_t GetOutputWindow()
{
    // Only the DirectSound output needs a window, and Linux has none.
    return 0;
}

}  // namespace NmPlay
