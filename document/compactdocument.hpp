// A read-only document held compactly: the nodes the section walks visit,
// with names, type texts, texts and attribute values exactly as the
// reference DOM walk reads them, at a fraction of a DOM's memory. It
// serves every document on Linux, with or without a document type.

#ifndef quorvex_compactdocument_hpp
#define quorvex_compactdocument_hpp

#include <document/elementtext.hpp>
#include <document/loading.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quorvex::xml {

    /*! Holds any well-formed document. The document type declaration is
        read for its entities and attribute defaults: an entity reference
        stands in the tree with its text, defaulted attributes stay out of
        the rows (xml:space among them still counts). Nothing is fetched
        from outside the document.
    */
    class CompactDocument {
      public:
        using Id = std::uint32_t;
        static constexpr Id none = 0xFFFFFFFFu;
        //! attributes an element may carry; a row of the format needs 11
        static constexpr std::size_t maxAttributes = 1000;
        //! distinct names (of elements, attributes, entities, ...) a document may use
        static constexpr std::size_t maxNames = 10000;
        //! bytes of text one node may hold, the parser's own bound
        static constexpr std::size_t maxText = 10000000;
        //! bytes of text all entity references together may expand to
        static constexpr std::size_t maxEntityText = 10000000;

        /*! Loads the file at the path (its bytes as they are); on failure
            the document is empty and the result says why and where.
        */
        LoadResult load(const std::string& path);

        //! \name Inspectors, all texts in UTF-8
        //@{
        //! every element whose name equals the tag (without prefix), in document order
        std::vector<Id> elementsByTagName(std::string_view tag) const;
        Id documentElement() const { return root_; }
        bool isElement(Id node) const { return nodes_[node].kind == Element; }
        std::string_view typeString(Id node) const;
        std::string_view name(Id node) const;
        //! the text as the reference walk reads it
        std::string text(Id node) const;
        Id parent(Id node) const { return nodes_[node].parent; }
        std::vector<Id> children(Id node) const;
        std::size_t attributeCount(Id node) const;
        std::string_view attributeName(Id node, std::size_t k) const;
        //! attribute value k as a table cell
        const std::string& attributeCell(Id node, std::size_t k) const;
        //@}

        /*! Counts, for every element that is a data row of a section of
            the tag, one walk that reads its attributes.
        */
        void countRowReads(std::string_view tag);
        /*! Appends the attribute cells of the element to the row; the last
            counted read hands them over instead of copying.
        */
        void appendCells(Id node, std::vector<std::string>& row);

      private:
        enum Kind : std::uint8_t {
            Element,
            Text,
            CData,
            Comment,
            Instruction,
            EntityReference, //!< its data is the entity's text
            DocumentNode
        };
        enum Flag : std::uint8_t {
            BlankAfter = 1, //!< dropped white space stood after the node
            BlankFirst = 2, //!< dropped white space stood before the element's first child
            Preserve = 4    //!< the element keeps white space (xml:space)
        };
        struct NodeRecord {
            Kind kind;
            std::uint8_t flags;
            Id name;
            Id parent;
            Id firstChild;
            Id next;
            Id data; //!< text offset, or the element's attribute set
            Id size; //!< text length, or the element's attribute names
        };
        using TextBuilder = detail::ElementText;
        friend struct Builder;

        void loadInto(const std::string& path, LoadResult& result);
        Id intern(std::string_view name);
        std::string_view content(const NodeRecord& node) const {
            return std::string_view(texts_).substr(node.data, node.size);
        }
        void collect(Id parent, bool keepSpace, TextBuilder& builder, std::size_t depth) const;

        std::vector<NodeRecord> nodes_;
        std::vector<std::string> names_;
        std::unordered_map<std::string, Id> nameIds_;
        std::unordered_map<Id, Id> localNames_; //!< prefixed elements: the name a tag matches
        std::string texts_;
        std::vector<std::vector<std::string>> attributeCells_;
        std::vector<std::uint8_t> reads_;
        std::vector<std::vector<Id>> attributeNames_;
        Id root_ = none;
    };

}

#endif
