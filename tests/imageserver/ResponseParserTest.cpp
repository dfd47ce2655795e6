/*
 * Feeds response blocks to CmCommandResponseParser and checks the records it returns, or that it
 * returns none. Method responses are XML documents closed by a blank line, media headers are lines
 * of name and value, and live status blocks are kept as raw text. The fixture wraps the parser
 * calls, takes ownership of each record and turns a method response into its concrete type after
 * checking nType. The tests go from ordinary responses through odd values and refused input to
 * truncated and randomly altered blocks.
 */
#include "imageserver/CommandResponseParser.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

namespace
{

const std::string TERMINATOR = "\r\n\r\n";

// A method response block: the document and the terminator.
std::string MethodBlock(const std::string& sChildren)
{
    return "<methodresponse>" + sChildren + "</methodresponse>" + TERMINATOR;
}

// Inserts the text unescaped, so a caller can pass markup or entities and must keep them well
// formed.
std::string Element(const std::string& sName, const std::string& sText)
{
    return "<" + sName + ">" + sText + "</" + sName + ">";
}

// GoogleTest creates a new fixture for each test, so tests do not share a parser, though the
// blocks within one test do.
class ResponseParserTest : public ::testing::Test
{
protected:
    // The parser returns a raw pointer that the caller must delete; wrapping it at once keeps a
    // failing assertion from leaking the record. The length is passed explicitly because a block
    // may contain zero bytes.
    std::unique_ptr<CmResponseBase> Method(const std::string& sBlock)
    {
        return std::unique_ptr<CmResponseBase>(
            parser.ParseMethodResponse(sBlock.data(), static_cast<int32_t>(sBlock.size())));
    }

    // Reports a missing or wrongly typed record and returns null, so callers need an ASSERT before
    // they use the result. ASSERT macros cannot be used here, since they require a function
    // returning void.
    template <class TResponse> std::unique_ptr<TResponse> MethodAs(const std::string& sBlock, int32_t nType)
    {
        std::unique_ptr<CmResponseBase> pResponse = Method(sBlock);
        if (!pResponse || pResponse->nType != nType)
        {
            ADD_FAILURE() << "no record of type " << nType << " for " << sBlock;
            return nullptr;
        }
        // The nType test above is what makes this downcast valid. Calling release passes ownership
        // on, so the record has one owner throughout.
        return std::unique_ptr<TResponse>(static_cast<TResponse*>(pResponse.release()));
    }

    // nTrailer is the number of extra bytes the data buffer gets beyond the announced content
    // length.
    std::unique_ptr<CmMediaResponse> Media(const std::string& sBlock, int32_t nTrailer = 4)
    {
        return std::unique_ptr<CmMediaResponse>(
            parser.ParseMediaHeader(sBlock.data(), static_cast<int32_t>(sBlock.size()), nTrailer));
    }

