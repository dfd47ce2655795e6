/*
 * Wraps pugixml so that callers work with small node handles and get null handles, false or empty
 * strings instead of exceptions. A handle pairs a shared pointer to the document with raw pugixml
 * pointers into it, so holding any node keeps the whole tree alive. LoadDocument and
 * CreateDocument produce the first handle; SelectNode and AppendElement derive further ones that
 * share the same document. Most work runs inside Guarded, which turns an exception into the
 * wrapper's last error text.
 */
#include "foundation/DomWrapper.h"

#include <exception>
#include <new>

#include <pugixml.hpp>

namespace
{

const char* const DOCUMENT_CREATION_FAILED = "Failed to load MSXML2 Document 4.0";
const char* const EXCEPTION_PREFIX = "Exception: ";

// Untrusted input: no document type declaration is kept or interpreted, and
// only the predefined entities and character references are expanded.
// parse_fragment keeps text outside the document element, so that the
// document-level check below can reject it.
const unsigned int LOAD_OPTIONS = pugi::parse_default | pugi::parse_fragment;

// Collects what pugixml prints: the library may deliver its output in several pieces, so each call
// appends.
class CmStringWriter : public pugi::xml_writer
{
public:
    void write(const void* pData, size_t nSize) override { sText.append(static_cast<const char*>(pData), nSize); }

