#pragma once

// Turns one block received from the image server (a method response, a media
// frame header or a live package) into a response record.

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/DomWrapper.h"
#include "imageserver/Responses.h"

// The largest payload a media frame may announce. A header announcing a
// negative or larger length is rejected like one without a length, so that no
// buffer of that size is ever allocated and the frame is dropped.
const int64_t MAX_MEDIA_CONTENT_LENGTH = 16 * 1024 * 1024;

// Each Parse operation returns a new record, owned by the caller, or null when
// the block is malformed or incomplete. Any bytes are accepted as input. A
// parser belongs to one thread (it holds a document wrapper) and has no lock.
class CmCommandResponseParser
{
public:
    CmCommandResponseParser();
    virtual ~CmCommandResponseParser();

    CmCommandResponseParser(const CmCommandResponseParser&) = delete;
    CmCommandResponseParser& operator=(const CmCommandResponseParser&) = delete;

    // pBlock starts at "<methodresponse>"; nLength includes the terminator.
    CmResponseBase* ParseMethodResponse(const void* pBlock, int32_t nLength);

    // pBlock starts at "ImageResponse"; nLength includes the terminator. The
    // record's buffer has room for the content length plus nTrailerLength
    // bytes and is not filled. Null without "RequestId: " or
    // "Content-length: ", or when the content length is negative or above
    // MAX_MEDIA_CONTENT_LENGTH.
    CmMediaResponse* ParseMediaHeader(const void* pBlock, int32_t nLength, int32_t nTrailerLength);

    // pBlock starts at "<livepackage>"; nLength includes the terminator.
    CmLiveStatusInfoResponse* ParseLiveStatus(const void* pBlock, int32_t nLength);

private:
    typedef CmResponseBase* (CmCommandResponseParser::*Reader)(const CmDomDocument& document);
    struct CmDispatchEntry
    {
        const char* pszMethodName;
        Reader reader;
    };
    static const CmDispatchEntry DISPATCH_TABLE[];

    int32_t ReadRequestId(const CmDomDocument& document);
    // The text of /methodresponse/errorreason into *psReason; false when the
    // element is missing.
    bool ReadErrorReason(const CmDomDocument& document, std::string* psReason);
    // The node's text as an integer, kept to its low 16 bits.
    int16_t ReadNodeInt16(const CmDomNode& node);

    template <class TResponse> CmResponseBase* ReadSimple(const CmDomDocument& document);
    CmResponseBase* ReadConnect(const CmDomDocument& document);
    CmResponseBase* ReadAlarms(const CmDomDocument& document);
    CmResponseBase* ReadAviInfo(const CmDomDocument& document);
    CmResponseBase* ReadSetPreset(const CmDomDocument& document);
    CmResponseBase* ReadPresetList(const CmDomDocument& document);
    CmResponseBase* ReadAcknowledgement(const CmDomDocument& document);

    // Header lines "name value CR": -1, -1.0 or an empty string when the name
    // is missing or no carriage return follows the value.
    static int64_t GetHeaderInt64(std::string_view text, std::string_view name);
    static double GetHeaderDouble(std::string_view text, std::string_view name);
    static std::string GetHeaderString(std::string_view text, std::string_view name);

    CmDomWrapper domWrapper;
};