    CmCommandResponseParser parser;
};

TEST_F(ResponseParserTest, MethodNamesDispatchToTheirRecords)
{
    // The mixed capitals show that method names are matched without regard to case. All the
    // navigation names and live share the media record type.
    const struct
    {
        const char* pszName;
        int32_t nType;
    } cases[] = {
        {"connect", RESPONSE_TYPE_CONNECT},
        {"Stop", RESPONSE_TYPE_STOP},
        {"alarms", RESPONSE_TYPE_ALARMS},
        {"AviInformation", RESPONSE_TYPE_AVI_INFO},
        {"ptz", RESPONSE_TYPE_PTZ},
        {"PtzCenter", RESPONSE_TYPE_PTZ_CENTER},
        {"ptzrectangle", RESPONSE_TYPE_PTZ_RECTANGLE},
        {"PTZCOMMAND", RESPONSE_TYPE_PTZ_COMMAND},
        {"preset", RESPONSE_TYPE_PRESET},
        {"output", RESPONSE_TYPE_OUTPUT},
        {"ChangeLiveCompressionRate", RESPONSE_TYPE_CHANGE_LIVE_COMPRESSION_RATE},
        {"goto", RESPONSE_TYPE_MEDIA},
        {"begin", RESPONSE_TYPE_MEDIA},
        {"end", RESPONSE_TYPE_MEDIA},
        {"next", RESPONSE_TYPE_MEDIA},
        {"previous", RESPONSE_TYPE_MEDIA},
        {"NextSequence", RESPONSE_TYPE_MEDIA},
        {"previoussequence", RESPONSE_TYPE_MEDIA},
        {"Live", RESPONSE_TYPE_MEDIA},
        {"setpreset", RESPONSE_TYPE_SET_PRESET},
        {"GetPresetList", RESPONSE_TYPE_PRESET_LIST},
    };
    // Enough for every reader to accept the response.
    const std::string sValues = Element("requestid", "12") + Element("connected", "yes") + Element("alarms", "") +
                                Element("width", "1") + Element("height", "1") + Element("depth", "1") +
                                Element("fps", "1") + Element("result", "1");
    for (const auto& c : cases)
    {
        // The same values go with every name, so the method name alone decides which record comes
        // back.
        std::unique_ptr<CmResponseBase> pResponse = Method(MethodBlock(Element("methodname", c.pszName) + sValues));
        ASSERT_NE(nullptr, pResponse) << c.pszName;
        EXPECT_EQ(c.nType, pResponse->nType) << c.pszName;
        EXPECT_EQ(12, pResponse->nRequestId) << c.pszName;
    }

    // Only a whole name counts: an extra letter, inner spaces or an empty name gives no record,
    // even though the remaining values would satisfy a reader.
    const char* const unknown[] = {"", "connects", "ptzz", "livepackage", "get preset list"};
    for (const char* pszName : unknown)
    {
        EXPECT_EQ(nullptr, Method(MethodBlock(Element("methodname", pszName) + sValues))) << pszName;
    }
}

TEST_F(ResponseParserTest, ConnectResponses)
{
    // A positive answer without a camera element is still a record; its markup is just empty.
    std::unique_ptr<CmConnectResponse> pConnect =
        MethodAs<CmConnectResponse>(MethodBlock(Element("methodname", "CONNECT") + Element("requestid", "0") +
                                                Element("connected", "Yes") + Element("serverversion", "2.1")),
                                    RESPONSE_TYPE_CONNECT);
    ASSERT_NE(nullptr, pConnect);
    EXPECT_EQ(0, pConnect->nRequestId);
    EXPECT_TRUE(pConnect->bConnected);
    EXPECT_EQ("", pConnect->sCameraXml);
    EXPECT_EQ("", pConnect->sErrorReason);
    EXPECT_EQ(2, pConnect->nServerVersionMajor);
    EXPECT_EQ(1, pConnect->nServerVersionMinor);

    // A positive answer takes the camera markup; an error reason is ignored.
    pConnect = MethodAs<CmConnectResponse>(
        MethodBlock(Element("methodname", "connect") + Element("requestid", "0") + Element("connected", "yes") +
                    Element("errorreason", "ignored") +
                    "\r\n  <camera id=\"7\">\r\n    <displayname>Gate &amp; Yard</displayname>\r\n"
                    "  </camera>\r\n"),
        RESPONSE_TYPE_CONNECT);
    ASSERT_NE(nullptr, pConnect);
    // Whitespace between the elements is gone, but the ampersand is still escaped, so the kept
    // text can be parsed as XML again.
    EXPECT_EQ("<camera id=\"7\"><displayname>Gate &amp; Yard</displayname></camera>", pConnect->sCameraXml);
    EXPECT_EQ("", pConnect->sErrorReason);

    // A negative answer needs its reason.
    const std::string sRefused =
        Element("methodname", "connect") + Element("requestid", "0") + Element("connected", "no");
    EXPECT_EQ(nullptr, Method(MethodBlock(sRefused)));
    // The camera element is there to show the reverse of the positive case: a refusal keeps the
    // reason and drops the markup.
    pConnect = MethodAs<CmConnectResponse>(MethodBlock(sRefused + Element("errorreason", "denied") + "<camera/>"),
                                           RESPONSE_TYPE_CONNECT);
    ASSERT_NE(nullptr, pConnect);
    EXPECT_FALSE(pConnect->bConnected);
    EXPECT_EQ("denied", pConnect->sErrorReason);
    EXPECT_EQ("", pConnect->sCameraXml);

    // Without "connected", or with a negative request id, there is no record.
    EXPECT_EQ(nullptr, Method(MethodBlock(Element("methodname", "connect") + Element("requestid", "0"))));
    EXPECT_EQ(nullptr, Method(MethodBlock(Element("methodname", "connect") + Element("requestid", "-2") +
                                          Element("connected", "yes"))));
}

// Both parts default to 0 and are read as leading integers. The minor part counts only when the
// dot directly follows the major digits, so "3 .4" gives 3 and 0 while " 3. 4" gives 3 and 4. With
// no major digits, as in "x.1", the minor stays 0 too. Anything after the minor digits is ignored,
// and a number too large for 32 bits stops at 2147483647.
TEST_F(ResponseParserTest, ServerVersionIsReadAsMajorDotMinor)
{
    const struct
    {
        const char* pszVersion;
        int32_t nMajor;
        int32_t nMinor;
    } cases[] = {
        {"6.5", 6, 5},  {"7", 7, 0},     {"x.1", 0, 0},     {"8.-2", 8, -2},
        {"3 .4", 3, 0}, {" 3. 4", 3, 4}, {"10.2.9", 10, 2}, {"99999999999.1", 2147483647, 1},
    };
    for (const auto& c : cases)
    {
        std::unique_ptr<CmConnectResponse> pConnect = MethodAs<CmConnectResponse>(
            MethodBlock(Element("methodname", "connect") + Element("requestid", "0") + Element("connected", "yes") +
                        Element("serverversion", c.pszVersion)),
            RESPONSE_TYPE_CONNECT);
        ASSERT_NE(nullptr, pConnect) << c.pszVersion;
        EXPECT_EQ(c.nMajor, pConnect->nServerVersionMajor) << c.pszVersion;
        EXPECT_EQ(c.nMinor, pConnect->nServerVersionMinor) << c.pszVersion;
    }
}

// Leading space and a sign are accepted, and reading stops at the first character that is not a
// digit, so " +17abc" is 17. Text without digits is 0, which is a valid id, whereas a missing or
// empty element is -1. Unlike plain atoi, an oversized number has a defined result, the largest
// 32-bit value.
TEST_F(ResponseParserTest, RequestIdIsReadLikeAtoi)
{
    const struct
    {
        std::string sRequestId;  // the element, or nothing
        int32_t nStop;           // the stop record's id, -1 for no record
        int32_t nAcknowledged;   // the goto acknowledgement's id
    } cases[] = {
        {"", -1, -1},
        {"<requestid/>", -1, -1},
        {Element("requestid", "42"), 42, 42},
        {Element("requestid", " +17abc"), 17, 17},
        {Element("requestid", "abc"), 0, 0},
        {Element("requestid", "-3"), -1, -3},
        {Element("requestid", "99999999999"), 2147483647, 2147483647},
    };
    for (const auto& c : cases)
    {
        // The same element goes through two readers because they treat negative ids differently:
        // stop gives no record, while the goto acknowledgement passes the value on. With "-3",
        // stop returns null and goto returns -3.
        std::unique_ptr<CmResponseBase> pStop = Method(MethodBlock(Element("methodname", "stop") + c.sRequestId));
        if (c.nStop < 0)
        {
            EXPECT_EQ(nullptr, pStop) << c.sRequestId;
        }
        else
        {
            ASSERT_NE(nullptr, pStop) << c.sRequestId;
            EXPECT_EQ(c.nStop, pStop->nRequestId) << c.sRequestId;
        }

        std::unique_ptr<CmMediaResponse> pAck =
            MethodAs<CmMediaResponse>(MethodBlock(Element("methodname", "goto") + c.sRequestId), RESPONSE_TYPE_MEDIA);
        ASSERT_NE(nullptr, pAck) << c.sRequestId;
        EXPECT_EQ(c.nAcknowledged, pAck->nRequestId) << c.sRequestId;
    }
}

// An XML reply to a media request only confirms it, so the record has no buffer. Its times are 0,
// which differs from a media header, where times that were not sent are -1.
TEST_F(ResponseParserTest, AcknowledgementCarriesNoFrame)
{
    std::unique_ptr<CmMediaResponse> pAck = MethodAs<CmMediaResponse>(
        MethodBlock(Element("methodname", "live") + Element("requestid", "8") + Element("compressionrate", "100")),
        RESPONSE_TYPE_MEDIA);
    ASSERT_NE(nullptr, pAck);
    EXPECT_EQ(8, pAck->nRequestId);
    EXPECT_EQ(0, pAck->nPrevMs);
    EXPECT_EQ(0, pAck->nCurrentMs);
    EXPECT_EQ(0, pAck->nNextMs);
    EXPECT_EQ(0.0, pAck->dMotionLevel);
    EXPECT_EQ("", pAck->sSequenceId);
    EXPECT_FALSE(pAck->bHasMotion);
    EXPECT_EQ(0, pAck->nContentLength);
    EXPECT_EQ(nullptr, pAck->pData);
    EXPECT_EQ(0u, pAck->nDataSize);
}

TEST_F(ResponseParserTest, AlarmsAndPresetReaders)
{
    const std::string sId = Element("requestid", "4");

    // Alarm markup takes precedence: when it is present, the error reason is left out of the
    // record.
    std::unique_ptr<CmAlarmsResponse> pAlarms =
        MethodAs<CmAlarmsResponse>(MethodBlock(Element("methodname", "alarms") + sId + Element("errorreason", "r") +
                                               "<alarms><alarm n=\"1\"/></alarms>"),
                                   RESPONSE_TYPE_ALARMS);
    ASSERT_NE(nullptr, pAlarms);
    EXPECT_EQ("<alarms><alarm n=\"1\"/></alarms>", pAlarms->sAlarmsXml);
    EXPECT_EQ("", pAlarms->sErrorReason);
    pAlarms = MethodAs<CmAlarmsResponse>(
        MethodBlock(Element("methodname", "alarms") + sId + Element("errorreason", "none")), RESPONSE_TYPE_ALARMS);
    ASSERT_NE(nullptr, pAlarms);
    EXPECT_EQ("", pAlarms->sAlarmsXml);
    EXPECT_EQ("none", pAlarms->sErrorReason);
    // With neither alarms nor an error reason there is nothing to report, and no record is made.
    EXPECT_EQ(nullptr, Method(MethodBlock(Element("methodname", "alarms") + sId)));

    std::unique_ptr<CmSetPresetResponse> pSet = MethodAs<CmSetPresetResponse>(
        MethodBlock(Element("methodname", "setpreset") + sId + Element("result", "70005")), RESPONSE_TYPE_SET_PRESET);
    ASSERT_NE(nullptr, pSet);
    // The result is kept in 16 bits and wraps, so 70005 is stored as 4469.
    EXPECT_EQ(70005 - 65536, pSet->nResult);
    pSet =
        MethodAs<CmSetPresetResponse>(MethodBlock(Element("methodname", "setpreset") + sId), RESPONSE_TYPE_SET_PRESET);
    ASSERT_NE(nullptr, pSet);
    // A missing result reads as 0 and does not prevent the record, so 0 alone does not show that
    // the server sent a result.
    EXPECT_EQ(0, pSet->nResult);

    // The result, when there is one, is also the markup kept.
    std::unique_ptr<CmPresetListResponse> pList = MethodAs<CmPresetListResponse>(
        MethodBlock(Element("methodname", "getpresetlist") + sId + Element("result", "3") + "<presets><p/></presets>"),
        RESPONSE_TYPE_PRESET_LIST);
    ASSERT_NE(nullptr, pList);
    EXPECT_EQ(3, pList->nResult);
    EXPECT_EQ("<result>3</result>", pList->sPresetsXml);
    pList = MethodAs<CmPresetListResponse>(
        MethodBlock(Element("methodname", "getpresetlist") + sId + "<presets><p/></presets>"),
        RESPONSE_TYPE_PRESET_LIST);
    ASSERT_NE(nullptr, pList);
    EXPECT_EQ(0, pList->nResult);
    EXPECT_EQ("<presets><p/></presets>", pList->sPresetsXml);
    // The preset list reader needs at least a result or some list markup; a request id alone is
    // not enough.
    EXPECT_EQ(nullptr, Method(MethodBlock(Element("methodname", "getpresetlist") + sId)));
}

// Width and frame rate handle large values differently. The width wraps to 16 bits, so 70000
// becomes 70000 - 65536 = 4464. The frame rate is cut to a whole number and held between 1 and
// 32767: 29.97 gives 29, 0.5 and -3 and "abc" give 1, and 1e9 gives 32767.
TEST_F(ResponseParserTest, AviInformation)
{
    const struct
    {
        const char* pszWidth;
        const char* pszFps;
        int16_t nWidth;
        int16_t nFps;
    } cases[] = {
        {"640", "29.97", 640, 29}, {"640", "0.5", 640, 1},    {"640", "abc", 640, 1},
        {"640", "-3", 640, 1},     {"70000", "25", 4464, 25}, {"1", "1e9", 1, 32767},
    };
    for (const auto& c : cases)
    {
        std::unique_ptr<CmAviInfoResponse> pAvi = MethodAs<CmAviInfoResponse>(
            MethodBlock(Element("methodname", "aviinformation") + Element("requestid", "2") +
                        Element("width", c.pszWidth) + Element("height", "480") + Element("depth", "24") +
                        Element("fps", c.pszFps)),
            RESPONSE_TYPE_AVI_INFO);
        ASSERT_NE(nullptr, pAvi) << c.pszWidth << " " << c.pszFps;
        EXPECT_EQ(c.nWidth, pAvi->nWidth);
        EXPECT_EQ(480, pAvi->nHeight);
        EXPECT_EQ(24, pAvi->nDepth);
        EXPECT_EQ(c.nFps, pAvi->nFps) << c.pszFps;
    }
    // Depth is missing here. The reader has no default for it and returns no record.
    EXPECT_EQ(nullptr, Method(MethodBlock(Element("methodname", "aviinformation") + Element("requestid", "2") +
                                          Element("width", "1") + Element("height", "1") + Element("fps", "1"))));
}

TEST_F(ResponseParserTest, MalformedMethodResponsesGiveNoRecord)
{
    const std::string sStop = Element("methodname", "stop") + Element("requestid", "1");
    const std::string blocks[] = {
        "<methodresponse>" + sStop + TERMINATOR,                            // never closed
        "<methodresponse>" + sStop + "</methodresponse>",                   // no terminator
        "<methodresponse>" + sStop + "</methodresponse><x/>" + TERMINATOR,  // two documents
        "<other>" + sStop + "</other>" + TERMINATOR,                        // another root
        MethodBlock(Element("requestid", "1")),                             // no method name
        "",
        "\r\n",
    };
    for (const std::string& sBlock : blocks)
    {
        EXPECT_EQ(nullptr, Method(sBlock)) << sBlock;
    }
    // The length is positive, so it must be the null pointer itself that is refused.
    EXPECT_EQ(nullptr, parser.ParseMethodResponse(nullptr, 40));
    // The length, not the bytes, decides where the block ends.
    const std::string sValid = MethodBlock(sStop);
    EXPECT_EQ(nullptr, parser.ParseMethodResponse(sValid.data(), -1));
    // One byte less cuts the final line feed, which leaves the terminator incomplete.
    EXPECT_EQ(nullptr, parser.ParseMethodResponse(sValid.data(), static_cast<int32_t>(sValid.size()) - 1));
    // The same bytes at full length do parse, so the two refusals above come from the length
    // alone.
    EXPECT_NE(nullptr, Method(sValid));
}

TEST_F(ResponseParserTest, MediaHeaderWithRequestIdAndLengthOnly)
{
    // Times that were not sent are -1, so they can be told apart from a time of 0. The default
    // trailer adds four bytes to the buffer, 320 + 4 = 324.
    std::unique_ptr<CmMediaResponse> pMedia = Media("ImageResponse\r\nRequestId: 5\r\nContent-length: 320\r\n\r\n");
    ASSERT_NE(nullptr, pMedia);
    EXPECT_EQ(RESPONSE_TYPE_MEDIA, pMedia->nType);
    EXPECT_EQ(5, pMedia->nRequestId);
    EXPECT_EQ(320, pMedia->nContentLength);
    EXPECT_EQ(-1, pMedia->nPrevMs);
    EXPECT_EQ(-1, pMedia->nCurrentMs);
    EXPECT_EQ(-1, pMedia->nNextMs);
    EXPECT_EQ(0.0, pMedia->dMotionLevel);
    EXPECT_EQ("", pMedia->sSequenceId);
    EXPECT_FALSE(pMedia->bHasMotion);
    ASSERT_NE(nullptr, pMedia->pData);
    EXPECT_EQ(324u, pMedia->nDataSize);
}

TEST_F(ResponseParserTest, MediaHeaderReadsEveryLineInAnyOrder)
{
    // The unknown X-Other line is skipped, times may be negative, and the sequence id keeps its
    // inner space. With a trailer of 0 the buffer is exactly the content length.
    std::unique_ptr<CmMediaResponse> pMedia =
        Media("ImageResponse\r\nNext: 1136073600040\r\nX-Other: 1\r\nContent-length: 160\r\n"
              "SequenceId: seq 7\r\nCurrent: 1136073600020\r\nMotionLevel: 12.5\r\n"
              "HasMotion: 3\r\nPrev: -20\r\nRequestId: 11\r\n\r\n",
              0);
    ASSERT_NE(nullptr, pMedia);
    EXPECT_EQ(11, pMedia->nRequestId);
    EXPECT_EQ(-20, pMedia->nPrevMs);
    EXPECT_EQ(1136073600020LL, pMedia->nCurrentMs);
    EXPECT_EQ(1136073600040LL, pMedia->nNextMs);
    // 12.5 has an exact binary form, so comparing for equality is reliable; the same goes for 0.25
    // in the next test.
    EXPECT_EQ(12.5, pMedia->dMotionLevel);
    EXPECT_EQ("seq 7", pMedia->sSequenceId);
    EXPECT_TRUE(pMedia->bHasMotion);
    EXPECT_EQ(160, pMedia->nContentLength);
    EXPECT_EQ(160u, pMedia->nDataSize);
}

TEST_F(ResponseParserTest, MediaHeaderValues)
{
    // Only a positive HasMotion counts as motion. A negative or non-numeric motion level becomes
    // 0, and text after a number is ignored, as in "12 bytes".
    const std::string sBase = "ImageResponse\r\nRequestId: 5\r\n";
    const struct
    {
        std::string sLines;
        bool bHasMotion;
        double dMotionLevel;
        int32_t nContentLength;
    } cases[] = {
        {"HasMotion: 0\r\nContent-length: 8\r\n", false, 0.0, 8},
        {"HasMotion: 3\r\nContent-length: 8\r\n", true, 0.0, 8},
        {"HasMotion: -3\r\nContent-length: 8\r\n", false, 0.0, 8},
        {"MotionLevel: -2.5\r\nContent-length: 8\r\n", false, 0.0, 8},
        {"MotionLevel:  +0.25x\r\nContent-length: 8\r\n", false, 0.25, 8},
        {"MotionLevel: nan\r\nContent-length: 8\r\n", false, 0.0, 8},
        {"Content-length: 0\r\n", false, 0.0, 0},
        {"Content-length:  12 bytes\r\n", false, 0.0, 12},
    };
    for (const auto& c : cases)
    {
        std::unique_ptr<CmMediaResponse> pMedia = Media(sBase + c.sLines + "\r\n");
        ASSERT_NE(nullptr, pMedia) << c.sLines;
        EXPECT_EQ(c.bHasMotion, pMedia->bHasMotion) << c.sLines;
        EXPECT_EQ(c.dMotionLevel, pMedia->dMotionLevel) << c.sLines;
        EXPECT_EQ(c.nContentLength, pMedia->nContentLength) << c.sLines;
        // A content length of 0 is valid and still gives a buffer, holding just the four trailer
        // bytes.
        EXPECT_EQ(static_cast<size_t>(c.nContentLength) + 4, pMedia->nDataSize) << c.sLines;
        EXPECT_NE(nullptr, pMedia->pData) << c.sLines;
    }
}

TEST_F(ResponseParserTest, MediaHeaderWithoutUsableRequestIdOrLengthIsDropped)
{
    // 16777217 is 2^24 + 1. 4294967616 is 2^32 + 320, so cutting it to 32 bits would leave an
    // acceptable 320; the range has to be checked before narrowing. The last length does not fit
    // in 64 bits either. In the exact-name cases, a lower-case name or a missing space after the
    // colon means the line is not found.
    const std::string blocks[] = {
        "ImageResponse\r\nContent-length: 8\r\n\r\n",
        "ImageResponse\r\nRequestId: 5\r\n\r\n",
        "ImageResponse\r\nRequestId: -1\r\nContent-length: 8\r\n\r\n",
        "ImageResponse\r\nRequestId: 5\r\nContent-length: -1\r\n\r\n",
        // the name is the last thing in the text, or no carriage return follows
        "ImageResponse\r\nContent-length: 8\r\nRequestId: ",
        "ImageResponse\r\nContent-length: 8\r\nRequestId: 5",
        "ImageResponse\r\nContent-length: 8\n\nRequestId: 5\n\n",
        // lengths that would allocate absurd buffers
        "ImageResponse\r\nRequestId: 5\r\nContent-length: -2\r\n\r\n",
        "ImageResponse\r\nRequestId: 5\r\nContent-length: 16777217\r\n\r\n",
        "ImageResponse\r\nRequestId: 5\r\nContent-length: 4294967616\r\n\r\n",
        "ImageResponse\r\nRequestId: 5\r\nContent-length: 99999999999999999999\r\n\r\n",
        // names are matched exactly
        "ImageResponse\r\nrequestid: 5\r\nContent-length: 8\r\n\r\n",
        "ImageResponse\r\nRequestId:5\r\nContent-length: 8\r\n\r\n",
    };
    for (const std::string& sBlock : blocks)
    {
        EXPECT_EQ(nullptr, Media(sBlock)) << sBlock;
    }
    EXPECT_EQ(nullptr, parser.ParseMediaHeader(nullptr, 10, 4));
    // The header itself is valid; the negative trailer is the reason for the refusal.
    EXPECT_EQ(nullptr, Media("ImageResponse\r\nRequestId: 5\r\nContent-length: 8\r\n\r\n", -1));

    // The largest accepted length.
    std::unique_ptr<CmMediaResponse> pLargest = Media(
        "ImageResponse\r\nRequestId: 5\r\nContent-length: " + std::to_string(MAX_MEDIA_CONTENT_LENGTH) + "\r\n\r\n");
    ASSERT_NE(nullptr, pLargest);
    // The limit applies to the content length only, so the buffer may exceed it by the trailer.
    EXPECT_EQ(static_cast<size_t>(MAX_MEDIA_CONTENT_LENGTH) + 4, pLargest->nDataSize);
}

TEST_F(ResponseParserTest, LivePackageKeepsTheWholeBlock)
{
    // The explicit length is needed because of the zero byte in the middle, where construction
    // from a plain C string would stop.
    const std::string sBlock("<livepackage>status\0text\r\n\r\n", 29);
    std::unique_ptr<CmLiveStatusInfoResponse> pLive(
        parser.ParseLiveStatus(sBlock.data(), static_cast<int32_t>(sBlock.size())));
    ASSERT_NE(nullptr, pLive);
    EXPECT_EQ(RESPONSE_TYPE_LIVE_STATUS_INFO, pLive->nType);
    // No request id is read from the block, so the record holds 0.
    EXPECT_EQ(0, pLive->nRequestId);
    // std::string comparison covers length and every byte, so text cut at the embedded zero would
    // fail here.
    EXPECT_EQ(sBlock, pLive->sText);

    // A zero length, a negative length and a null pointer each give no record.
    EXPECT_EQ(nullptr, parser.ParseLiveStatus(sBlock.data(), 0));
    EXPECT_EQ(nullptr, parser.ParseLiveStatus(sBlock.data(), -4));
    EXPECT_EQ(nullptr, parser.ParseLiveStatus(nullptr, 4));
}

// Any bytes: no crash, and whatever comes back is consistent.
TEST_F(ResponseParserTest, ArbitraryBlocksNeverBreakTheParser)
{
    // Two method responses and one media header. Each goes to both parsers, so each parser also
    // meets input meant for the other.
    const std::string seeds[] = {
        MethodBlock(Element("methodname", "connect") + Element("requestid", "0") + Element("connected", "no") +
                    Element("errorreason", "x")),
        MethodBlock(Element("methodname", "aviinformation") + Element("requestid", "1") + Element("width", "1") +
                    Element("height", "1") + Element("depth", "1") + Element("fps", "1")),
        "ImageResponse\r\nRequestId: 5\r\nPrev: 1\r\nCurrent: 2\r\nNext: 3\r\nMotionLevel: 1.5\r\n"
        "SequenceId: s\r\nHasMotion: 1\r\nContent-length: 64\r\n\r\n",
    };
    // The fixed seed gives the same sequence on every run, so a failure can be reproduced.
    std::mt19937 random(777);
    for (const std::string& sSeed : seeds)
    {
        // Tries every prefix, from the empty block to the whole seed, so the text breaks off once
        // at each possible position. The method result is not examined here; holding it frees the
        // record.
        for (size_t n = 0; n <= sSeed.size(); ++n)
        {
            std::unique_ptr<CmResponseBase> pMethod(parser.ParseMethodResponse(sSeed.data(), static_cast<int32_t>(n)));
            std::unique_ptr<CmMediaResponse> pMedia(parser.ParseMediaHeader(sSeed.data(), static_cast<int32_t>(n), 4));
            if (pMedia)
            {
                EXPECT_EQ(static_cast<size_t>(pMedia->nContentLength) + 4, pMedia->nDataSize);
            }
        }
        for (int i = 0; i < 1500; ++i)
        {
            // Each round starts from a fresh copy, so damage does not build up and most of the
            // block keeps its shape, which lets altered blocks get past the first checks.
            std::string sBlock = sSeed;
            // Between one and six bytes are overwritten. Positions may repeat, and a new byte may
            // equal the old one, so some rounds change less.
            int nChanges = 1 + static_cast<int>(random() % 6);
            for (int k = 0; k < nChanges; ++k)
                sBlock[random() % sBlock.size()] = static_cast<char>(random() % 256);
            int32_t nLength = static_cast<int32_t>(sBlock.size());
            std::unique_ptr<CmResponseBase> pMethod(parser.ParseMethodResponse(sBlock.data(), nLength));
            if (pMethod)
            {
                // This range relies on the connect type having the lowest value and the preset
                // list type the highest among the method record types. A new type outside it needs
                // these bounds moved.
                EXPECT_GE(pMethod->nType, RESPONSE_TYPE_CONNECT);
                EXPECT_LE(pMethod->nType, RESPONSE_TYPE_PRESET_LIST);
            }
            std::unique_ptr<CmMediaResponse> pMedia(parser.ParseMediaHeader(sBlock.data(), nLength, 4));
            if (pMedia)
            {
                EXPECT_GE(pMedia->nContentLength, 0);
                EXPECT_LE(pMedia->nContentLength, MAX_MEDIA_CONTENT_LENGTH);
                EXPECT_EQ(static_cast<size_t>(pMedia->nContentLength) + 4, pMedia->nDataSize);
                // A NaN would also fail this comparison, so the check covers more than the sign.
                EXPECT_GE(pMedia->dMotionLevel, 0.0);
            }
        }
    }
}

}  // namespace
