// The compact document, built from libxml2's SAX events in one pass.
//
// It keeps what the full adapter's tree gives the section walks, from the
// same parser on the same bytes with the same options: character data is
// kept or dropped piece by piece by the adapter's rule, dropped white space
// leaves the adapter's marks, and attribute values are stored once, as the
// table cells they become.

#include <document/compactdocument.hpp>

#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

namespace quorvex::xml {

    using detail::isBlank;
    using detail::trimBlanks;

    namespace {

        // Texts longer than this go to the full adapter, which knows the
        // parser's limits on them.
        constexpr std::size_t maxTextNode = 1000000;

        const char* chars(const xmlChar* s) {
            return reinterpret_cast<const char*>(s);
        }

        void ignoreError(void*, xmlErrorPtr) {}

        // Keeps the parser's messages off stderr while a compact load runs:
        // the full adapter reports whatever goes wrong.
        class QuietErrors {
          public:
            QuietErrors() : handler_(xmlStructuredError), context_(xmlStructuredErrorContext) {
                xmlSetStructuredErrorFunc(nullptr, ignoreError);
            }
            ~QuietErrors() { xmlSetStructuredErrorFunc(context_, handler_); }
            QuietErrors(const QuietErrors&) = delete;
            QuietErrors& operator=(const QuietErrors&) = delete;

          private:
            xmlStructuredErrorFunc handler_;
            void* context_;
        };

        const char* const xmlNamespace = "http://www.w3.org/XML/1998/namespace";

    }

    void CompactDocument::collect(Id parent, bool keepSpace, TextBuilder& builder,
                                  std::size_t depth) const {
        if (nodes_[parent].kind == Element && (nodes_[parent].flags & BlankFirst))
            builder.pendingBlank = true;
        for (Id id = nodes_[parent].firstChild; id != none; id = nodes_[id].next) {
            const NodeRecord& node = nodes_[id];
            switch (node.kind) {
                case Element: {
                    TextBuilder sub;
                    collect(id, (node.flags & Preserve) != 0, sub, depth + 1);
                    builder.merge(sub);
                    break;
                }
                case Text: {
                    const std::string_view piece = content(node);
                    if (!keepSpace && isBlank(piece))
                        builder.pendingBlank = true;
                    else if (!piece.empty())
                        builder.append(piece);
                    break;
                }
                case CData: builder.appendCData(content(node)); break;
                default: break;
            }
            if (node.flags & BlankAfter)
                builder.pendingBlank = true;
        }
    }

    std::string CompactDocument::text(Id id) const {
        const NodeRecord& node = nodes_[id];
        switch (node.kind) {
            case Element:
            case DocumentNode: {
                TextBuilder builder;
                const bool keep = node.kind == Element && (node.flags & Preserve) != 0;
                collect(id, keep, builder, 0);
                return keep ? builder.text : builder.trimmed();
            }
            case Text: {
                const bool keep = (nodes_[node.parent].flags & Preserve) != 0;
                return std::string(keep ? content(node) : trimBlanks(content(node)));
            }
            case CData:
            case Comment:
            case Instruction: return std::string(content(node));
        }
        return std::string();
    }

    std::string_view CompactDocument::typeString(Id id) const {
        switch (nodes_[id].kind) {
            case Element: return "element";
            case Text: return "text";
            case CData: return "cdatasection";
            case Comment: return "comment";
            case Instruction: return "processinginstruction";
            case DocumentNode: return "document";
        }
        return "";
    }

    std::string_view CompactDocument::name(Id id) const {
        return names_[nodes_[id].name];
    }

    std::vector<CompactDocument::Id> CompactDocument::children(Id id) const {
        std::vector<Id> list;
        for (Id child = nodes_[id].firstChild; child != none; child = nodes_[child].next)
            list.push_back(child);
        return list;
    }

    std::size_t CompactDocument::attributeCount(Id id) const {
        const NodeRecord& node = nodes_[id];
        return node.kind == Element && node.data != none ? attributeCells_[node.data].size() : 0;
    }

