#pragma once

// The one way XML is loaded, queried, built and serialised. The XML library
// stays behind this header: callers see only node handles and narrow strings.

#include <memory>
#include <string>

namespace pugi
{
class xml_document;
struct xml_node_struct;
struct xml_attribute_struct;
}  // namespace pugi

// A handle to a document or to one node of it (element, text or attribute).
// Every handle shares ownership of its document, so a node stays usable after
// the document handle it came from is gone. A default-constructed handle is
// null: the failure result of the wrapper's operations.
class CmDomNode
{
public:
    CmDomNode();

    bool IsNull() const;
    explicit operator bool() const { return !IsNull(); }
    void Reset();

private:
    friend class CmDomWrapper;

    std::shared_ptr<pugi::xml_document> pDocument;
    // The node itself; for an attribute, the element that carries it.
    pugi::xml_node_struct* pNode;
    // Non-null only when the handle is an attribute.
    pugi::xml_attribute_struct* pAttribute;
};

// A document is the handle of its root node.
typedef CmDomNode CmDomDocument;

// Holds the text of the last failure; empty until the first failure.
// Without a component runtime to start, construction and destruction do
// nothing else.
class CmDomWrapperBase
{
public:
    CmDomWrapperBase();
    virtual ~CmDomWrapperBase();

    CmDomWrapperBase(const CmDomWrapperBase&) = delete;
    CmDomWrapperBase& operator=(const CmDomWrapperBase&) = delete;

    // Overwritten by each failure, never cleared by a success.
    const std::string& GetLastErrorText() const;

protected:
    void SetLastErrorText(const std::string& sText);

private:
    std::string sLastError;
};

// None of the operations raises: failures give a null handle, false or an
// empty string, with the reason in the last-error text. A wrapper and the
// handles it returns belong to one thread at a time; there is no lock.
//
// Loading treats its input as untrusted: it reads no files, fetches nothing,
// skips any document type declaration and expands only the predefined entities
// and character references. A reference to any other entity stays literal
// text. A text with more than one document element, or with text outside it,
// is not well-formed and fails like any other parse error.
class CmDomWrapper : public CmDomWrapperBase
{
public:
    CmDomWrapper();
    ~CmDomWrapper() override;

    // Parses sXml (UTF-8 or plain ASCII bytes, passed through unchanged).
    CmDomDocument LoadDocument(const std::string& sXml);

    // A new document whose document element is named sRootName.
    CmDomDocument CreateDocument(const std::string& sRootName);

    // The nIndex-th node (0 first, document order) that the XPath 1.0 path
    // matches relative to node; null when there are not that many.
    CmDomNode SelectNode(const CmDomNode& node, const std::string& sPath, int nIndex);

    // Appends a new element as the last child of parent, which must be an
    // element (a document gives null).
    CmDomNode AppendElement(const CmDomNode& parent, const std::string& sName);

    // Appends a new element whose content is the text sText.
    bool AppendTextElement(const CmDomNode& parent, const std::string& sName, const std::string& sText);

    // The text content of an element (all its descendant text, in document
    // order); empty for any other node and on failure.
    std::string GetNodeText(const CmDomNode& node);

    // The markup of node: no declaration, no whitespace between elements,
    // text escaped, an element without content as one empty-element tag.
    // An attribute gives name="value". Empty on failure.
    std::string GetNodeXml(const CmDomNode& node);

private:
    bool SetNodeText(const CmDomNode& element, const std::string& sText);
    std::shared_ptr<pugi::xml_document> NewDocument();
    void SetExceptionText(const char* pszWhat);
    // Runs fnBody and returns its result; an exception it raises becomes the
    // last-error text and the result is then T() (null, false or empty).
    template <class T, class F> T Guarded(F fnBody);
};
