#include "imageserver/Responses.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace
{

// Receivers hold records by base pointer and tell them apart by the type code.
TEST(ResponsesTest, EveryRecordCarriesItsTypeCode)
{
    const struct
    {
        CmResponseBase* pResponse;
        int32_t nType;
    } cases[] = {
        {new CmConnectResponse(1), RESPONSE_TYPE_CONNECT},
        {new CmStopResponse(2), RESPONSE_TYPE_STOP},
        {new CmMediaResponse(3), RESPONSE_TYPE_MEDIA},
        {new CmAlarmsResponse(4), RESPONSE_TYPE_ALARMS},
        {new CmAviInfoResponse(5), RESPONSE_TYPE_AVI_INFO},
        {new CmPtzResponse(6), RESPONSE_TYPE_PTZ},
        {new CmPtzCenterResponse(7), RESPONSE_TYPE_PTZ_CENTER},
        {new CmPtzRectangleResponse(8), RESPONSE_TYPE_PTZ_RECTANGLE},
        {new CmPtzCommandResponse(9), RESPONSE_TYPE_PTZ_COMMAND},
        {new CmPresetResponse(10), RESPONSE_TYPE_PRESET},
        {new CmOutputResponse(11), RESPONSE_TYPE_OUTPUT},
        {new CmChangeLiveCompressionRateResponse(12), RESPONSE_TYPE_CHANGE_LIVE_COMPRESSION_RATE},
        {new CmLiveStatusInfoResponse(), RESPONSE_TYPE_LIVE_STATUS_INFO},
        {new CmSetPresetResponse(14), RESPONSE_TYPE_SET_PRESET},
        {new CmPresetListResponse(15), RESPONSE_TYPE_PRESET_LIST},
    };
    int32_t nExpectedCode = 1;
    for (const auto& c : cases)
    {
        std::unique_ptr<CmResponseBase> pResponse(c.pResponse);
        EXPECT_EQ(nExpectedCode, c.nType);
        EXPECT_EQ(c.nType, pResponse->nType);
        // A live package has no request; every other record keeps the id given.
        EXPECT_EQ(c.nType == RESPONSE_TYPE_LIVE_STATUS_INFO ? 0 : nExpectedCode, pResponse->nRequestId);
        ++nExpectedCode;
    }
}

TEST(ResponsesTest, MediaResponseOwnsItsBufferUntilTakenOver)
{
    std::unique_ptr<CmResponseBase> pBase(new CmMediaResponse(9));
    CmMediaResponse* pMedia = static_cast<CmMediaResponse*>(pBase.get());
    EXPECT_EQ(nullptr, pMedia->pData);

    ASSERT_TRUE(pMedia->AllocateData(8));
    ASSERT_NE(nullptr, pMedia->pData);
    EXPECT_EQ(8u, pMedia->nDataSize);
    std::memcpy(pMedia->pData, "payload!", 8);

    std::unique_ptr<unsigned char[]> pTaken(pMedia->TakeData());
    EXPECT_EQ(nullptr, pMedia->pData);
    EXPECT_EQ(0u, pMedia->nDataSize);
    EXPECT_EQ(0, std::memcmp(pTaken.get(), "payload!", 8));

    // A new buffer replaces the old one; size 0 holds none. The destructor,
    // reached through the base, frees whatever is left (checked under the
    // sanitizer build).
    ASSERT_TRUE(pMedia->AllocateData(4));
    ASSERT_TRUE(pMedia->AllocateData(0));
    EXPECT_EQ(nullptr, pMedia->pData);
    ASSERT_TRUE(pMedia->AllocateData(16));
}

}  // namespace
