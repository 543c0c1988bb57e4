// The small DOM surface the section readers walk on Windows: load a
// document, find elements by name, and read names, type texts, texts,
// children and attributes as an MSXML 3.0 DOM gives them. Elsewhere the
// compact document (compactdocument.hpp) serves every document.

#ifndef quorvex_xmldom_hpp
#define quorvex_xmldom_hpp

#include <document/loading.hpp>

#include <memory>
#include <string>
#include <vector>

namespace quorvex::xml {

    class Document;

    //! the text in UTF-8, as the walk's cells hold it
    std::string toUtf8(const std::wstring& text);

    /*! A node of a loaded document. Null nodes stand for "missing";
        every node is valid as long as its document lives.
    */
    class Node {
      public:
        Node() = default;
        Node(const Node&);
        Node(Node&&) noexcept;
        Node& operator=(const Node&);
        Node& operator=(Node&&) noexcept;
        ~Node();

        bool isNull() const { return handle_ == nullptr; }

        //! element or attribute name; "#text", "#comment", ... otherwise
        std::wstring name() const;
        //! "element", "attribute", "text", "comment", ...
        std::wstring typeString() const;
        /*! The text of the node and its descendants: white space between
            elements dropped (one blank kept where it separated two texts),
            both ends trimmed; an attribute's or comment's text as it is.
        */
        std::wstring text() const;
        //! an attribute's value as the document gives it, blanks kept; empty for other nodes
        std::wstring value() const;
        //! the parent node; the document node for the root element
        Node parent() const;
        //! child nodes in document order, white-space-only texts left out
        std::vector<Node> children() const;
        //! false for nodes that cannot carry attributes
        bool hasAttributeMap() const;
        //! attributes in document order (empty without a map)
        std::vector<Node> attributes() const;

      private:
        friend class Document;
        explicit Node(void* handle);
        void* handle_ = nullptr;
    };

    /*! A parsed document. Loading never fetches external entities, DTDs
        or anything from the network, and refuses documents that are not
        well-formed.
    */
    class Document {
      public:
        Document();
        ~Document();
        Document(const Document&) = delete;
        Document& operator=(const Document&) = delete;

        //! parses the whole file at the path (UTF-8 text)
        LoadResult load(const std::string& path);
        //! every element named exactly so, in document order
        std::vector<Node> elementsByTagName(const std::wstring& tag) const;
        Node documentElement() const;

      private:
        struct Impl;
        std::unique_ptr<Impl> impl_;
    };

}

#endif