    std::string_view CompactDocument::attributeName(Id id, std::size_t k) const {
        return names_[attributeNames_[nodes_[id].size][k]];
    }

    const std::string& CompactDocument::attributeCell(Id id, std::size_t k) const {
        return attributeCells_[nodes_[id].data][k];
    }

    std::vector<CompactDocument::Id>
    CompactDocument::elementsByTagName(std::string_view tag) const {
        std::vector<Id> found;
        const auto known = nameIds_.find(std::string(tag));
        if (known == nameIds_.end() || tag.find(':') != std::string_view::npos)
            return found;
        const Id wanted = known->second;
        for (Id id = 0; id < nodes_.size(); ++id) {
            const NodeRecord& node = nodes_[id];
            if (node.kind != Element)
                continue;
            Id matched = node.name;
            if (!localNames_.empty()) {
                const auto local = localNames_.find(id);
                if (local != localNames_.end())
                    matched = local->second;
            }
            if (matched == wanted)
                found.push_back(id);
        }
        return found;
    }

    void CompactDocument::countRowReads(std::string_view tag) {
        for (const Id section : elementsByTagName(tag)) {
            Id rowList = none;
            for (Id child = nodes_[section].firstChild; child != none; child = nodes_[child].next)
                rowList = child;
            if (rowList == none)
                continue;
            for (Id row = nodes_[rowList].firstChild; row != none; row = nodes_[row].next) {
                const NodeRecord& node = nodes_[row];
                if (node.kind == Element && node.data != none && reads_[node.data] < 255)
                    ++reads_[node.data];
            }
        }
    }

    void CompactDocument::appendCells(Id id, std::vector<std::string>& row) {
        const NodeRecord& node = nodes_[id];
        if (node.kind != Element || node.data == none)
            return;
        std::vector<std::string>& cells = attributeCells_[node.data];
        std::uint8_t& reads = reads_[node.data];
        const bool last = reads <= 1;
        if (reads > 0 && reads < 255)
            --reads;
        if (last && row.empty())
            row = std::move(cells);
        else
            row.insert(row.end(), cells.begin(), cells.end());
    }

    CompactDocument::Id CompactDocument::intern(std::string_view name) {
        std::string key(name);
        const auto known = nameIds_.find(key);
        if (known != nameIds_.end())
            return known->second;
        const Id id = static_cast<Id>(names_.size());
        names_.push_back(key);
        nameIds_.emplace(std::move(key), id);
        return id;
    }

    // The SAX side: turns parser events into nodes.
    struct Builder {
        struct Open {
            CompactDocument::Id node;
            CompactDocument::Id lastChild;
            bool preserve;
        };

        CompactDocument& document;
        std::vector<Open> open;
        std::string pendingText;
        bool unsupported = false;
        // attribute names of the last element, as parser dictionary pointers
        std::vector<const xmlChar*> lastShapeKey;
        CompactDocument::Id lastShape = CompactDocument::none;
        const xmlChar* lastLocalName = nullptr;
        const xmlChar* lastPrefix = nullptr;
        CompactDocument::Id lastName = CompactDocument::none;
        std::vector<const xmlChar*> shapeKey;
        std::vector<CompactDocument::Id> shapeNames;

        explicit Builder(CompactDocument& d) : document(d) {}

        static thread_local Builder* current;
        static Builder& of(void*) { return *current; }

        void stop(void* context) {
            unsupported = true;
            xmlStopParser(static_cast<xmlParserCtxtPtr>(context));
        }

        CompactDocument::Id add(CompactDocument::Kind kind, CompactDocument::Id name,
                                std::string_view text) {
            using D = CompactDocument;
            Open& parent = open.back();
            const auto id = static_cast<D::Id>(document.nodes_.size());
            D::NodeRecord node{kind, 0, name, parent.node, D::none, D::none, D::none, 0};
            if (kind != D::Element) {
                node.data = static_cast<D::Id>(document.texts_.size());
                node.size = static_cast<D::Id>(text.size());
                document.texts_ += text;
            }
            document.nodes_.push_back(node);
            if (parent.lastChild == D::none)
                document.nodes_[parent.node].firstChild = id;
            else
                document.nodes_[parent.lastChild].next = id;
            parent.lastChild = id;
            return id;
        }

