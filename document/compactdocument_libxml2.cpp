// The compact document, built from libxml2's SAX events in one pass.
//
// It keeps what the reference walk reads, from libxml2's parser with the
// options a DOM load uses: character data is kept or dropped piece by
// piece by the DOM's rule, dropped white space leaves its marks, attribute
// values are stored once, as the table cells they become, and an entity
// reference keeps the text of the entity's nodes. The parser itself builds
// those nodes, and the document type declaration, in a document of its own
// that lives as long as the parse: the builder hands every event that comes
// from an entity's text to libxml2's own tree builder.

#include <document/attributescan.hpp>
#include <document/compactdocument.hpp>
#include <document/entitytexts_libxml2.hpp>
#include <document/systemreason.hpp>

#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>

namespace quorvex::xml {

    using detail::isBlank;

    namespace {

        const char* chars(const xmlChar* s) {
            return reinterpret_cast<const char*>(s);
        }

        const char* const xmlNamespace = "http://www.w3.org/XML/1998/namespace";

        std::once_flag libraryReady;

        // Documents never reach outside themselves: no DTD, no external
        // entity, nothing from the network.
        xmlParserInputPtr refuseExternal(const char*, const char*, xmlParserCtxtPtr) {
            return nullptr;
        }

        /* The parser's allocations, noting on the thread when one fails:
           the parser's own report of it may name a consequence instead
           ("Detected an entity reference loop"), or nothing at all.
        */
        thread_local bool allocationFailed = false;

        void release(void* block) {
            std::free(block);
        }
        void* allocate(std::size_t size) {
            void* block = std::malloc(size);
            allocationFailed = allocationFailed || (block == nullptr && size > 0);
            return block;
        }
        void* reallocate(void* block, std::size_t size) {
            void* moved = std::realloc(block, size);
            allocationFailed = allocationFailed || (moved == nullptr && size > 0);
            return moved;
        }
        char* duplicate(const char* text) {
            char* copy = ::strdup(text);
            allocationFailed = allocationFailed || copy == nullptr;
            return copy;
        }

        void prepareLibrary() {
            std::call_once(libraryReady, [] {
                xmlMemSetup(release, allocate, reallocate, duplicate);
                xmlInitParser();
                xmlSetExternalEntityLoader(refuseExternal);
            });
        }

        /* The first error of a parse: later ones are mostly consequences
           of it ("Extra content at the end of the document"). The text of
           an entity is parsed by a parser of its own, whose lines count
           from the entity's start, so the document's own parser's first
           error is preferred. Running out of memory is said as such: the
           parser's message for it may not even have been made.
        */
        struct FirstError {
            struct Error {
                bool seen = false;
                int line = 0;
                std::string message;
            };
            const void* parser = nullptr;
            Error own, any;

            const Error& best() const { return own.seen ? own : any; }
        };

        void keepFirstError(void* data, xmlErrorPtr error) {
            auto* first = static_cast<FirstError*>(data);
            if (error == nullptr || error->level < XML_ERR_ERROR)
                return;
            FirstError::Error& kept = error->ctxt == first->parser ? first->own : first->any;
            if (kept.seen)
                return;
            kept.seen = true;
            kept.line = error->line;
            if (error->code == XML_ERR_NO_MEMORY) {
                kept.line = 0;
                kept.message = outOfMemory;
                return;
            }
            kept.message = error->message ? error->message : "";
            while (!kept.message.empty() &&
                   (kept.message.back() == '\n' || kept.message.back() == ' '))
                kept.message.pop_back();
        }

        /* Routes the parser's errors of this thread to a FirstError for
           the scope's lifetime. Some errors (size limits among them)
           bypass the parser options and would otherwise go to stderr.
        */
        class ErrorCapture {
          public:
            explicit ErrorCapture(FirstError& first)
            : handler_(xmlStructuredError), context_(xmlStructuredErrorContext) {
                xmlSetStructuredErrorFunc(&first, keepFirstError);
            }
            ~ErrorCapture() { xmlSetStructuredErrorFunc(context_, handler_); }
            ErrorCapture(const ErrorCapture&) = delete;
            ErrorCapture& operator=(const ErrorCapture&) = delete;

          private:
            xmlStructuredErrorFunc handler_;
            void* context_;
        };

