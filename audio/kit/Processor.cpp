#include "audio/kit/Processor.h"

#include <atomic>
#include <cstring>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace UMC
{

namespace
{

std::atomic<int> g_nCodePathSelections(0);

}  // namespace

int GetProcessorType()
{
    return 0;
}

bool GetProcessorIdentity(std::string& sVendor, int& nFamily, int& nModel)
{
#if defined(__i386__) || defined(__x86_64__)
    unsigned nEax = 0, nEbx = 0, nEcx = 0, nEdx = 0;
    if (__get_cpuid(0, &nEax, &nEbx, &nEcx, &nEdx) == 0)
        return false;
    // The vendor string is spread over EBX, EDX, ECX in that order.
    char szVendor[13];
    std::memcpy(szVendor, &nEbx, 4);
    std::memcpy(szVendor + 4, &nEdx, 4);
    std::memcpy(szVendor + 8, &nEcx, 4);
    szVendor[12] = '\0';
    sVendor = szVendor;
    nFamily = 0;
    nModel = 0;
    if (nEax >= 1 && __get_cpuid(1, &nEax, &nEbx, &nEcx, &nEdx) != 0)
    {
        // Leaf 1 EAX: model in bits 4..7, family in 8..11; family 15 adds the
        // extended family (bits 20..27), families 6 and 15 the extended model
        // (bits 16..19) above the model.
        const int nBaseFamily = static_cast<int>((nEax >> 8) & 15);
        const int nBaseModel = static_cast<int>((nEax >> 4) & 15);
        nFamily = nBaseFamily == 15 ? nBaseFamily + static_cast<int>((nEax >> 20) & 255) : nBaseFamily;
        nModel = (nBaseFamily == 6 || nBaseFamily == 15) ? nBaseModel + (static_cast<int>((nEax >> 16) & 15) << 4)
                                                         : nBaseModel;
    }
    return true;
#else
    (void)sVendor;
    (void)nFamily;
    (void)nModel;
    return false;
#endif
}

Status SelectCodePath(int nLevel)
{
    if (nLevel < 0)
        return UMC_ERR_FAILED;
    g_nCodePathSelections.fetch_add(1);
    return UMC_OK;
}

int GetCodePathSelectionCount()
{
    return g_nCodePathSelections.load();
}

}  // namespace UMC
