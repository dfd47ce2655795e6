// The kit's processor classification and code-path selection. This kit has
// one portable code path for every processor: classification answers 0 (no
// classification) and selection accepts every level, counting the calls.
#pragma once

#include <string>

#include "audio/kit/Status.h"

namespace UMC
{

// The kit's own processor class; 0 when it has none.
int GetProcessorType();

// Reads the CPUID vendor string, family and model (with the extended fields
// folded in). False where the processor has no CPUID instruction.
bool GetProcessorIdentity(std::string& sVendor, int& nFamily, int& nModel);

// Selects the code paths for a processor level (0 = the kit's default).
// UMC_ERR_FAILED for a negative level.
Status SelectCodePath(int nLevel);

// How many selections were accepted in this process.
int GetCodePathSelectionCount();

}  // namespace UMC
