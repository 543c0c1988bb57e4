// The document loaded whole, as the section walk sees it: one model over
// the platform's parser (the compact document on Linux, the DOM on
// Windows) with every text in UTF-8 and every cell a plain string.

#ifndef quorvex_treemodel_hpp
#define quorvex_treemodel_hpp

#include <document/loading.hpp>
#ifdef QUORVEX_COMPACT_DOCUMENT
#include <document/compactdocument.hpp>
#else
#include <document/xmldom.hpp>
#endif

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex::xml {

#ifdef QUORVEX_COMPACT_DOCUMENT

    //! The walk's view of the compact document.
    struct TreeModel {
        using Node = CompactDocument::Id;
        CompactDocument& document;

        std::vector<Node> sections(const char* tag) const {
            return document.elementsByTagName(tag);
        }
        std::string_view rootName() const { return document.name(document.documentElement()); }
        bool isSection(Node node) const { return document.isElement(node); }
        std::string_view typeString(Node node) const { return document.typeString(node); }
        std::string_view name(Node node) const { return document.name(node); }
        std::string text(Node node) const { return document.text(node); }
        std::string_view parentName(Node node) const {
            return document.name(document.parent(node));
        }
        std::vector<Node> children(Node node) const { return document.children(node); }
        std::string textCell(Node node) const { return document.text(node); }
        std::string nameCell(Node node) const { return std::string(document.name(node)); }
        bool hasAttributeMap(Node node) const { return document.isElement(node); }
        /*! Appends the row's attribute values to the cells; `shown(type,
            name, value)` hears of each first when `traced`.
        */
        template <class Shown>
        void appendAttributes(Node row, bool traced, const Shown& shown,
                              std::vector<std::string>& cells) const {
            if (traced)
                for (std::size_t k = 0; k < document.attributeCount(row); ++k)
                    shown(std::string_view("attribute"), document.attributeName(row, k),
                          std::string_view(document.attributeCell(row, k)));
            document.appendCells(row, cells);
        }
    };

    //! A document held whole for the walk.
    class TreeDocument {
      public:
        LoadResult load(const std::string& path) { return document_.load(path); }
        //! that every data row of the tag's sections is walked once, so its cells may move
        void countRowReads(std::string_view tag) { document_.countRowReads(tag); }
        TreeModel model() { return TreeModel{document_}; }

      private:
        CompactDocument document_;
    };

#else

    //! The walk's view of the platform's DOM.
    struct TreeModel {
        using Node = xml::Node;
        const Document& document;

        std::vector<Node> sections(const char* tag) const {
            return document.elementsByTagName(std::wstring(tag, tag + std::strlen(tag)));
        }
        std::string rootName() const { return toUtf8(document.documentElement().name()); }
        static bool isSection(const Node& node) {
            return !node.isNull() && node.typeString() == L"element";
        }
        static std::string typeString(const Node& node) { return toUtf8(node.typeString()); }
        static std::string name(const Node& node) { return toUtf8(node.name()); }
        static std::string text(const Node& node) { return toUtf8(node.text()); }
        static std::string parentName(const Node& node) { return toUtf8(node.parent().name()); }
        static std::vector<Node> children(const Node& node) { return node.children(); }
        static std::string textCell(const Node& node) { return toUtf8(node.text()); }
        static std::string nameCell(const Node& node) { return toUtf8(node.name()); }
        static bool hasAttributeMap(const Node& node) { return node.hasAttributeMap(); }
        template <class Shown>
        static void appendAttributes(const Node& row, bool traced, const Shown& shown,
                                     std::vector<std::string>& cells) {
            for (const Node& attribute : row.attributes()) {
                // the value itself: a DOM's text of an attribute may be trimmed
                std::string cell = toUtf8(attribute.value());
                if (traced)
                    shown(std::string_view(toUtf8(attribute.typeString())),
                          std::string_view(toUtf8(attribute.name())), std::string_view(cell));
                cells.push_back(std::move(cell));
            }
        }
    };

    //! A document held whole for the walk.
    class TreeDocument {
      public:
        LoadResult load(const std::string& path) { return document_.load(path); }
        void countRowReads(std::string_view) {}
        TreeModel model() { return TreeModel{document_}; }

      private:
        Document document_;
    };

#endif

}

#endif