        /* The bytes of a document: a regular file mapped, anything else
           (a pipe, a device) read. The parser copies them, so they are
           let go as soon as it has.
        */
        class Bytes {
          public:
            Bytes() = default;
            Bytes(const Bytes&) = delete;
            Bytes& operator=(const Bytes&) = delete;
            ~Bytes() { release(); }

            //! the reason when the file cannot be read, nothing when it was
            std::optional<std::string> read(const std::string& path) {
                const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
                if (descriptor < 0)
                    return systemReason(errno);
                struct stat status {};
                if (::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) &&
                    status.st_size > 0) {
                    size_ = static_cast<std::size_t>(status.st_size);
                    mapped_ = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, descriptor, 0);
                    if (mapped_ != MAP_FAILED) {
                        ::close(descriptor);
                        return std::nullopt;
                    }
                    mapped_ = nullptr;
                }
                std::optional<std::string> reason = readAll(descriptor);
                ::close(descriptor);
                return reason;
            }
            const char* data() const {
                return mapped_ ? static_cast<const char*>(mapped_) : read_.data();
            }
            std::size_t size() const { return mapped_ ? size_ : read_.size(); }
            void release() {
                if (mapped_)
                    ::munmap(mapped_, size_);
                mapped_ = nullptr;
                std::string().swap(read_);
            }

          private:
            std::optional<std::string> readAll(int descriptor) {
                char buffer[1 << 16];
                for (;;) {
                    const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
                    if (got == 0)
                        return std::nullopt;
                    if (got < 0 && errno == EINTR)
                        continue;
                    if (got < 0)
                        return systemReason(errno);
                    read_.append(buffer, static_cast<std::size_t>(got));
                }
            }

