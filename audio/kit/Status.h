// Status codes of the media kit. Every kit operation returns one of these;
// 0 is success and every failure is negative.
#pragma once

namespace UMC
{

typedef int Status;

enum : Status
{
    UMC_OK = 0,
    // Neither failure nor success: the operation is not available here.
    UMC_ERR_NOT_IMPLEMENTED = -878,
    // The parameters describe a format the object does not handle.
    UMC_ERR_INVALID_STREAM = -899,
    // A render's input buffer is full for now; try again after some playing.
    UMC_ERR_NOT_ENOUGH_BUFFER = -896,
    // A null argument.
    UMC_ERR_NULL_PTR = -995,
    // Not enough input for one decoding step, or an output buffer too small.
    UMC_ERR_NOT_ENOUGH_DATA = -996,
    // The object has not been initialised.
    UMC_ERR_NOT_INITIALIZED = -998,
    // Any other failure: parameters of the wrong class, a primitive failed.
    UMC_ERR_FAILED = -999,
};

}  // namespace UMC