        void flushText() {
            if (pendingText.empty())
                return;
            add(CompactDocument::Text, textName, pendingText);
            pendingText.clear();
        }

        // where dropped white space stood: after the last child, or first
        void markBlank() {
            Open& parent = open.back();
            if (parent.lastChild != CompactDocument::none)
                document.nodes_[parent.lastChild].flags |= CompactDocument::BlankAfter;
            else
                document.nodes_[parent.node].flags |= CompactDocument::BlankFirst;
        }

        CompactDocument::Id textName = 0, cdataName = 0, commentName = 0;

        static void startElement(void* context, const xmlChar* localname, const xmlChar* prefix,
                                 const xmlChar* URI, int nbNamespaces, const xmlChar** namespaces,
                                 int nbAttributes, int nbDefaulted, const xmlChar** attributes) {
            using D = CompactDocument;
            Builder& b = of(context);
            if (b.unsupported)
                return;
            if (nbDefaulted != 0)
                return b.stop(context);
            b.flushText();
            D& doc = b.document;

            if (localname != b.lastLocalName || prefix != b.lastPrefix) {
                b.lastLocalName = localname;
                b.lastPrefix = prefix;
                b.lastName = doc.intern(prefix ? std::string(chars(prefix)) + ":" + chars(localname)
                                               : std::string(chars(localname)));
            }
            const D::Id id = b.add(D::Element, b.lastName, std::string_view());
            if (prefix)
                doc.localNames_[id] = URI ? doc.intern(chars(localname)) : D::none;

            bool preserve = b.open.back().preserve;
            const auto count = static_cast<std::size_t>(nbAttributes);
            const auto declarations = static_cast<std::size_t>(nbNamespaces);
            if (count + declarations > 0) {
                std::vector<std::string> cells;
                cells.reserve(count + declarations);
                b.shapeKey.clear();
                for (std::size_t k = 0; k < count; ++k) {
                    const xmlChar* const* a = attributes + 5 * k;
                    const auto length = static_cast<std::size_t>(a[4] - a[3]);
                    std::string value(length + 1, '\0');
                    std::memcpy(&value[0], a[3], length);
                    if (std::memchr(a[3], '&', length) != nullptr) {
                        value.pop_back();
                        if (!decodeAmpersands(value))
                            return b.stop(context);
                        value += '\0';
                    }
                    if (a[1] && a[2] && std::strcmp(chars(a[2]), xmlNamespace) == 0 &&
                        std::strcmp(chars(a[0]), "space") == 0) {
                        if (std::strcmp(value.c_str(), "preserve") == 0 && value.size() == 9)
                            preserve = true;
                        else if (std::strcmp(value.c_str(), "default") == 0 && value.size() == 8)
                            preserve = false;
                    }
                    cells.push_back(std::move(value));
                    b.shapeKey.push_back(a[1]);
                    b.shapeKey.push_back(a[0]);
                }
                for (std::size_t k = 0; k < declarations; ++k) {
                    const xmlChar* declared = namespaces[2 * k];
                    const xmlChar* uri = namespaces[2 * k + 1];
                    std::string value = uri ? chars(uri) : "";
                    value += '\0';
                    cells.push_back(std::move(value));
                    b.shapeKey.push_back(reinterpret_cast<const xmlChar*>(&b));
                    b.shapeKey.push_back(declared);
                }
                if (b.lastShape == D::none || b.shapeKey != b.lastShapeKey) {
                    b.shapeNames.clear();
                    for (std::size_t k = 0; k < count; ++k) {
                        const xmlChar* const* a = attributes + 5 * k;
                        b.shapeNames.push_back(doc.intern(
                            a[1] ? std::string(chars(a[1])) + ":" + chars(a[0]) : chars(a[0])));
                    }
                    for (std::size_t k = 0; k < declarations; ++k) {
                        const xmlChar* declared = namespaces[2 * k];
                        b.shapeNames.push_back(doc.intern(
                            declared ? "xmlns:" + std::string(chars(declared)) : "xmlns"));
                    }
                    b.lastShape = static_cast<D::Id>(doc.attributeNames_.size());
                    doc.attributeNames_.push_back(b.shapeNames);
                    b.lastShapeKey = b.shapeKey;
                }
                D::NodeRecord& node = doc.nodes_[id];
                node.data = static_cast<D::Id>(doc.attributeCells_.size());
                node.size = b.lastShape;
                doc.attributeCells_.push_back(std::move(cells));
                doc.reads_.push_back(0);
            }
            if (preserve)
                doc.nodes_[id].flags |= D::Preserve;
            b.open.push_back({id, D::none, preserve});
        }

