#pragma once

// The records the reader makes from what the image server sends. Each is
// a heap object handed on by pointer: whoever receives one owns it and deletes
// it through the virtual destructor. Receivers tell the kinds apart by nType.

#include <cstddef>
#include <cstdint>
#include <string>

enum : int32_t
{
    RESPONSE_TYPE_CONNECT = 1,
    RESPONSE_TYPE_STOP = 2,
    RESPONSE_TYPE_MEDIA = 3,
    RESPONSE_TYPE_ALARMS = 4,
    RESPONSE_TYPE_AVI_INFO = 5,
    RESPONSE_TYPE_PTZ = 6,
    RESPONSE_TYPE_PTZ_CENTER = 7,
    RESPONSE_TYPE_PTZ_RECTANGLE = 8,
    RESPONSE_TYPE_PTZ_COMMAND = 9,
    RESPONSE_TYPE_PRESET = 10,
    RESPONSE_TYPE_OUTPUT = 11,
    RESPONSE_TYPE_CHANGE_LIVE_COMPRESSION_RATE = 12,
    RESPONSE_TYPE_LIVE_STATUS_INFO = 13,
    RESPONSE_TYPE_SET_PRESET = 14,
    RESPONSE_TYPE_PRESET_LIST = 15
};

class CmResponseBase
{
public:
    CmResponseBase(int32_t nType, int32_t nRequestId);
    virtual ~CmResponseBase();

    CmResponseBase(const CmResponseBase&) = delete;
    CmResponseBase& operator=(const CmResponseBase&) = delete;

    int32_t nType;
    int32_t nRequestId;
};

class CmConnectResponse : public CmResponseBase
{
public:
    explicit CmConnectResponse(int32_t nRequestId);
    ~CmConnectResponse() override;

    bool bConnected;
    std::string sErrorReason;
    // The camera markup of a positive answer.
    std::string sCameraXml;
    int32_t nServerVersionMinor;
    int32_t nServerVersionMajor;
};

class CmStopResponse : public CmResponseBase
{
public:
    explicit CmStopResponse(int32_t nRequestId);
    ~CmStopResponse() override;
};

// One media frame, or the acknowledgement of a media request (content length
// 0, no buffer). Times are milliseconds since 1970-01-01T00:00:00Z, -1 when
// the header does not give them.
class CmMediaResponse : public CmResponseBase
{
public:
    explicit CmMediaResponse(int32_t nRequestId);
    ~CmMediaResponse() override;

    // Replaces the buffer with a new one of nSize bytes (none for 0); false,
    // with no buffer, when the memory is not available.
    bool AllocateData(size_t nSize);

    // Hands the buffer over: the caller owns it and frees it with delete[].
    // pData becomes null and nDataSize 0.
    unsigned char* TakeData();

    int64_t nPrevMs;
    int64_t nCurrentMs;
    int64_t nNextMs;
    double dMotionLevel;
    std::string sSequenceId;
    bool bHasMotion;
    int32_t nContentLength;
    // Owned: nContentLength payload bytes followed by the trailer (the frame
    // terminator). Null when empty or taken over.
    unsigned char* pData;
    // Bytes allocated at pData.
    size_t nDataSize;
};

class CmAlarmsResponse : public CmResponseBase
{
public:
    explicit CmAlarmsResponse(int32_t nRequestId);
    ~CmAlarmsResponse() override;

    std::string sErrorReason;
    std::string sAlarmsXml;
};

class CmAviInfoResponse : public CmResponseBase
{
public:
    explicit CmAviInfoResponse(int32_t nRequestId);
    ~CmAviInfoResponse() override;

    int16_t nWidth;
    int16_t nHeight;
    int16_t nDepth;
    int16_t nFps;
};

class CmPtzResponse : public CmResponseBase
{
public:
    explicit CmPtzResponse(int32_t nRequestId);
    ~CmPtzResponse() override;
};

class CmPtzCenterResponse : public CmResponseBase
{
public:
    explicit CmPtzCenterResponse(int32_t nRequestId);
    ~CmPtzCenterResponse() override;
};

class CmPtzRectangleResponse : public CmResponseBase
{
public:
    explicit CmPtzRectangleResponse(int32_t nRequestId);
    ~CmPtzRectangleResponse() override;
};

class CmPtzCommandResponse : public CmResponseBase
{
public:
    explicit CmPtzCommandResponse(int32_t nRequestId);
    ~CmPtzCommandResponse() override;
};

class CmPresetResponse : public CmResponseBase
{
public:
    explicit CmPresetResponse(int32_t nRequestId);
    ~CmPresetResponse() override;
};

class CmOutputResponse : public CmResponseBase
{
public:
    explicit CmOutputResponse(int32_t nRequestId);
    ~CmOutputResponse() override;
};

class CmChangeLiveCompressionRateResponse : public CmResponseBase
{
public:
    explicit CmChangeLiveCompressionRateResponse(int32_t nRequestId);
    ~CmChangeLiveCompressionRateResponse() override;
};

// A live package, the server's keep-alive of a live stream.
class CmLiveStatusInfoResponse : public CmResponseBase
{
public:
    CmLiveStatusInfoResponse();
    ~CmLiveStatusInfoResponse() override;

    // The whole block, marker and terminator included.
    std::string sText;
};

class CmSetPresetResponse : public CmResponseBase
{
public:
    explicit CmSetPresetResponse(int32_t nRequestId);
    ~CmSetPresetResponse() override;

    int16_t nResult;
};

class CmPresetListResponse : public CmResponseBase
{
public:
    explicit CmPresetListResponse(int32_t nRequestId);
    ~CmPresetListResponse() override;

    int16_t nResult;
    std::string sPresetsXml;
};
