/*
 * Checks the exact text of the requests CmCommandRequestBuilder produces, and when it declines to
 * produce one. Expected texts come from Request, which wraps a method call in the XML declaration
 * and the closing blank line, so the tests compare whole messages as sent. Escaping is checked a
 * second way, by loading the built text through CmDomWrapper and reading the values back. The last
 * test follows the builder from one thread to another and back.
 */
#include "imageserver/CommandRequestBuilder.h"

#include "foundation/DomWrapper.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace
{

const std::string DECLARATION = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
const std::string TERMINATOR = "\r\n\r\n";

// Adds no separators of its own, so a stray space or newline anywhere in the built request fails
// the comparison.
std::string Request(const std::string& sMethodCall)
{
    return DECLARATION + sMethodCall + TERMINATOR;
}

// 2006-01-01T00:00:00Z: 36 years after 1970, nine of them leap years.
const int64_t MS_2006 = (36LL * 365 + 9) * 24 * 60 * 60 * 1000;

TEST(RequestBuilderTest, RequestsAreBuiltByteForByte)
{
    // One builder makes all eight requests before the first comparison, so content left over from
    // an earlier request would show up in a later one.
    CmCommandRequestBuilder builder;
    const struct
    {
        std::string sBuilt;
        std::string sExpected;
    } cases[] = {
        {builder.BuildStopRequest(7),
         Request("<methodcall><requestid>7</requestid><methodname>stop</methodname></methodcall>")},
        {builder.BuildStopRequest(-12),
         Request("<methodcall><requestid>-12</requestid><methodname>stop</methodname></methodcall>")},
        {builder.BuildGotoRequest(3, MS_2006, 100),
         Request("<methodcall><requestid>3</requestid><methodname>goto</methodname>"
                 "<time>1136073600000</time><compressionrate>100</compressionrate></methodcall>")},
        {builder.BuildGotoRequest(2147483647, -1, -100),
         Request("<methodcall><requestid>2147483647</requestid><methodname>goto</methodname>"
                 "<time>-1</time><compressionrate>-100</compressionrate></methodcall>")},
        {builder.BuildLiveRequest(4, 100, ""),
         Request("<methodcall><requestid>4</requestid><methodname>live</methodname>"
                 "<compressionrate>100</compressionrate></methodcall>")},
        {builder.BuildLiveRequest(4, 100, " \t\r\n "),
         Request("<methodcall><requestid>4</requestid><methodname>live</methodname>"
                 "<compressionrate>100</compressionrate></methodcall>")},
        {builder.BuildLiveRequest(5, 100, "a=\"1\""),
         Request("<methodcall><requestid>5</requestid><methodname>live</methodname>"
                 "<compressionrate>100</compressionrate><attributes a=\"1\"/></methodcall>")},
        {builder.BuildLiveRequest(6, 50, "  a=\"1\"  b='x &amp; y'\t"),
         Request("<methodcall><requestid>6</requestid><methodname>live</methodname>"
                 "<compressionrate>50</compressionrate><attributes a=\"1\"  b='x &amp; y'/>"
                 "</methodcall>")},
    };
    // Attribute text that is empty or only whitespace gives no attributes element. Otherwise the
    // outer whitespace is trimmed, while inner spacing, quote style and entities stay as given, as
    // the request with id 6 shows.
    for (const auto& c : cases)
        EXPECT_EQ(c.sExpected, c.sBuilt);
}

// The connect request carries a password: compared without printing it.
TEST(RequestBuilderTest, ConnectRequestCarriesAllFiveParameters)
{
    CmCommandRequestBuilder builder;
    // The empty connect parameter must still give an element, written as an open and close pair
    // and not as a self-closing tag.
    std::string sText = builder.BuildConnectRequest(0, "operator", "pw", "{4F2A}", "", false);
    EXPECT_TRUE(sText == Request("<methodcall><requestid>0</requestid><methodname>connect</methodname>"
                                 "<username>operator</username><password>pw</password>"
                                 "<cameraid>{4F2A}</cameraid><alwaysstdjpeg>no</alwaysstdjpeg>"
                                 "<connectparam></connectparam></methodcall>"));

    sText = builder.BuildConnectRequest(0, "u", "pw", "c", "p=1", true);
    EXPECT_TRUE(sText == Request("<methodcall><requestid>0</requestid><methodname>connect</methodname>"
                                 "<username>u</username><password>pw</password><cameraid>c</cameraid>"
                                 "<alwaysstdjpeg>yes</alwaysstdjpeg><connectparam>p=1</connectparam>"
                                 "</methodcall>"));
}

TEST(RequestBuilderTest, MarkupInTextIsEscapedAndTheRequestStaysWellFormed)
{
    // The password contains its own closing tag, so without escaping it would end the element
    // early and add a stray x element.
    const std::string sPassword = "a<b&c>\"d</password><x>";
    CmCommandRequestBuilder builder;
    std::string sText = builder.BuildConnectRequest(0, "<user>", sPassword, "c&d", "<p/>", false);
    ASSERT_FALSE(sText.empty());
    // The double quote stays as it is, because element text only needs the angle brackets and the
    // ampersand escaped.
    EXPECT_TRUE(sText.find("<password>a&lt;b&amp;c&gt;\"d&lt;/password&gt;&lt;x&gt;</password>") != std::string::npos);
    EXPECT_NE(std::string::npos, sText.find("<username>&lt;user&gt;</username>"));

    // Read back, every value is the caller's text.
    ASSERT_EQ(0u, sText.find(DECLARATION));
    ASSERT_EQ(sText.size() - TERMINATOR.size(), sText.rfind(TERMINATOR));
    CmDomWrapper wrapper;
    // The terminator is cut off first, so the wrapper gets just the XML document.
    CmDomDocument document = wrapper.LoadDocument(sText.substr(0, sText.size() - TERMINATOR.size()));
    ASSERT_FALSE(document.IsNull());
    EXPECT_TRUE(wrapper.GetNodeText(wrapper.SelectNode(document, "/methodcall/password", 0)) == sPassword);
    EXPECT_EQ("<user>", wrapper.GetNodeText(wrapper.SelectNode(document, "/methodcall/username", 0)));
    EXPECT_EQ("c&d", wrapper.GetNodeText(wrapper.SelectNode(document, "/methodcall/cameraid", 0)));
    EXPECT_EQ("<p/>", wrapper.GetNodeText(wrapper.SelectNode(document, "/methodcall/connectparam", 0)));
    // Indexes start at 0 and a connect request has seven children, 0 to 6. A node at index 7 would
    // mean that some value had turned into markup.
    EXPECT_TRUE(wrapper.SelectNode(document, "/methodcall/*", 7).IsNull());
}

// The attribute text goes into the request verbatim, so text that is not
// plain attribute syntax must not produce a request at all.
TEST(RequestBuilderTest, LiveRequestRefusesAttributeTextThatIsNotAttributes)
{
    // The first two texts would still give well-formed XML once placed inside the attributes tag:
    // the first adds a second methodname, the second a second attributes element. Checking only
    // that the finished request parses would therefore let them through.
    const char* const texts[] = {
        "a=\"1\"/><methodname>stop</methodname><x y=\"2\"",
        "a=\"1\"></attributes><attributes b=\"2\"",
        "a=1",
        "a",
        "a=\"<\"",
        "a=\"&x;\"",
        "a=\"&#;\"",
        "a=\"1\" a=\"2\"",
        "/",
    };
    CmCommandRequestBuilder builder;
    // An empty string is how the builder reports a refusal.
    for (const char* pszText : texts)
        EXPECT_EQ("", builder.BuildLiveRequest(1, 100, pszText)) << pszText;
    // Decimal, hexadecimal and predefined references are valid in an attribute value, so the
    // refusal of bad references must not reach these.
    EXPECT_NE("", builder.BuildLiveRequest(1, 100, "a=\"&#60;&#x3E;&lt;\""));
}

TEST(RequestBuilderTest, WrapperFollowsTheCallingThread)
{
    const std::string sStop = Request("<methodcall><requestid>1</requestid><methodname>stop</methodname></methodcall>");
    CmCommandRequestBuilder builder;
    // A default-constructed id stands for no thread: the builder has no owner until its first
    // build.
    EXPECT_EQ(std::thread::id(), builder.GetOwnerThreadId());

    EXPECT_EQ(sStop, builder.BuildStopRequest(1));
    EXPECT_EQ(std::this_thread::get_id(), builder.GetOwnerThreadId());

    std::string sOnOther;
    std::thread::id nOther;
    std::thread::id nOwnerOnOther;
    // The thread only records its results. The captured locals outlive it because of the join,
    // which also makes them readable here without a lock.
    std::thread other([&] {
        nOther = std::this_thread::get_id();
        sOnOther = builder.BuildStopRequest(1);
        nOwnerOnOther = builder.GetOwnerThreadId();
    });
    other.join();
    EXPECT_EQ(sStop, sOnOther);
    EXPECT_EQ(nOther, nOwnerOnOther);

    // Ownership has to come back as well, so a builder that adopted only its first or its latest
    // new thread would fail here.
    EXPECT_EQ(sStop, builder.BuildStopRequest(1));
    EXPECT_EQ(std::this_thread::get_id(), builder.GetOwnerThreadId());
}

}  // namespace