        // Attribute values come with "&#38;" for every ampersand; any
        // other reference is an entity's, which needs the full adapter.
        static bool decodeAmpersands(std::string& value) {
            std::string out;
            out.reserve(value.size());
            for (std::size_t i = 0; i < value.size(); ++i) {
                if (value[i] != '&') {
                    out += value[i];
                } else if (value.compare(i, 5, "&#38;") == 0) {
                    out += '&';
                    i += 4;
                } else {
                    return false;
                }
            }
            value.swap(out);
            return true;
        }

        static void endElement(void* context, const xmlChar*, const xmlChar*, const xmlChar*) {
            Builder& b = of(context);
            if (b.unsupported || b.open.size() < 2)
                return;
            b.flushText();
            b.open.pop_back();
        }

        /* The full adapter's rule: outside xml:space "preserve", a piece
           of character data made only of white space is dropped, and its
           place marked, unless it continues a text and more text follows.
        */
        static void characters(void* context, const xmlChar* text, int length) {
            Builder& b = of(context);
            if (b.unsupported || b.open.size() < 2)
                return;
            const auto size = static_cast<std::size_t>(length);
            if (!b.open.back().preserve && isBlank(std::string_view(chars(text), size))) {
                const auto* parser = static_cast<xmlParserCtxtPtr>(context);
                const xmlChar next = parser->input ? *parser->input->cur : 0;
                if (b.pendingText.empty() || next == '<') {
                    b.flushText();
                    b.markBlank();
                    return;
                }
            }
            b.pendingText.append(chars(text), size);
            if (b.pendingText.size() > maxTextNode)
                b.stop(context);
        }

        static void cdata(void* context, const xmlChar* text, int length) {
            Builder& b = of(context);
            if (b.unsupported || b.open.size() < 2)
                return;
            b.flushText();
            // The parser hands a long section over in pieces, and the tree
            // joins a section to a CDATA node right before it (dropped
            // white space between them included), as the full adapter's
            // tree does. That node's text is the last in the pool.
            CompactDocument& doc = b.document;
            const CompactDocument::Id last = b.open.back().lastChild;
            if (last != CompactDocument::none && doc.nodes_[last].kind == CompactDocument::CData &&
                doc.nodes_[last].data + doc.nodes_[last].size == doc.texts_.size()) {
                doc.texts_.append(chars(text), static_cast<std::size_t>(length));
                doc.nodes_[last].size += static_cast<CompactDocument::Id>(length);
                return;
            }
            b.add(CompactDocument::CData, b.cdataName,
                  std::string_view(chars(text), static_cast<std::size_t>(length)));
        }

        static void comment(void* context, const xmlChar* text) {
            Builder& b = of(context);
            if (b.unsupported)
                return;
            b.flushText();
            b.add(CompactDocument::Comment, b.commentName, text ? chars(text) : "");
        }

        static void instruction(void* context, const xmlChar* target, const xmlChar* data) {
            Builder& b = of(context);
            if (b.unsupported)
                return;
            b.flushText();
            b.add(CompactDocument::Instruction, b.document.intern(chars(target)),
                  data ? chars(data) : "");
        }

