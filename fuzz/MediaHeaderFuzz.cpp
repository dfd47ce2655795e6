// Media frame header blocks, any bytes: each header line of the record is
// held against the block's own text, read as the protocol defines it (the
// first occurrence of the name, the value up to the next carriage return,
// numbers as the C library reads them), and a header that must be dropped
// (no request id, no usable content length) must give no record.

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "imageserver/CommandResponseParser.h"
#include "imageserver/Responses.h"

namespace
{

// The value of the first line "name value CR"; false when the name is
// missing or no carriage return follows it.
bool HeaderValue(std::string_view text, std::string_view name, std::string_view& value)
{
    const size_t nName = text.find(name);
    if (nName == std::string_view::npos)
        return false;
    const size_t nEnd = text.find('\r', nName + name.size());
    if (nEnd == std::string_view::npos)
        return false;
    value = text.substr(nName + name.size(), nEnd - nName - name.size());
    return true;
}

// The header's integer, -1 when missing; false when the C functions leave
// the value open.
bool HeaderInteger(std::string_view text, std::string_view name, int64_t& llValue)
{
    std::string_view value;
    if (!HeaderValue(text, name, value))
    {
        llValue = -1;
        return true;
    }
    return NmFuzz::ReadCInteger(value, llValue);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    if (nSize > 65536)
        return 0;
    static CmCommandResponseParser parser;
    const std::string_view text(reinterpret_cast<const char*>(pData), nSize);
    // Frames carry the terminator behind their payload, acknowledgements
    // nothing; the first byte picks one, as both sizes must be honoured.
    const int32_t nTrailer = nSize > 0 && (pData[0] & 1) ? 0 : 4;
    std::unique_ptr<CmMediaResponse> pRecord(
        parser.ParseMediaHeader(text.data(), static_cast<int32_t>(nSize), nTrailer));

    int64_t llRequestId = 0;
    int64_t llLength = 0;
    int64_t llPrev = 0;
    int64_t llCurrent = 0;
    int64_t llNext = 0;
    int64_t llMotion = 0;
    const bool bKnown = HeaderInteger(text, "RequestId: ", llRequestId) &&
                        HeaderInteger(text, "Content-length: ", llLength) && HeaderInteger(text, "Prev: ", llPrev) &&
                        HeaderInteger(text, "Current: ", llCurrent) && HeaderInteger(text, "Next: ", llNext) &&
                        HeaderInteger(text, "HasMotion: ", llMotion);
    if (!bKnown || nSize == 0)
        return 0;

    const bool bDropped = llRequestId == -1 || llLength < 0 || llLength > MAX_MEDIA_CONTENT_LENGTH;
    FUZZ_CHECK((pRecord == nullptr) == bDropped);
    if (pRecord == nullptr)
        return 0;

    FUZZ_CHECK(pRecord->nType == RESPONSE_TYPE_MEDIA);
    // The request id keeps its low 32 bits.
    FUZZ_CHECK(pRecord->nRequestId == static_cast<int32_t>(static_cast<uint32_t>(llRequestId)));
    FUZZ_CHECK(pRecord->nContentLength == llLength);
    FUZZ_CHECK(pRecord->nPrevMs == llPrev);
    FUZZ_CHECK(pRecord->nCurrentMs == llCurrent);
    FUZZ_CHECK(pRecord->nNextMs == llNext);
    FUZZ_CHECK(pRecord->bHasMotion == (llMotion > 0));
    std::string_view sequence;
    FUZZ_CHECK(pRecord->sSequenceId == (HeaderValue(text, "SequenceId: ", sequence) ? sequence : ""));

    // A negative or missing motion level is stored as 0; a plain decimal
    // value as it reads.
    FUZZ_CHECK(pRecord->dMotionLevel >= 0.0);
    std::string_view motion;
    if (HeaderValue(text, "MotionLevel: ", motion) && !motion.empty() && motion.size() < 20 &&
        motion.find_first_not_of("0123456789.") == std::string_view::npos && motion.find('.') == motion.rfind('.') &&
        motion.find_first_of("0123456789") == 0)
        FUZZ_CHECK(pRecord->dMotionLevel == std::strtod(std::string(motion).c_str(), nullptr));

    // Room for the payload and the trailer, not yet filled.
    FUZZ_CHECK(pRecord->nDataSize == static_cast<size_t>(llLength + nTrailer));
    FUZZ_CHECK(pRecord->nDataSize == 0 || pRecord->pData != nullptr);
    if (pRecord->nDataSize > 0)
    {
        pRecord->pData[0] = 0;
        pRecord->pData[pRecord->nDataSize - 1] = 0;
    }
    return 0;
}
