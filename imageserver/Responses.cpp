/*
 * Gives each response record its kind and defined starting values before the reader fills it in.
 * The constructors pass a fixed type tag to the base, along with the request id that ties an
 * answer to its request. Only the media record owns raw memory, which AllocateData creates and
 * TakeData gives away; the others hold plain values and strings that free themselves.
 */
#include "imageserver/Responses.h"

#include <new>

CmResponseBase::CmResponseBase(int32_t nType_, int32_t nRequestId_)
    : nType(nType_),
      nRequestId(nRequestId_)
{
}

CmResponseBase::~CmResponseBase() {}

CmConnectResponse::CmConnectResponse(int32_t nRequestId_)
    : CmResponseBase(RESPONSE_TYPE_CONNECT, nRequestId_),
      bConnected(false),
      nServerVersionMinor(0),
      nServerVersionMajor(0)
{
}

CmConnectResponse::~CmConnectResponse() {}

CmStopResponse::CmStopResponse(int32_t nRequestId_)
    : CmResponseBase(RESPONSE_TYPE_STOP, nRequestId_)
{
}

CmStopResponse::~CmStopResponse() {}

// The times start at 0, not at the -1 that means absent, so whoever fills the record has to store
// the -1.
CmMediaResponse::CmMediaResponse(int32_t nRequestId_)
    : CmResponseBase(RESPONSE_TYPE_MEDIA, nRequestId_),
      nPrevMs(0),
      nCurrentMs(0),
      nNextMs(0),
      dMotionLevel(0.0),
      bHasMotion(false),
      nContentLength(0),
      pData(nullptr),
      nDataSize(0)
{
}

CmMediaResponse::~CmMediaResponse()
{
    // Deleting null does nothing, so a buffer that was taken over or never allocated needs no
    // check.
    delete[] pData;
}

bool CmMediaResponse::AllocateData(size_t nSize)
{
    // The fields are cleared before the new allocation, so a failure leaves null and size 0 and
    // not a dangling pointer. nContentLength is not touched.
    delete[] pData;
    pData = nullptr;
    nDataSize = 0;
    if (nSize == 0)
        return true;
    // The nothrow form reports lack of memory as null; the bytes are uninitialised until the
    // caller fills them.
    pData = new (std::nothrow) unsigned char[nSize];
    if (!pData)
        return false;
    nDataSize = nSize;
    return true;
}

unsigned char* CmMediaResponse::TakeData()
{
    // Clearing pData keeps the destructor from freeing the buffer a second time. Another call
    // returns null.
    unsigned char* pTaken = pData;
    pData = nullptr;
    nDataSize = 0;
    return pTaken;
}

CmAlarmsResponse::CmAlarmsResponse(int32_t nRequestId_)
    : CmResponseBase(RESPONSE_TYPE_ALARMS, nRequestId_)
{
}

CmAlarmsResponse::~CmAlarmsResponse() {}

CmAviInfoResponse::CmAviInfoResponse(int32_t nRequestId_)
    : CmResponseBase(RESPONSE_TYPE_AVI_INFO, nRequestId_),
      nWidth(0),
      nHeight(0),
      nDepth(0),
      nFps(0)
{
}

CmAviInfoResponse::~CmAviInfoResponse() {}

CmPtzResponse::CmPtzResponse(int32_t nRequestId_)
    : CmResponseBase(RESPONSE_TYPE_PTZ, nRequestId_)
{
}

CmPtzResponse::~CmPtzResponse() {}

CmPtzCenterResponse::CmPtzCenterResponse(int32_t nRequestId_)
    : CmResponseBase(RESPONSE_TYPE_PTZ_CENTER, nRequestId_)
{
}

CmPtzCenterResponse::~CmPtzCenterResponse() {}

CmPtzRectangleResponse::CmPtzRectangleResponse(int32_t nRequestId_)
    : CmResponseBase(RESPONSE_TYPE_PTZ_RECTANGLE, nRequestId_)
{
}

CmPtzRectangleResponse::~CmPtzRectangleResponse() {}

CmPtzCommandResponse::CmPtzCommandResponse(int32_t nRequestId_)
    : CmResponseBase(RESPONSE_TYPE_PTZ_COMMAND, nRequestId_)
{
}

CmPtzCommandResponse::~CmPtzCommandResponse() {}

CmPresetResponse::CmPresetResponse(int32_t nRequestId_)
    : CmResponseBase(RESPONSE_TYPE_PRESET, nRequestId_)
{
}

CmPresetResponse::~CmPresetResponse() {}

CmOutputResponse::CmOutputResponse(int32_t nRequestId_)
    : CmResponseBase(RESPONSE_TYPE_OUTPUT, nRequestId_)
{
}

CmOutputResponse::~CmOutputResponse() {}

CmChangeLiveCompressionRateResponse::CmChangeLiveCompressionRateResponse(int32_t nRequestId_)
    : CmResponseBase(RESPONSE_TYPE_CHANGE_LIVE_COMPRESSION_RATE, nRequestId_)
{
}

CmChangeLiveCompressionRateResponse::~CmChangeLiveCompressionRateResponse() {}

// Takes no request id and stores 0, so nRequestId cannot match this record to a request.
CmLiveStatusInfoResponse::CmLiveStatusInfoResponse()
    : CmResponseBase(RESPONSE_TYPE_LIVE_STATUS_INFO, 0)
{
}

CmLiveStatusInfoResponse::~CmLiveStatusInfoResponse() {}

CmSetPresetResponse::CmSetPresetResponse(int32_t nRequestId_)
    : CmResponseBase(RESPONSE_TYPE_SET_PRESET, nRequestId_),
      nResult(0)
{
}

CmSetPresetResponse::~CmSetPresetResponse() {}

CmPresetListResponse::CmPresetListResponse(int32_t nRequestId_)
    : CmResponseBase(RESPONSE_TYPE_PRESET_LIST, nRequestId_),
      nResult(0)
{
}

CmPresetListResponse::~CmPresetListResponse() {}