        static void reference(void* context, const xmlChar*) { of(context).stop(context); }

        static void subset(void* context, const xmlChar*, const xmlChar*, const xmlChar*) {
            of(context).stop(context);
        }
    };

    thread_local Builder* Builder::current = nullptr;

    bool CompactDocument::load(const std::string& path) {
        *this = CompactDocument();
        xmlInitParser();

        // The bytes the full adapter would read, parsed as it parses them;
        // mapped rather than read, since the parser copies them anyway.
        const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (descriptor < 0)
            return false;
        struct stat status {};
        const bool mappable = ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) &&
                              status.st_size > 0 && status.st_size <= static_cast<off_t>(INT32_MAX);
        void* mapped = mappable ? ::mmap(nullptr, static_cast<std::size_t>(status.st_size),
                                         PROT_READ, MAP_PRIVATE, descriptor, 0)
                                : MAP_FAILED;
        ::close(descriptor);
        if (mapped == MAP_FAILED)
            return false;
        const auto size = static_cast<std::size_t>(status.st_size);
        struct Unmap {
            void* at;
            std::size_t size;
            ~Unmap() {
                if (at)
                    ::munmap(at, size);
            }
        } mapping{mapped, size};

        // room for the nodes of a document of short elements; pages that
        // stay unused are never touched
        nodes_.reserve(size / 24 + 16);
        attributeCells_.reserve(size / 48 + 16);
        reads_.reserve(size / 48 + 16);

        QuietErrors quiet;
        xmlSAXHandler handler;
        xmlSAXVersion(&handler, 2);
        handler.startElementNs = Builder::startElement;
        handler.endElementNs = Builder::endElement;
        handler.characters = Builder::characters;
        handler.ignorableWhitespace = Builder::characters;
        handler.cdataBlock = Builder::cdata;
        handler.comment = Builder::comment;
        handler.processingInstruction = Builder::instruction;
        handler.reference = Builder::reference;
        handler.internalSubset = Builder::subset;
        handler.externalSubset = Builder::subset;
        xmlParserCtxtPtr context = xmlNewParserCtxt();
        if (context == nullptr)
            return false;
        std::memcpy(context->sax, &handler, sizeof handler);

        Builder builder(*this);
        builder.textName = intern("#text");
        builder.cdataName = intern("#cdata-section");
        nodes_.push_back({DocumentNode, 0, intern("#document"), none, none, none, none, 0});
        builder.open.push_back({0, none, false});
        builder.commentName = intern("#comment");
        // What reading from memory does, with the parser's copy of the
        // bytes made before the parse, so that ours can go first.
        xmlCtxtReset(context);
        xmlParserInputBufferPtr input = xmlParserInputBufferCreateMem(
            static_cast<const char*>(mapped), static_cast<int>(size), XML_CHAR_ENCODING_NONE);
        ::munmap(mapping.at, size);
        mapping.at = nullptr;
        xmlParserInputPtr stream =
            input ? xmlNewIOInputStream(context, input, XML_CHAR_ENCODING_NONE) : nullptr;
        if (stream == nullptr) {
            if (input)
                xmlFreeParserInputBuffer(input);
            xmlFreeParserCtxt(context);
            return false;
        }
        inputPush(context, stream);
        xmlCtxtUseOptions(context, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
        Builder::current = &builder;
        xmlParseDocument(context);
        Builder::current = nullptr;
        const bool wellFormed = context->wellFormed != 0 && !builder.unsupported;
        if (context->myDoc)
            xmlFreeDoc(context->myDoc);
        context->myDoc = nullptr;
        xmlFreeParserCtxt(context);

        for (Id child = nodes_[0].firstChild; child != none; child = nodes_[child].next)
            if (nodes_[child].kind == Element)
                root_ = child;
        if (!wellFormed || root_ == none || nodes_.size() >= none) {
            *this = CompactDocument();
            return false;
        }
        return true;
    }

}