    std::string sText;
};

bool IsNameStartChar(unsigned char c)
{
    // Bytes from 0x80 up are accepted without decoding, which lets UTF-8 names through: "é"
    // arrives as 0xC3 0xA9 and both bytes pass.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
}

bool IsNameChar(unsigned char c)
{
    return IsNameStartChar(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// The library would store any name and write it out verbatim, which could make
// the serialised document ill-formed; only XML names are accepted.
bool IsXmlName(const std::string& sName)
{
    if (sName.empty() || !IsNameStartChar(static_cast<unsigned char>(sName[0])))
        return false;
    for (char c : sName)
    {
        if (!IsNameChar(static_cast<unsigned char>(c)))
            return false;
    }
    return true;
}

// The document level of a loaded text must hold exactly one element and no
// text; returns the reason when it does not, or null.
const char* CheckDocumentLevel(const pugi::xml_document& document)
{
    int nElements = 0;
    for (pugi::xml_node child = document.first_child(); child; child = child.next_sibling())
    {
        switch (child.type())
        {
            case pugi::node_element:
                ++nElements;
                break;
            case pugi::node_pcdata:
            case pugi::node_cdata:
                return "Text found outside the document element";
            // Comments and processing instructions may stand beside the element. Line breaks there
            // do no harm either, since the parse options drop text that is only white space.
            default:
                break;
        }
    }
    // With parse_fragment the parser itself accepts input without any element, so this case has to
    // be caught here.
    if (nElements == 0)
        return "No document element found";
    if (nElements > 1)
        return "More than one document element found";
    return nullptr;
}

// The text content of an element: all descendant text in document order.
// Walks the tree without recursion, so deep documents cannot exhaust the stack.
std::string CollectText(const pugi::xml_node& element)
{
    std::string sText;
    pugi::xml_node node = element.first_child();
    while (node)
    {
        if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata)
            sText += node.value();

        if (node.first_child())
        {
            node = node.first_child();
            continue;
        }
        // Climbs until a following sibling exists. Testing for the starting element first keeps
        // the walk from running on into that element's own siblings. For <a>x<b>y</b>z</a> it
        // visits x, b and y, climbs to b, goes on to z and ends at a, giving "xyz".
        while (node != element && !node.next_sibling())
            node = node.parent();
        if (node == element)
            break;
        node = node.next_sibling();
    }
    return sText;
}

// Apostrophes stay as they are because GetNodeXml puts the value in double quotes.
std::string EscapeAttributeValue(const char* pszValue)
{
    std::string sEscaped;
    for (const char* p = pszValue; *p; ++p)
    {
        switch (*p)
        {
            case '&':
                sEscaped += "&amp;";
                break;
            case '<':
                sEscaped += "&lt;";
                break;
            case '>':
                sEscaped += "&gt;";
                break;
            case '"':
                sEscaped += "&quot;";
                break;
            default:
                sEscaped += *p;
                break;
        }
    }
    return sEscaped;
}

}  // namespace

// ---------------------------------------------------------------------------

CmDomNode::CmDomNode()
    : pNode(nullptr),
      pAttribute(nullptr)
{
}

bool CmDomNode::IsNull() const
{
    return !pDocument || !pNode;
}

// The raw pointers are cleared along with the document reference, since releasing the last
// reference frees what they point to.
void CmDomNode::Reset()
{
    pDocument.reset();
    pNode = nullptr;
    pAttribute = nullptr;
}

// ---------------------------------------------------------------------------

CmDomWrapperBase::CmDomWrapperBase() {}

CmDomWrapperBase::~CmDomWrapperBase() {}

// The methods below set this text on some failures and do not clear it on success, so it says
// nothing about a call that succeeded.
const std::string& CmDomWrapperBase::GetLastErrorText() const
{
    return sLastError;
}

void CmDomWrapperBase::SetLastErrorText(const std::string& sText)
{
    try
    {
        sLastError = sText;
    }
    catch (...)
    {
        // Out of memory for the text itself: keep the previous one.
    }
}

// ---------------------------------------------------------------------------

CmDomWrapper::CmDomWrapper() {}

CmDomWrapper::~CmDomWrapper() {}

void CmDomWrapper::SetExceptionText(const char* pszWhat)
{
    try
    {
        // Building the prefixed text can itself throw. That is swallowed because Guarded calls
        // this from its catch blocks, where a new exception would escape to the caller.
        SetLastErrorText(std::string(EXCEPTION_PREFIX) + pszWhat);
    }
    catch (...)
    {
    }
}

// Runs the body and maps any exception to a value-initialised T: a null handle, false or an empty
// string, depending on the method.
template <class T, class F> T CmDomWrapper::Guarded(F fnBody)
{
    try
    {
        return fnBody();
    }
    catch (const std::exception& e)
    {
        SetExceptionText(e.what());
    }
    catch (...)
    {
        SetExceptionText("unknown error");
    }
    return T();
}

// Catches failures itself, so that callers report the fixed creation message instead of the
// "Exception: " text Guarded would set.
std::shared_ptr<pugi::xml_document> CmDomWrapper::NewDocument()
{
    try
    {
        return std::make_shared<pugi::xml_document>();
    }
    catch (...)
    {
        SetLastErrorText(DOCUMENT_CREATION_FAILED);
        return nullptr;
    }
}

CmDomDocument CmDomWrapper::LoadDocument(const std::string& sXml)
{
    return Guarded<CmDomDocument>([&]() -> CmDomDocument {
        CmDomDocument result;
        std::shared_ptr<pugi::xml_document> pDocument = NewDocument();
        if (!pDocument)
            return result;

        // load_buffer parses a private copy, so sXml need not outlive the call. The encoding is
        // fixed to UTF-8 rather than detected from the data.
        pugi::xml_parse_result parse =
            pDocument->load_buffer(sXml.data(), sXml.size(), LOAD_OPTIONS, pugi::encoding_utf8);
        if (!parse)
        {
            SetLastErrorText(parse.description());
            return result;
        }
        if (const char* pszReason = CheckDocumentLevel(*pDocument))
        {
            SetLastErrorText(pszReason);
            return result;
        }

        // The handle refers to the document node, not to its root element. It is filled in only
        // after both checks, so each earlier return yields a null handle.
        result.pNode = pDocument->internal_object();
        result.pDocument = pDocument;
        return result;
    });
}

CmDomDocument CmDomWrapper::CreateDocument(const std::string& sRootName)
{
    return Guarded<CmDomDocument>([&]() -> CmDomDocument {
        CmDomDocument result;
        std::shared_ptr<pugi::xml_document> pDocument = NewDocument();
        if (!pDocument)
            return result;

        if (!IsXmlName(sRootName))
        {
            SetExceptionText("invalid element name");
            return result;
        }
        if (!pDocument->append_child(sRootName.c_str()))
        {
            SetExceptionText("cannot create the document element");
            return result;
        }
        result.pNode = pDocument->internal_object();
        result.pDocument = pDocument;
        return result;
    });
}

// Evaluates an XPath expression relative to the node and returns the match at the zero-based
// nIndex in document order.
CmDomNode CmDomWrapper::SelectNode(const CmDomNode& node, const std::string& sPath, int nIndex)
{
    if (node.IsNull() || nIndex < 0)
        return CmDomNode();
    return Guarded<CmDomNode>([&]() -> CmDomNode {
        CmDomNode result;
        pugi::xml_node context(node.pNode);
        pugi::xpath_node start = node.pAttribute ? pugi::xpath_node(pugi::xml_attribute(node.pAttribute), context)
                                                 : pugi::xpath_node(context);

        // A malformed expression, or one that does not yield nodes, makes pugixml throw; Guarded
        // then returns a null handle with the reason as error text.
        pugi::xpath_query query(sPath.c_str());
        pugi::xpath_node_set matches = query.evaluate_node_set(start);
        // A node set may come back unordered; without sorting, nIndex would not reliably mean
        // document order.
        matches.sort();
        // Running past the last match is an ordinary outcome: the handle is null and the error
        // text stays untouched, so callers can count nIndex up until this happens.
        if (static_cast<size_t>(nIndex) >= matches.size())
            return result;

        const pugi::xpath_node& match = matches[static_cast<size_t>(nIndex)];
        if (match.attribute())
        {
            // An attribute handle also carries its owner element in pNode, so IsNull works
            // unchanged and pAttribute alone tells the two kinds apart.
            result.pNode = match.parent().internal_object();
            result.pAttribute = match.attribute().internal_object();
        }
        else
        {
            result.pNode = match.node().internal_object();
        }
        result.pDocument = node.pDocument;
        return result;
    });
}

CmDomNode CmDomWrapper::AppendElement(const CmDomNode& parent, const std::string& sName)
{
    if (parent.IsNull())
        return CmDomNode();
    return Guarded<CmDomNode>([&]() -> CmDomNode {
        CmDomNode result;
        pugi::xml_node parentNode(parent.pNode);
        // A document has no owner document to create the element in.
        if (parentNode.type() == pugi::node_document)
            return result;
        // The type test would not catch an attribute handle, whose pNode is an element, hence the
        // separate look at pAttribute.
        if (parent.pAttribute || parentNode.type() != pugi::node_element)
        {
            SetExceptionText("only an element can take child elements");
            return result;
        }
        if (!IsXmlName(sName))
        {
            SetExceptionText("invalid element name");
            return result;
        }
        pugi::xml_node element = parentNode.append_child(sName.c_str());
        if (!element)
        {
            SetExceptionText("cannot append the element");
            return result;
        }
        result.pNode = element.internal_object();
        result.pDocument = parent.pDocument;
        return result;
    });
}

bool CmDomWrapper::SetNodeText(const CmDomNode& element, const std::string& sText)
{
    if (element.IsNull())
        return false;
    pugi::xml_node node(element.pNode);
    // Removes every child, elements included, not just text. Handles to removed nodes keep the
    // document alive but point at deleted nodes, so they must not be used afterwards.
    while (node.first_child())
        node.remove_child(node.first_child());
    pugi::xml_node text = node.append_child(pugi::node_pcdata);
    if (!text || !text.set_value(sText.data(), sText.size()))
    {
        SetExceptionText("cannot set the element text");
        return false;
    }
    return true;
}

bool CmDomWrapper::AppendTextElement(const CmDomNode& parent, const std::string& sName, const std::string& sText)
{
    // AppendElement guards itself; this outer guard is for SetNodeText, which has none. When
    // AppendElement fails, its error text is left in place.
    return Guarded<bool>([&]() -> bool {
        CmDomNode element = AppendElement(parent, sName);
        if (element.IsNull())
            return false;
        return SetNodeText(element, sText);
    });
}

std::string CmDomWrapper::GetNodeText(const CmDomNode& node)
{
    // Attributes are turned away here because pNode would otherwise deliver the text of the owner
    // element.
    if (node.IsNull() || node.pAttribute)
        return std::string();
    return Guarded<std::string>([&]() -> std::string {
        pugi::xml_node element(node.pNode);
        if (element.type() != pugi::node_element)
            return std::string();
        return CollectText(element);
    });
}

std::string CmDomWrapper::GetNodeXml(const CmDomNode& node)
{
    if (node.IsNull())
        return std::string();
    return Guarded<std::string>([&]() -> std::string {
        if (node.pAttribute)
        {
            pugi::xml_attribute attribute(node.pAttribute);
            // Escaping keeps the quoted form well-formed: an attribute id with the value a"b
            // becomes id="a&quot;b".
            return std::string(attribute.name()) + "=\"" + EscapeAttributeValue(attribute.value()) + "\"";
        }
        CmStringWriter writer;
        // Raw format adds no indentation or line breaks, and print adds no XML declaration for a
        // document node, as saving the document would by default.
        pugi::xml_node(node.pNode).print(writer, "", pugi::format_raw, pugi::encoding_utf8);
        return writer.sText;
    });
}