            void* mapped_ = nullptr;
            std::size_t size_ = 0;
            std::string read_;
        };

    }

    std::string LoadResult::message() const {
        std::string text = file;
        if (line > 0)
            text += ":" + std::to_string(line);
        return text + ": " + reason;
    }

    ThreadScope::ThreadScope() : ok_(true) {
        prepareLibrary();
    }
    ThreadScope::~ThreadScope() = default;

    /* The SAX side: turns the document's parser events into nodes. Events
       of the parsers libxml2 starts for the texts of entities go to its
       own tree builder, which keeps them as the entities' nodes.
    */
    struct Builder {
        using D = CompactDocument;
        struct Open {
            D::Id node;
            D::Id lastChild;
            bool preserve;
            int line; //!< where the start tag ended, as the parser counts
        };
        //! why the builder stopped the parse, when it did
        struct Failure {
            bool failed = false;
            bool afterParserError = false; //!< the parser had found a fault before
            int line = 0;
            std::string reason;
        };

        D& document;
        xmlParserCtxtPtr parser;
        detail::EntityTexts entities{D::maxEntityText};
        std::vector<Open> open;
        //! references in element content, for their texts once parsed
        std::vector<std::pair<D::Id, const xmlEntity*>> references;
        std::string pendingText;
        Failure failure;
        D::Id textName = 0, cdataName = 0, commentName = 0;
        // the last element's name, as parser dictionary pointers
        const xmlChar* lastLocalName = nullptr;
        const xmlChar* lastPrefix = nullptr;
        D::Id lastName = D::none;
        // attribute names of the last element with attributes, as pointers
        std::vector<const xmlChar*> lastShapeKey, shapeKey;
        D::Id lastShape = D::none;

        Builder(D& d, xmlParserCtxtPtr context) : document(d), parser(context) {}

        static thread_local Builder* current;

        //! the builder, for an event of the document's own parser
        static Builder* of(void* context) {
            return current && context == current->parser && !current->failure.failed ? current
                                                                                     : nullptr;
        }
        static bool fromEntity(void* context) { return current && context != current->parser; }

        int line() const { return parser->input ? parser->input->line : 0; }

        void fail(std::string reason, int at) {
            failure = {true, parser->wellFormed == 0, at, std::move(reason)};
            xmlStopParser(parser);
        }

        // Runs one event's work; memory running out stops the parse
        // instead of unwinding through the parser.
        template <class Work> void guarded(const Work& work) {
            try {
                work();
            } catch (const std::bad_alloc&) {
                pendingText.clear();
                fail(outOfMemory, 0);
            } catch (const std::length_error&) {
                pendingText.clear();
                fail(outOfMemory, 0);
            }
        }

        D::Id add(D::Kind kind, D::Id name, std::string_view text) {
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
            add(D::Text, textName, pendingText);
            pendingText.clear();
        }

        // where dropped white space stood: after the last child, or first
        void markBlank() {
            Open& parent = open.back();
            if (parent.lastChild != D::none)
                document.nodes_[parent.lastChild].flags |= D::BlankAfter;
            else
                document.nodes_[parent.node].flags |= D::BlankFirst;
        }

        bool textFits(std::size_t size) {
            if (size <= D::maxText)
                return true;
            fail("a text is longer than " + std::to_string(D::maxText) + " bytes", line());
            return false;
        }

        /* The parser keeps every name in a dictionary whose table stops
           growing at a few thousand slots, so that each new name costs
           more than the one before. A document uses a few dozen; past the
           bound the parse stops, in an entity's text too.
        */
        static bool namesFit(void* context) {
            Builder* b = current;
            if (b == nullptr ||
                static_cast<std::size_t>(xmlDictSize(b->parser->dict)) <= D::maxNames)
                return true;
            if (!b->failure.failed)
                b->fail("the document uses more than " + std::to_string(D::maxNames) +
                            " distinct names",
                        b->line());
            if (context != b->parser)
                xmlStopParser(static_cast<xmlParserCtxtPtr>(context));
            return false;
        }

        static void entityDecl(void* context, const xmlChar* name, int type,
                               const xmlChar* publicId, const xmlChar* systemId, xmlChar* content) {
            xmlSAX2EntityDecl(context, name, type, publicId, systemId, content);
            namesFit(context);
        }
        static void attributeDecl(void* context, const xmlChar* element, const xmlChar* name,
                                  int type, int def, const xmlChar* value, xmlEnumerationPtr tree) {
            xmlSAX2AttributeDecl(context, element, name, type, def, value, tree);
            namesFit(context);
        }
        static void elementDecl(void* context, const xmlChar* name, int type,
                                xmlElementContentPtr content) {
            xmlSAX2ElementDecl(context, name, type, content);
            namesFit(context);
        }

        // -- elements ------------------------------------------------------

        static void startElement(void* context, const xmlChar* localname, const xmlChar* prefix,
                                 const xmlChar* URI, int nbNamespaces, const xmlChar** namespaces,
                                 int nbAttributes, int nbDefaulted, const xmlChar** attributes) {
            if (!namesFit(context))
                return;
            if (fromEntity(context))
                return xmlSAX2StartElementNs(context, localname, prefix, URI, nbNamespaces,
                                             namespaces, nbAttributes, nbDefaulted, attributes);
            if (Builder* b = of(context))
                b->guarded([&] {
                    // a prefix no xmlns: declaration binds makes the
                    // document not namespace-well-formed, as other DOMs say
                    if (const xmlChar* undeclared =
                            undeclaredPrefix(prefix, URI, attributes, nbAttributes)) {
                        b->fail("namespace prefix \"" + std::string(chars(undeclared)) +
                                    "\" is not declared",
                                b->line());
                        return;
                    }
                    b->flushText();
                    const D::Id id = b->addElement(localname, prefix, URI);
                    // defaulted attributes come last; the rows leave them out
                    const auto given = static_cast<std::size_t>(nbAttributes - nbDefaulted);
                    const auto declarations = static_cast<std::size_t>(nbNamespaces);
                    if (given + declarations > 0 &&
                        !b->addAttributes(id, attributes, given, namespaces, declarations))
                        return;
                    const bool preserve =
                        b->spaceOf(id, attributes, static_cast<std::size_t>(nbAttributes), given);
                    if (preserve)
                        b->document.nodes_[id].flags |= D::Preserve;
                    b->open.push_back({id, D::none, preserve, b->line()});
                });
        }

        //! the element's or the first attribute's prefix that is bound to no namespace, or null
        static const xmlChar* undeclaredPrefix(const xmlChar* prefix, const xmlChar* URI,
                                               const xmlChar** attributes, int nbAttributes) {
            if (prefix != nullptr && URI == nullptr)
                return prefix;
            // five pointers an attribute: local name, prefix, URI, value, value end
            for (int k = 0; k < nbAttributes; ++k)
                if (attributes[5 * k + 1] != nullptr && attributes[5 * k + 2] == nullptr)
                    return attributes[5 * k + 1];
            return nullptr;
        }

        //! the element's node, named with its prefix
        D::Id addElement(const xmlChar* localname, const xmlChar* prefix, const xmlChar* URI) {
            if (localname != lastLocalName || prefix != lastPrefix) {
                lastLocalName = localname;
                lastPrefix = prefix;
                lastName =
                    document.intern(prefix ? std::string(chars(prefix)) + ":" + chars(localname)
                                           : std::string(chars(localname)));
            }
            const D::Id id = add(D::Element, lastName, std::string_view());
            if (prefix)
                document.localNames_[id] = URI ? document.intern(chars(localname)) : D::none;
            return id;
        }

        /*! Whether the element keeps white space: by its xml:space, or as
            its parent does. A given attribute counts with its value as its
            cell reads, entities expanded; a defaulted one as declared.
        */
        bool spaceOf(D::Id id, const xmlChar** attributes, std::size_t count,
                     std::size_t given) const {
            bool preserve = open.back().preserve;
            for (std::size_t k = 0; k < count; ++k) {
                const xmlChar* const* a = attributes + 5 * k;
                if (!a[1] || !a[2] || std::strcmp(chars(a[2]), xmlNamespace) != 0 ||
                    std::strcmp(chars(a[0]), "space") != 0)
                    continue;
                std::string_view value(chars(a[3]), static_cast<std::size_t>(a[4] - a[3]));
                if (k < given) {
                    value = document.attributeCells_[document.nodes_[id].data][k];
                }
                if (value == "preserve")
                    preserve = true;
                else if (value == "default")
                    preserve = false;
            }
            return preserve;
        }

        //! the element's cells and their names; false once the parse stops
        bool addAttributes(D::Id id, const xmlChar** attributes, std::size_t count,
                           const xmlChar** namespaces, std::size_t declarations) {
            std::vector<std::string> cells;
            cells.reserve(count + declarations);
            shapeKey.clear();
            for (std::size_t k = 0; k < count; ++k) {
                const xmlChar* const* a = attributes + 5 * k;
                std::string value;
                if (!attributeCell(a[3], static_cast<std::size_t>(a[4] - a[3]), value))
                    return false;
                cells.push_back(std::move(value));
                shapeKey.push_back(a[1]);
                shapeKey.push_back(a[0]);
            }
            for (std::size_t k = 0; k < declarations; ++k) {
                const xmlChar* uri = namespaces[2 * k + 1];
                std::string value = uri ? chars(uri) : "";
                cells.push_back(std::move(value));
                shapeKey.push_back(reinterpret_cast<const xmlChar*>(this));
                shapeKey.push_back(namespaces[2 * k]);
            }
            if (lastShape == D::none || shapeKey != lastShapeKey)
                newShape(attributes, count, namespaces, declarations);
            D::NodeRecord& node = document.nodes_[id];
            node.data = static_cast<D::Id>(document.attributeCells_.size());
            node.size = lastShape;
            document.attributeCells_.push_back(std::move(cells));
            document.reads_.push_back(0);
            return true;
        }

        /* A value as its table cell. It comes with "&#38;" for every
           ampersand and "&name;" for every reference to a declared
           entity, whose text it takes.
        */
        bool attributeCell(const xmlChar* at, std::size_t length, std::string& cell) {
            const char* value = chars(at);
            if (std::memchr(value, '&', length) == nullptr) {
                cell.assign(value, length);
            } else if (!decodeAmpersands(value, length, cell) &&
                       !entities.attributeValue(parser->myDoc, value, length, line(), cell)) {
                cell.clear(); // past the entity budget: reported once the parse ends
            }
            return true;
        }

        static bool decodeAmpersands(const char* value, std::size_t length, std::string& out) {
            out.clear();
            out.reserve(length);
            for (std::size_t i = 0; i < length; ++i) {
                if (value[i] != '&') {
                    out += value[i];
                } else if (length - i >= 5 && std::memcmp(value + i, "&#38;", 5) == 0) {
                    out += '&';
                    i += 4;
                } else {
                    return false;
                }
            }
            return true;
        }

        void newShape(const xmlChar** attributes, std::size_t count, const xmlChar** namespaces,
                      std::size_t declarations) {
            std::vector<D::Id> names;
            names.reserve(count + declarations);
            for (std::size_t k = 0; k < count; ++k) {
                const xmlChar* const* a = attributes + 5 * k;
                names.push_back(document.intern(a[1] ? std::string(chars(a[1])) + ":" + chars(a[0])
                                                     : std::string(chars(a[0]))));
            }
            for (std::size_t k = 0; k < declarations; ++k) {
                const xmlChar* declared = namespaces[2 * k];
                names.push_back(
                    document.intern(declared ? "xmlns:" + std::string(chars(declared)) : "xmlns"));
            }
            lastShape = static_cast<D::Id>(document.attributeNames_.size());
            document.attributeNames_.push_back(std::move(names));
            lastShapeKey = shapeKey;
        }

        static void endElement(void* context, const xmlChar* localname, const xmlChar* prefix,
                               const xmlChar* URI) {
            if (fromEntity(context))
                return xmlSAX2EndElementNs(context, localname, prefix, URI);
            Builder* b = of(context);
            if (b == nullptr || b->open.size() < 2)
                return;
            b->guarded([b] {
                b->flushText();
                b->open.pop_back();
            });
        }

        // -- character data ------------------------------------------------

        /* The DOM's rule: outside xml:space "preserve", a piece of
           character data made only of white space is dropped, and its
           place marked, unless it continues a text and more text follows.
        */
        static void characters(void* context, const xmlChar* text, int length) {
            if (fromEntity(context))
                return entityCharacters(context, text, length);
            Builder* b = of(context);
            if (b == nullptr || b->open.size() < 2)
                return;
            const auto size = static_cast<std::size_t>(length);
            b->guarded([&] {
                if (!b->open.back().preserve && isBlank(std::string_view(chars(text), size))) {
                    const xmlChar next = b->parser->input ? *b->parser->input->cur : 0;
                    if (b->pendingText.empty() || next == '<') {
                        b->flushText();
                        b->markBlank();
                        return;
                    }
                }
                if (b->textFits(b->pendingText.size() + size))
                    b->pendingText.append(chars(text), size);
            });
        }

        // The same rule for an entity's text, kept by libxml2's tree.
        static void entityCharacters(void* context, const xmlChar* text, int length) {
            const auto* entityParser = static_cast<xmlParserCtxtPtr>(context);
            const xmlNode* node = entityParser->node;
            if (node != nullptr && xmlNodeGetSpacePreserve(node) != 1 &&
                isBlank(std::string_view(chars(text), static_cast<std::size_t>(length)))) {
                const xmlChar next = entityParser->input ? *entityParser->input->cur : 0;
                const xmlNode* last = node->last;
                if (last == nullptr || next == '<' || last->type != XML_TEXT_NODE)
                    return;
            }
            xmlSAX2Characters(context, text, length);
        }

        static void cdata(void* context, const xmlChar* text, int length) {
            if (fromEntity(context))
                return xmlSAX2CDataBlock(context, text, length);
            Builder* b = of(context);
            if (b == nullptr || b->open.size() < 2)
                return;
            b->guarded([&] {
                b->flushText();
                b->addCData(std::string_view(chars(text), static_cast<std::size_t>(length)));
            });
        }

        /* The parser hands a long section over in pieces, and the tree
           joins a section to a CDATA node right before it (dropped white
           space between them included), as a DOM's tree does. That node's
           text is the last in the pool.
        */
        void addCData(std::string_view text) {
            const D::Id last = open.back().lastChild;
            if (last != D::none && document.nodes_[last].kind == D::CData &&
                document.nodes_[last].data + document.nodes_[last].size == document.texts_.size()) {
                if (!textFits(document.nodes_[last].size + text.size()))
                    return;
                document.texts_ += text;
                document.nodes_[last].size += static_cast<D::Id>(text.size());
                return;
            }
            add(D::CData, cdataName, text);
        }

        static void comment(void* context, const xmlChar* text) {
            if (fromEntity(context))
                return xmlSAX2Comment(context, text);
            if (Builder* b = of(context))
                b->guarded([&] {
                    b->flushText();
                    b->add(D::Comment, b->commentName, text ? chars(text) : "");
                });
        }

        static void instruction(void* context, const xmlChar* target, const xmlChar* data) {
            if (!namesFit(context))
                return;
            if (fromEntity(context))
                return xmlSAX2ProcessingInstruction(context, target, data);
            if (Builder* b = of(context))
                b->guarded([&] {
                    b->flushText();
                    b->add(D::Instruction, b->document.intern(chars(target)),
                           data ? chars(data) : "");
                });
        }

        // A reference in element content: a node for the entity's text,
        // which it gets once the parse is over.
        static void reference(void* context, const xmlChar* name) {
            if (fromEntity(context))
                return xmlSAX2Reference(context, name);
            Builder* b = of(context);
            if (b == nullptr || b->open.size() < 2)
                return;
            b->guarded([&] {
                b->flushText();
                const xmlEntity* entity = xmlGetDocEntity(b->parser->myDoc, name);
                const D::Id id =
                    b->add(D::EntityReference, b->document.intern(chars(name)), std::string_view());
                b->entities.reference(entity, b->open.back().line);
                if (entity)
                    b->references.emplace_back(id, entity);
            });
        }

        //! gives each reference in element content its entity's final text
        void settleReferences() {
            if (!parser->wellFormed || failure.failed || !entities.settle())
                return;
            guarded([this] {
                for (const auto& [id, entity] : references) {
                    const std::string& text = entities.text(entity);
                    D::NodeRecord& node = document.nodes_[id];
                    node.data = static_cast<D::Id>(document.texts_.size());
                    node.size = static_cast<D::Id>(text.size());
                    document.texts_ += text;
                }
            });
        }

        // -- the parse -----------------------------------------------------

        static xmlSAXHandler handler() {
            xmlSAXHandler sax;
            xmlSAXVersion(&sax, 2);
            sax.startElementNs = startElement;
            sax.endElementNs = endElement;
            sax.characters = characters;
            sax.ignorableWhitespace = characters;
            sax.cdataBlock = cdata;
            sax.comment = comment;
            sax.processingInstruction = instruction;
            sax.reference = reference;
            sax.entityDecl = entityDecl;
            sax.attributeDecl = attributeDecl;
            sax.elementDecl = elementDecl;
            return sax;
        }

        //! A document's bytes handed to the parser a piece at a time.
        struct Pieces {
            const char* data;
            std::size_t size, at;

            static int read(void* context, char* buffer, int length) {
                auto* pieces = static_cast<Pieces*>(context);
                const std::size_t n =
                    std::min(pieces->size - pieces->at, static_cast<std::size_t>(length));
                std::memcpy(buffer, pieces->data + pieces->at, n);
                pieces->at += n;
                return static_cast<int>(n);
            }
        };

        //! parses the bytes, which it lets go once the parser has its copy
        void parse(Bytes& bytes) {
            allocationFailed = false;
            const xmlSAXHandler sax = handler();
            std::memcpy(parser->sax, &sax, sizeof sax);
            // room for the nodes of a document of short elements; pages
            // that stay unused are never touched
            const std::size_t size = bytes.size();
            document.nodes_.reserve(size / 24 + 16);
            document.attributeCells_.reserve(size / 48 + 16);
            document.reads_.reserve(size / 48 + 16);
            textName = document.intern("#text");
            cdataName = document.intern("#cdata-section");
            commentName = document.intern("#comment");
            document.nodes_.push_back({D::DocumentNode, 0, document.intern("#document"), D::none,
                                       D::none, D::none, D::none, 0});
            open.push_back({0, D::none, false, 0});

            // What reading from memory does, with the parser's copy of the
            // bytes made before the parse, so that ours can go first.
            xmlCtxtReset(parser);
            // A document past what the parser's memory input takes (INT_MAX
            // bytes) is handed to it in pieces from the bytes, kept until
            // the parse ends.
            Pieces pieces{bytes.data(), size, 0};
            xmlParserInputBufferPtr input =
                size <= static_cast<std::size_t>(INT_MAX)
                    ? xmlParserInputBufferCreateMem(bytes.data(), static_cast<int>(size),
                                                    XML_CHAR_ENCODING_NONE)
                    : xmlParserInputBufferCreateIO(Pieces::read, nullptr, &pieces,
                                                   XML_CHAR_ENCODING_NONE);
            if (size <= static_cast<std::size_t>(INT_MAX))
                bytes.release();
            xmlParserInputPtr stream =
                input ? xmlNewIOInputStream(parser, input, XML_CHAR_ENCODING_NONE) : nullptr;
            if (stream == nullptr) {
                if (input)
                    xmlFreeParserInputBuffer(input);
                failure = {true, false, 0, outOfMemory};
                return;
            }
            inputPush(parser, stream);
            xmlCtxtUseOptions(parser, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
            current = this;
            xmlParseDocument(parser);
            current = nullptr;
            settleReferences();
        }
    };

    thread_local Builder* Builder::current = nullptr;

    namespace {

        // The parser's own context, freed with the document it made.
        struct ParserContext {
            xmlParserCtxtPtr context = xmlNewParserCtxt();
            ~ParserContext() {
                if (context == nullptr)
                    return;
                if (context->myDoc)
                    xmlFreeDoc(context->myDoc);
                context->myDoc = nullptr;
                xmlFreeParserCtxt(context);
            }
        };

        //! true, with the reason, when a start tag has too many attributes
        bool refuseCrowdedTags(const Bytes& bytes, LoadResult& result) {
            const std::size_t line = detail::crowdedTagLine(
                std::string_view(bytes.data(), bytes.size()), CompactDocument::maxAttributes);
            if (line == 0)
                return false;
            result.line = static_cast<int>(line);
            result.reason = "an element has more than " +
                            std::to_string(CompactDocument::maxAttributes) + " attributes";
            return true;
        }

        //! the outcome of a finished parse: its first fault, or none
        void judge(const ParserContext& parser, const Builder& builder, const FirstError& errors,
                   LoadResult& result) {
            const Builder::Failure& failure = builder.failure;
            const FirstError::Error& error = errors.best();
            if (allocationFailed) {
                result.reason = outOfMemory;
            } else if (failure.failed && !failure.afterParserError) {
                result.line = failure.line;
                result.reason = failure.reason;
            } else if (!parser.context->wellFormed || failure.failed) {
                result.line = error.seen ? error.line : 0;
                result.reason = error.seen && !error.message.empty() ? error.message
                                : parser.context->errNo == XML_ERR_NO_MEMORY
                                    ? outOfMemory
                                    : "not a well-formed document";
            } else if (builder.entities.spent()) {
                result.line = builder.entities.line();
                result.reason = "entity references expand to more than " +
                                std::to_string(CompactDocument::maxEntityText) + " bytes of text";
            } else {
                result.ok = true;
            }
        }

    }

    LoadResult CompactDocument::load(const std::string& path) {
        *this = CompactDocument();
        prepareLibrary();
        LoadResult result;
        result.file = path;
        try {
            loadInto(path, result);
        } catch (const std::bad_alloc&) {
            result.ok = false;
            result.line = 0;
            result.reason = outOfMemory;
        }
        if (!result.ok)
            *this = CompactDocument();
        return result;
    }

    /* The four steps of a load: the bytes, a look for tags the parser
       would take quadratic time over, the parse, and the judgement of
       its outcome, with the root element found.
    */
    void CompactDocument::loadInto(const std::string& path, LoadResult& result) {
        Bytes bytes;
        if (std::optional<std::string> unreadable = bytes.read(path)) {
            result.reason = std::move(*unreadable);
            return;
        }
        if (refuseCrowdedTags(bytes, result))
            return;

        ParserContext parser;
        if (parser.context == nullptr) {
            result.reason = outOfMemory;
            return;
        }
        FirstError errors;
        errors.parser = parser.context;
        Builder builder(*this, parser.context);
        {
            ErrorCapture capture(errors);
            builder.parse(bytes);
        }
        judge(parser, builder, errors, result);
        if (!result.ok)
            return;

        for (Id child = nodes_[0].firstChild; child != none; child = nodes_[child].next)
            if (nodes_[child].kind == Element)
                root_ = child;
        if (root_ == none || nodes_.size() >= none) {
            result.ok = false;
            result.reason =
                root_ == none ? "document has no root element" : "document has too many nodes";
        }
    }

}
