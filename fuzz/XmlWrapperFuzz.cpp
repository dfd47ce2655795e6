// The document wrapper over untrusted text: loading, selection with an XPath
// expression taken from the input, text and markup of what is selected, and
// building a document around input text.
//
// Input: one byte for the node index, the path up to the first line feed,
// then the document text.
//
// Checked: markup the wrapper writes loads again and writes the same way;
// an element's markup carries the element's text; the n-th match exists only
// when the ones before it do; text put into a built document comes back out
// of its markup; a failure leaves a reason.

#include <cstring>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "foundation/DomWrapper.h"

namespace
{

// Text that XML carries unchanged: printable ASCII, tab and line feed (a
// carriage return is folded into a line feed when read back), and not white
// space alone (loading drops text nodes of white space only, as the
// platform's document object does by default).
bool IsPlainText(std::string_view text)
{
    bool bVisible = false;
    for (char c : text)
    {
        if (!(c == '\t' || c == '\n' || (c >= 0x20 && c < 0x7f)))
            return false;
        bVisible = bVisible || (c != ' ' && c != '\t' && c != '\n');
    }
    return bVisible;
}

void CheckMarkupRoundTrip(CmDomWrapper& wrapper, const std::string& sMarkup)
{
    CmDomDocument again = wrapper.LoadDocument(sMarkup);
    FUZZ_CHECK(!again.IsNull());
    FUZZ_CHECK(wrapper.GetNodeXml(again) == sMarkup);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    if (nSize < 1 || nSize > 65536)
        return 0;
    const int nIndex = pData[0] % 4;
    const std::string_view rest(reinterpret_cast<const char*>(pData) + 1, nSize - 1);
    const size_t nLineEnd = rest.find('\n');
    const std::string sPath(rest.substr(0, nLineEnd == std::string_view::npos ? 0 : nLineEnd));
    const std::string sXml(nLineEnd == std::string_view::npos ? rest : rest.substr(nLineEnd + 1));

    CmDomWrapper wrapper;
    CmDomDocument document = wrapper.LoadDocument(sXml);
    if (document.IsNull())
    {
        FUZZ_CHECK(!wrapper.GetLastErrorText().empty());
    }
    else
    {
        CheckMarkupRoundTrip(wrapper, wrapper.GetNodeXml(document));

        CmDomNode node = wrapper.SelectNode(document, sPath, nIndex);
        if (!node.IsNull())
        {
            if (nIndex > 0)
                FUZZ_CHECK(!wrapper.SelectNode(document, sPath, nIndex - 1).IsNull());
            const std::string sText = wrapper.GetNodeText(node);
            const std::string sMarkup = wrapper.GetNodeXml(node);
            // An element's markup is a document of its own, with the same
            // text.
            CmDomWrapper other;
            CmDomDocument copy = other.LoadDocument(sMarkup);
            CmDomNode root = copy.IsNull() ? CmDomNode() : other.SelectNode(copy, "/*", 0);
            if (!root.IsNull() && !sText.empty())
            {
                FUZZ_CHECK(other.GetNodeText(root) == sText);
                CheckMarkupRoundTrip(other, sMarkup);
            }
            // Selecting below what was selected never fails loudly.
            wrapper.SelectNode(node, sPath, 0);
        }
        // The next match past what exists is null, not an error.
        wrapper.SelectNode(document, sPath, 1000);
    }

    // Input text inside a built document comes back as it went in.
    if (IsPlainText(sPath))
    {
        CmDomDocument built = wrapper.CreateDocument("methodcall");
        FUZZ_CHECK(!built.IsNull());
        CmDomNode root = wrapper.SelectNode(built, "/methodcall", 0);
        FUZZ_CHECK(!root.IsNull());
        FUZZ_CHECK(wrapper.AppendTextElement(root, "value", sPath));
        const std::string sMarkup = wrapper.GetNodeXml(built);
        CmDomWrapper reader;
        CmDomDocument read = reader.LoadDocument(sMarkup);
        FUZZ_CHECK(!read.IsNull());
        FUZZ_CHECK(reader.GetNodeText(reader.SelectNode(read, "/methodcall/value", 0)) == sPath);
    }
    return 0;
}
