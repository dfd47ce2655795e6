/*
 * Pins down what the XML wrapper accepts, how it writes markup and how it reports failure. A
 * typical path loads or creates a document, selects a node by XPath and then reads it as markup or
 * text, or appends to it. Failures come back as null handles, false or empty strings. The wrapper
 * also keeps a last-error text, which some failures set and others leave alone, and which later
 * successes do not clear. For that reason tests that look at the error of one particular case use
 * a fresh wrapper.
 */
#include "foundation/DomWrapper.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace
{

struct CmSerialisationCase
{
    const char* pszInput;
    const char* pszPath;
    const char* pszExpected;
};

TEST(DomWrapperTest, GetNodeXmlWritesRawMarkup)
{
    // Each case loads the input, takes the first match of the path and compares its markup
    // exactly.
    const CmSerialisationCase cases[] = {
        // declaration dropped, whitespace between elements dropped
        {"<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<a>\r\n  <b>x</b>\r\n  <c/>\r\n</a>", "/a",
         "<a><b>x</b><c/></a>"},
        // an element without content is one empty-element tag, without a space
        {"<a><attributes></attributes></a>", "/a/attributes", "<attributes/>"},
        // text is escaped as markup requires
        {"<t>a&lt;b&amp;c&gt;d</t>", "/t", "<t>a&lt;b&amp;c&gt;d</t>"},
        // character references come back as the characters they stand for
        {"<t>&#65;&#x42;</t>", "/t", "<t>AB</t>"},
        // attributes are kept, values quoted and escaped
        {"<a x='1&quot;2' y=\"&lt;\"/>", "/a", "<a x=\"1&quot;2\" y=\"&lt;\"/>"},
        // a text node and an attribute on their own
        {"<a x=\"v&amp;w\">t&amp;u</a>", "/a/text()", "t&amp;u"},
        {"<a x=\"v&amp;w\">t&amp;u</a>", "/a/@x", "x=\"v&amp;w\""},
        // the document itself: its element, nothing around it
        {"<!-- note --><r><s/></r>", "/", "<r><s/></r>"},
    };
    for (const CmSerialisationCase& c : cases)
    {
        CmDomWrapper wrapper;
        CmDomDocument document = wrapper.LoadDocument(c.pszInput);
        ASSERT_FALSE(document.IsNull()) << c.pszInput << ": " << wrapper.GetLastErrorText();
        CmDomNode node = wrapper.SelectNode(document, c.pszPath, 0);
        ASSERT_FALSE(node.IsNull()) << c.pszInput << " " << c.pszPath;
        EXPECT_EQ(c.pszExpected, wrapper.GetNodeXml(node)) << c.pszInput << " " << c.pszPath;
    }
}

TEST(DomWrapperTest, BuiltDocumentSerialisesByteForByte)
{
    CmDomWrapper wrapper;
    CmDomDocument document = wrapper.CreateDocument("methodcall");
    CmDomNode root = wrapper.SelectNode(document, "/methodcall", 0);
    ASSERT_FALSE(root.IsNull());
    EXPECT_EQ("<methodcall/>", wrapper.GetNodeXml(root));

    ASSERT_TRUE(wrapper.AppendTextElement(root, "requestid", "7"));
    ASSERT_TRUE(wrapper.AppendTextElement(root, "methodname", "a<b&c"));
    // An element that got no content is written as one empty tag.
    EXPECT_FALSE(wrapper.AppendElement(root, "attributes").IsNull());
    EXPECT_EQ("<methodcall><requestid>7</requestid><methodname>a&lt;b&amp;c</methodname>"
              "<attributes/></methodcall>",
              wrapper.GetNodeXml(root));
    // The document serialises as its element: no declaration of its own.
    EXPECT_EQ(wrapper.GetNodeXml(root), wrapper.GetNodeXml(document));
    EXPECT_EQ("", wrapper.GetLastErrorText());
}

TEST(DomWrapperTest, AppendTextElementAddsTheLastChild)
{
    CmDomWrapper wrapper;
    CmDomDocument document = wrapper.LoadDocument("<p><q>1</q></p>");
    CmDomNode parent = wrapper.SelectNode(document, "/p", 0);
    ASSERT_TRUE(wrapper.AppendTextElement(parent, "r", "two words"));
    EXPECT_EQ("<p><q>1</q><r>two words</r></p>", wrapper.GetNodeXml(parent));
    // The predicate last() picks the final child element, which must be the one just appended.
    EXPECT_EQ("two words", wrapper.GetNodeText(wrapper.SelectNode(document, "/p/*[last()]", 0)));
}

TEST(DomWrapperTest, SelectNodeReturnsTheIndexedMatchInDocumentOrder)
{
    CmDomWrapper wrapper;
    CmDomDocument document = wrapper.LoadDocument("<r><e>first</e><x/><e>second</e></r>");
    ASSERT_FALSE(document.IsNull());
    EXPECT_EQ("first", wrapper.GetNodeText(wrapper.SelectNode(document, "/r/e", 0)));
    EXPECT_EQ("second", wrapper.GetNodeText(wrapper.SelectNode(document, "/r/e", 1)));
    EXPECT_TRUE(wrapper.SelectNode(document, "/r/e", 2).IsNull());
    // A negative index is refused like one past the end; it does not count from the back.
    EXPECT_TRUE(wrapper.SelectNode(document, "/r/e", -1).IsNull());
    EXPECT_TRUE(wrapper.SelectNode(document, "/r/missing", 0).IsNull());

    // Relative to an element; a union still comes back in document order.
    CmDomNode root = wrapper.SelectNode(document, "/r", 0);
    // XPath positions start at 1 while the index argument starts at 0, so e[2] at index 0 is the
    // second e.
    EXPECT_EQ("second", wrapper.GetNodeText(wrapper.SelectNode(root, "e[2]", 0)));
    // The document order is e, x, e, so index 1 is the x. Taken in the order of the expression,
    // the x would be at index 0.
    EXPECT_EQ("<x/>", wrapper.GetNodeXml(wrapper.SelectNode(root, "x | e", 1)));
    EXPECT_EQ("", wrapper.GetLastErrorText());
}

TEST(DomWrapperTest, GetNodeTextReadsElementsOnly)
{
    CmDomWrapper wrapper;
    CmDomDocument document =
        wrapper.LoadDocument("<r a=\"attr\"><t>abc</t><empty/><mixed>x<b>y</b><![CDATA[<z>]]></mixed>"
                             "<esc>&lt;&amp;&gt;</esc></r>");
    ASSERT_FALSE(document.IsNull());
    // For an element the text of its descendants is joined: "x", then "y" from the inner element,
    // then the CDATA content "<z>" taken literally. An attribute, a text node or the document
    // gives an empty text without raising an error.
    const struct
    {
        const char* pszPath;
        const char* pszText;
    } cases[] = {
        {"/r/t", "abc"},     {"/r/empty", ""}, {"/r/mixed", "xy<z>"}, {"/r/esc", "<&>"}, {"/r/@a", ""},  // attribute
        {"/r/t/text()", ""},                                                                             // text node
        {"/", ""},                                                                                       // document
    };
    for (const auto& c : cases)
    {
        CmDomNode node = wrapper.SelectNode(document, c.pszPath, 0);
        ASSERT_FALSE(node.IsNull()) << c.pszPath;
        EXPECT_EQ(c.pszText, wrapper.GetNodeText(node)) << c.pszPath;
    }
    EXPECT_EQ("", wrapper.GetLastErrorText());
}

TEST(DomWrapperTest, LoadDocumentRejectsTextThatIsNotWellFormed)
{
    const char* const texts[] = {
        "<a><b>",             // never closed
        "<a></b>",            // mismatched end tag
        "",                   // nothing
        "   ",                // white space only
        "<a/><b/>",           // two document elements
        "<a/>junk",           // text after the document element
        "junk<a/>",           // text before it
        "<a b=1/>",           // unquoted attribute
        "<a><!-- open </a>",  // unterminated comment
    };
    for (const char* pszText : texts)
    {
        // The error text outlasts later calls, so a shared wrapper would let an earlier case
        // satisfy the check for a new one.
        CmDomWrapper wrapper;
        EXPECT_TRUE(wrapper.LoadDocument(pszText).IsNull()) << pszText;
        EXPECT_NE("", wrapper.GetLastErrorText()) << pszText;
    }
}

TEST(DomWrapperTest, FailuresFollowTheTable)
{
    CmDomWrapper wrapper;
    CmDomDocument document = wrapper.LoadDocument("<r><e>1</e></r>");
    ASSERT_FALSE(document.IsNull());
    CmDomNode root = wrapper.SelectNode(document, "/r", 0);
    CmDomNode text = wrapper.SelectNode(document, "/r/e/text()", 0);
    ASSERT_FALSE(text.IsNull());

    // Failures that leave the last-error text unchanged.
    EXPECT_TRUE(wrapper.SelectNode(document, "/r/e", 1).IsNull());
    // The document node is no valid parent; only elements take children.
    EXPECT_TRUE(wrapper.AppendElement(document, "x").IsNull());
    EXPECT_FALSE(wrapper.AppendTextElement(document, "x", "y"));
    EXPECT_EQ("", wrapper.GetNodeText(text));
    EXPECT_EQ("", wrapper.GetLastErrorText());

    // Null handles are refused quietly.
    CmDomNode none;
    EXPECT_TRUE(wrapper.SelectNode(none, "/r", 0).IsNull());
    EXPECT_TRUE(wrapper.AppendElement(none, "x").IsNull());
    EXPECT_FALSE(wrapper.AppendTextElement(none, "x", "y"));
    EXPECT_EQ("", wrapper.GetNodeText(none));
    EXPECT_EQ("", wrapper.GetNodeXml(none));

    // Errors the library raises become "Exception: " and its text.
    const char* const badPaths[] = {"/r[", "", "1 + 1"};
    // An unclosed predicate, an empty expression, and a valid expression that yields a number
    // instead of nodes.
    for (const char* pszPath : badPaths)
    {
        // Selects from a document that another wrapper loaded: handles are not bound to the
        // wrapper that made them.
        CmDomWrapper fresh;
        EXPECT_TRUE(fresh.SelectNode(document, pszPath, 0).IsNull()) << pszPath;
        EXPECT_EQ(0u, fresh.GetLastErrorText().find("Exception: ")) << pszPath;
        // The prefix "Exception: " is 11 characters long, so anything longer carries a reason
        // behind it.
        EXPECT_GT(fresh.GetLastErrorText().size(), 11u) << pszPath;
    }

    // Names that would make the serialised document ill-formed are refused.
    CmDomWrapper named;
    EXPECT_TRUE(named.CreateDocument("a b").IsNull());
    EXPECT_EQ(0u, named.GetLastErrorText().find("Exception: "));
    // A name may not start with a digit, nor contain a slash as in the next case. After that it is
    // the parent, a text node, that is refused.
    EXPECT_TRUE(named.AppendElement(root, "1x").IsNull());
    EXPECT_FALSE(named.AppendTextElement(root, "x/", "v"));
    EXPECT_TRUE(named.AppendElement(text, "x").IsNull());
    // Refused calls must leave no half-added element behind.
    EXPECT_EQ("<r><e>1</e></r>", named.GetNodeXml(root));
}

TEST(DomWrapperTest, LastErrorTextSurvivesLaterSuccesses)
{
    CmDomWrapper wrapper;
    EXPECT_TRUE(wrapper.LoadDocument("<a>").IsNull());
    std::string sReason = wrapper.GetLastErrorText();
    ASSERT_NE("", sReason);
    EXPECT_FALSE(wrapper.LoadDocument("<a/>").IsNull());
    EXPECT_FALSE(wrapper.CreateDocument("b").IsNull());
    // The text still describes the first failure, so it cannot tell whether the latest call
    // succeeded; the returned handle does that.
    EXPECT_EQ(sReason, wrapper.GetLastErrorText());
}

TEST(DomWrapperTest, NodesKeepTheirDocumentAlive)
{
    CmDomWrapper wrapper;
    CmDomNode element;
    {
        // The document handle goes out of scope with this block. The element alone must then keep
        // the tree alive, for reading and for appending.
        CmDomDocument document = wrapper.LoadDocument("<r><e>kept</e></r>");
        element = wrapper.SelectNode(document, "/r/e", 0);
    }
    ASSERT_FALSE(element.IsNull());
    EXPECT_EQ("kept", wrapper.GetNodeText(element));
    EXPECT_TRUE(wrapper.AppendTextElement(element, "f", "g"));
    EXPECT_EQ("<e>kept<f>g</f></e>", wrapper.GetNodeXml(element));
    element.Reset();
    EXPECT_TRUE(element.IsNull());
}

// Loading never expands anything beyond the predefined entities and reads
// nothing from outside the text.
TEST(DomWrapperTest, LoadDocumentExpandsNoDeclaredEntities)
{
    // Builds nested entities: a stands for ten characters and each of b to j for ten times the one
    // before. Expanding &j; in full would give 10 to the power of 10 characters, so the test can
    // only finish if the reference is left as it is.
    std::string sLaughs = "<!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\">";
    for (char c = 'b'; c <= 'j'; ++c)
    {
        // The letter before c, so that b is built from ten times "&a;".
        std::string sPrevious(1, static_cast<char>(c - 1));
        sLaughs += std::string("<!ENTITY ") + c + " \"";
        for (int i = 0; i < 10; ++i)
            sLaughs += "&" + sPrevious + ";";
        sLaughs += "\">";
    }
    sLaughs += "]><r>&j;</r>";

    // An internal entity, one that points to a file, an external DTD and the nested entities. The
    // documents still load, and a reference to a declared entity comes back as its own text.
    const struct
    {
        std::string sXml;
        const char* pszText;
    } cases[] = {
        {"<!DOCTYPE r [<!ENTITY x \"boom\">]><r>&x;</r>", "&x;"},
        {"<!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/hostname\">]><r>&x;</r>", "&x;"},
        {"<!DOCTYPE r SYSTEM \"http://127.0.0.1:1/r.dtd\"><r>plain</r>", "plain"},
        {sLaughs, "&j;"},
    };
    for (const auto& c : cases)
    {
        CmDomWrapper wrapper;
        CmDomDocument document = wrapper.LoadDocument(c.sXml);
        ASSERT_FALSE(document.IsNull()) << c.sXml;
        EXPECT_EQ(c.pszText, wrapper.GetNodeText(wrapper.SelectNode(document, "/r", 0))) << c.sXml;
    }
}

// Any bytes: loading never crashes, and whatever loads serialises to text
// that loads again to the same markup.
TEST(DomWrapperTest, ArbitraryInputNeverBreaksTheWrapper)
{
    const std::string sValid = "<?xml version=\"1.0\"?><methodresponse><requestid>3</requestid>"
                               "<camera a=\"1\"><displayname>D &amp; E</displayname></camera></methodresponse>";
    // The fixed seed gives the same sequence of numbers on every run, so a failure can be
    // repeated.
    std::mt19937 random(20240611);
    CmDomWrapper wrapper;

    // Input that does not load is fine. Input that does must reach a stable form: its markup loads
    // again and serialises to the same bytes.
    auto check = [&wrapper](const std::string& sInput) {
        CmDomDocument document = wrapper.LoadDocument(sInput);
        if (document.IsNull())
            return;
        std::string sXml = wrapper.GetNodeXml(document);
        CmDomDocument again = wrapper.LoadDocument(sXml);
        ASSERT_FALSE(again.IsNull()) << sXml;
        EXPECT_EQ(sXml, wrapper.GetNodeXml(again));
    };

    // Every strict prefix of the valid text is incomplete.
    for (size_t n = 0; n < sValid.size(); ++n)
    {
        EXPECT_TRUE(wrapper.LoadDocument(sValid.substr(0, n)).IsNull()) << n;
    }
    for (int i = 0; i < 3000; ++i)
    {
        std::string sInput = sValid;
        // One to four bytes are overwritten. The same position may be hit twice, so fewer may
        // really change.
        int nChanges = 1 + static_cast<int>(random() % 4);
        for (int k = 0; k < nChanges; ++k)
            sInput[random() % sInput.size()] = static_cast<char>(random() % 256);
        check(sInput);
    }
    for (int i = 0; i < 500; ++i)
    {
        // Lengths run from 0 to 63, so the empty input can occur as well.
        std::string sInput(random() % 64, '\0');
        // Draws from 19 characters, mostly markup, which reach the parser's branches more often
        // than random bytes would. The written \0 is the nineteenth, so a null byte can stand
        // inside the input.
        for (char& c : sInput)
            c = "<>/=\"'&;!?[]-ax \r\n\0"[random() % 19];
        check(sInput);
    }
}

}  // namespace
