// The document adapter over libxml2.
//
// White space between markup is dropped while the document is parsed, and
// the places where it stood are marked on the nodes around them, which is
// what an element's text needs to put its blanks.

#include <document/elementtext.hpp>
#include <document/utf8.hpp>
#include <document/xmldom.hpp>

#include <libxml/SAX2.h>
#include <libxml/entities.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

namespace quorvex::xml {

    namespace {

        std::once_flag libraryReady;

        // Documents never reach outside themselves: no DTD, no external
        // entity, nothing from the network.
        xmlParserInputPtr refuseExternal(const char*, const char*, xmlParserCtxtPtr) {
            return nullptr;
        }

        void prepareLibrary() {
            std::call_once(libraryReady, [] {
                xmlInitParser();
                xmlSetExternalEntityLoader(refuseExternal);
            });
        }

        const char* chars(const xmlChar* s) {
            return reinterpret_cast<const char*>(s);
        }

        // libxml2 hands texts over in UTF-8; wide text here is UTF-32
        std::wstring widen(const char* s, std::size_t n) {
            std::wstring out;
            out.reserve(n);
            for (std::size_t i = 0; i < n;)
                out += static_cast<wchar_t>(quorvex::detail::decodeUtf8(s, n, i));
            return out;
        }

        std::wstring widen(const std::string& s) {
            return widen(s.data(), s.size());
        }
        std::wstring widen(const xmlChar* s) {
            return s ? widen(chars(s), std::strlen(chars(s))) : std::wstring();
        }

        using detail::isBlank;

        bool isBlank(const xmlChar* s) {
            if (s == nullptr)
                return true;
            for (; *s; ++s)
                if (!isBlank(static_cast<char>(*s)))
                    return false;
            return true;
        }

        // Inside xml:space="preserve", white space is content.
        bool preserving(const xmlNode* node) {
            return xmlNodeGetSpacePreserve(node) == 1;
        }

        // White space that separates markup is not kept as text. The parser
        // hands character data over in pieces (a run of white space before
        // a reference, the character of a character reference, the text
        // between two tags); a piece made only of white space is dropped
        // unless it continues a text in mid-flow, and the place where it
        // stood is remembered: on the node before it, or on its parent when
        // it came first. An element's text puts one blank there.
        enum : std::uintptr_t { blankAfter = 1, blankFirst = 2 };

        std::uintptr_t marksOf(const xmlNode* node) {
            return reinterpret_cast<std::uintptr_t>(node->_private);
        }
        void mark(xmlNode* node, std::uintptr_t flag) {
            node->_private = reinterpret_cast<void*>(marksOf(node) | flag);
        }

        void onCharacters(void* context, const xmlChar* text, int length) {
            auto* parser = static_cast<xmlParserCtxtPtr>(context);
            xmlNode* node = parser->node;
            if (node != nullptr && !preserving(node)) {
                bool blank = true;
                for (int i = 0; i < length && blank; ++i)
                    blank = isBlank(static_cast<char>(text[i]));
                const xmlChar next = parser->input ? *parser->input->cur : 0;
                xmlNode* last = node->last;
                if (blank && (last == nullptr || next == '<' || last->type != XML_TEXT_NODE)) {
                    if (last != nullptr)
                        mark(last, blankAfter);
                    else if (node->type != XML_DOCUMENT_NODE)
                        mark(node, blankFirst);
                    return;
                }
            }
            xmlSAX2Characters(context, text, length);
        }

        // An element's text from the nodes the parser kept and the marks
        // it left where white space was dropped.
        void collect(const xmlNode* parent, bool keepSpace, detail::ElementText& text) {
            if (parent->type == XML_ELEMENT_NODE && (marksOf(parent) & blankFirst))
                text.pendingBlank = true;
            for (const xmlNode* child = parent->children; child; child = child->next) {
                switch (child->type) {
                    case XML_ELEMENT_NODE: {
                        detail::ElementText sub;
                        collect(child, preserving(child), sub);
                        text.merge(sub);
                        break;
                    }
                    case XML_TEXT_NODE:
                        if (!keepSpace && isBlank(child->content))
                            text.pendingBlank = true;
                        else if (child->content && *child->content)
                            text.append(chars(child->content));
                        break;
                    case XML_CDATA_SECTION_NODE:
                        text.appendCData(child->content ? chars(child->content) : "");
                        break;
                    case XML_ENTITY_REF_NODE: {
                        // the entity's text as it stands, all of it
                        xmlChar* content = xmlNodeGetContent(child);
                        if (content && *content)
                            text.append(chars(content));
                        xmlFree(content);
                        break;
                    }
                    default: break;
                }
                if (marksOf(child) & blankAfter)
                    text.pendingBlank = true;
            }
        }

        std::string qualifiedName(const xmlNode* node) {
            std::string name = chars(node->name);
            if (node->ns && node->ns->prefix)
                name = std::string(chars(node->ns->prefix)) + ":" + name;
            return name;
        }

        bool isListedChild(const xmlNode* child, bool keepSpace) {
            switch (child->type) {
                case XML_TEXT_NODE: return keepSpace || !isBlank(child->content);
                case XML_ELEMENT_NODE:
                case XML_CDATA_SECTION_NODE:
                case XML_ENTITY_REF_NODE:
                case XML_PI_NODE:
                case XML_COMMENT_NODE:
                case XML_DOCUMENT_TYPE_NODE:
                case XML_DTD_NODE: return true;
                default: return false;
            }
        }

        // Namespace declarations are attributes of their element, listed
        // after the element's other attributes.
        void addNamespaceAttributes(xmlNode* node) {
            for (; node; node = node->next) {
                if (node->type != XML_ELEMENT_NODE)
                    continue;
                for (const xmlNs* ns = node->nsDef; ns; ns = ns->next) {
                    const std::string name =
                        ns->prefix ? "xmlns:" + std::string(chars(ns->prefix)) : "xmlns";
                    xmlNewProp(node, reinterpret_cast<const xmlChar*>(name.c_str()),
                               ns->href ? ns->href : reinterpret_cast<const xmlChar*>(""));
                }
                addNamespaceAttributes(node->children);
            }
        }

        bool matches(const xmlNode* node, const std::string& tag) {
            // A tag without prefix finds elements by their local name.
            return tag.find(':') == std::string::npos && tag == chars(node->name);
        }

        void findElements(xmlNode* node, const std::string& tag, std::vector<xmlNode*>& found) {
            for (; node; node = node->next) {
                if (node->type != XML_ELEMENT_NODE)
                    continue;
                if (matches(node, tag))
                    found.push_back(node);
                findElements(node->children, tag, found);
            }
        }

        std::string narrow(const std::wstring& s) {
            std::string out;
            out.reserve(s.size());
            for (const wchar_t c : s)
                quorvex::detail::appendUtf8(static_cast<char32_t>(c), out);
            return out;
        }

        xmlNode* nodeOf(void* handle) {
            return static_cast<xmlNode*>(handle);
        }

        // The first error of a parse: later ones are mostly consequences
        // of it ("Extra content at the end of the document"). The text of
        // an entity is parsed by a parser of its own, whose lines count
        // from the entity's start, so the document's own parser's first
        // error is preferred.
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
            kept.message = error->message ? error->message : "";
            while (!kept.message.empty() &&
                   (kept.message.back() == '\n' || kept.message.back() == ' '))
                kept.message.pop_back();
        }

        /* Texts read through entity references are built when asked for,
           so a small document can stand for gigabytes of text: one 50 kB
           entity referenced 50,000 times. The parser bounds the size of
           one text and the nesting of entities, not how often a reference
           repeats, so the adapter counts what all references expand to
           and refuses documents beyond the bound.
        */
        constexpr std::size_t maxEntityText = 10000000;

        class EntityBudget {
          public:
            //! false once the references met so far expand past the bound
            bool add(const xmlNode* first, int line = 0) {
                for (const xmlNode* node = first; node && ok(); node = node->next) {
                    if (node->type == XML_ENTITY_REF_NODE) {
                        const auto* entity = reinterpret_cast<const xmlEntity*>(node->children);
                        spend(entity ? expanded(entity) : 0);
                        if (!ok())
                            line_ = line;
                    } else if (node->type == XML_ELEMENT_NODE) {
                        const int here = static_cast<int>(node->line);
                        for (const xmlAttr* a = node->properties; a && ok(); a = a->next)
                            add(a->children, here);
                        add(node->children, here);
                    }
                }
                return ok();
            }
            bool ok() const { return spent_ <= maxEntityText; }
            int line() const { return line_; }

          private:
            static std::size_t sum(std::size_t a, std::size_t b) {
                return a > maxEntityText || b > maxEntityText - a ? maxEntityText + 1 : a + b;
            }
            void spend(std::size_t bytes) { spent_ = sum(spent_, bytes); }

            // Length of an entity's text once every reference in it is
            // expanded; past the bound it counts as just over the bound.
            std::size_t expanded(const xmlEntity* entity) {
                const auto known = sizes_.find(entity);
                if (known != sizes_.end())
                    return known->second;
                sizes_[entity] = maxEntityText + 1; // a reference loop counts as too much
                const std::size_t size = length(entity->children);
                sizes_[entity] = size;
                return size;
            }
            std::size_t length(const xmlNode* first) {
                std::size_t total = 0;
                for (const xmlNode* node = first; node && total <= maxEntityText;
                     node = node->next) {
                    switch (node->type) {
                        case XML_ENTITY_REF_NODE: {
                            const auto* entity = reinterpret_cast<const xmlEntity*>(node->children);
                            total = sum(total, entity ? expanded(entity) : 0);
                            break;
                        }
                        case XML_ELEMENT_NODE:
                            for (const xmlAttr* a = node->properties; a; a = a->next)
                                total = sum(total, length(a->children));
                            total = sum(total, length(node->children));
                            break;
                        default:
                            if (node->content)
                                total = sum(total, std::strlen(chars(node->content)));
                            break;
                    }
                }
                return total;
            }

            std::map<const xmlEntity*, std::size_t> sizes_;
            std::size_t spent_ = 0;
            int line_ = 0;
        };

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

    }

    std::string LoadResult::message() const {
        std::string text = file;
        if (line > 0)
            text += ":" + std::to_string(line);
        return text + ": " + reason;
    }

    // Nodes belong to their document: copies share the pointer.
    Node::Node(void* handle) : handle_(handle) {}
    Node::Node(const Node&) = default;
    Node::Node(Node&& other) noexcept : handle_(other.handle_) {
        other.handle_ = nullptr;
    }
    Node& Node::operator=(const Node&) = default;
    Node& Node::operator=(Node&& other) noexcept {
        handle_ = other.handle_;
        other.handle_ = nullptr;
        return *this;
    }
    Node::~Node() = default;

    std::wstring Node::name() const {
        const xmlNode* node = nodeOf(handle_);
        switch (node->type) {
            case XML_ELEMENT_NODE:
            case XML_ATTRIBUTE_NODE: return widen(qualifiedName(node));
            case XML_TEXT_NODE: return L"#text";
            case XML_CDATA_SECTION_NODE: return L"#cdata-section";
            case XML_COMMENT_NODE: return L"#comment";
            case XML_DOCUMENT_NODE:
            case XML_HTML_DOCUMENT_NODE: return L"#document";
            case XML_DOCUMENT_FRAG_NODE: return L"#document-fragment";
            default: return widen(node->name);
        }
    }

    std::wstring Node::typeString() const {
        switch (nodeOf(handle_)->type) {
            case XML_ELEMENT_NODE: return L"element";
            case XML_ATTRIBUTE_NODE: return L"attribute";
            case XML_TEXT_NODE: return L"text";
            case XML_CDATA_SECTION_NODE: return L"cdatasection";
            case XML_ENTITY_REF_NODE: return L"entityreference";
            case XML_ENTITY_NODE:
            case XML_ENTITY_DECL: return L"entity";
            case XML_PI_NODE: return L"processinginstruction";
            case XML_COMMENT_NODE: return L"comment";
            case XML_DOCUMENT_NODE:
            case XML_HTML_DOCUMENT_NODE: return L"document";
            case XML_DOCUMENT_TYPE_NODE:
            case XML_DTD_NODE: return L"documenttype";
            case XML_DOCUMENT_FRAG_NODE: return L"documentfragment";
            case XML_NOTATION_NODE: return L"notation";
            default: return L"";
        }
    }

    std::wstring Node::text() const {
        xmlNode* node = nodeOf(handle_);
        switch (node->type) {
            case XML_ELEMENT_NODE:
            case XML_DOCUMENT_NODE: {
                detail::ElementText text;
                const bool keep = node->type == XML_ELEMENT_NODE && preserving(node);
                collect(node, keep, text);
                return widen(keep ? text.text : text.trimmed());
            }
            case XML_TEXT_NODE: {
                const std::string content = node->content ? chars(node->content) : "";
                return widen(preserving(node->parent) ? content
                                                      : std::string(detail::trimBlanks(content)));
            }
            case XML_ATTRIBUTE_NODE: {
                xmlChar* value = xmlNodeGetContent(node);
                std::wstring text = widen(value);
                xmlFree(value);
                return text;
            }
            case XML_CDATA_SECTION_NODE:
            case XML_COMMENT_NODE:
            case XML_PI_NODE: return widen(node->content);
            default: return L"";
        }
    }

    Node Node::parent() const {
        xmlNode* node = nodeOf(handle_);
        return Node(node->parent);
    }

    std::vector<Node> Node::children() const {
        std::vector<Node> list;
        xmlNode* node = nodeOf(handle_);
        if (node->type != XML_ELEMENT_NODE && node->type != XML_DOCUMENT_NODE)
            return list;
        const bool keep = node->type == XML_ELEMENT_NODE && preserving(node);
        for (xmlNode* child = node->children; child; child = child->next)
            if (isListedChild(child, keep))
                list.push_back(Node(child));
        return list;
    }

    bool Node::hasAttributeMap() const {
        return nodeOf(handle_)->type == XML_ELEMENT_NODE;
    }

    std::vector<Node> Node::attributes() const {
        std::vector<Node> list;
        xmlNode* node = nodeOf(handle_);
        if (node->type != XML_ELEMENT_NODE)
            return list;
        for (xmlAttr* a = node->properties; a; a = a->next)
            list.push_back(Node(reinterpret_cast<xmlNode*>(a)));
        return list;
    }

    ThreadScope::ThreadScope() : ok_(true) {
        prepareLibrary();
    }
    ThreadScope::~ThreadScope() = default;

    struct Document::Impl {
        xmlDocPtr doc = nullptr;
        ~Impl() {
            if (doc)
                xmlFreeDoc(doc);
        }
    };

    Document::Document() : impl_(std::make_unique<Impl>()) {}
    Document::~Document() = default;

    LoadResult Document::load(const std::string& path) {
        prepareLibrary();
        LoadResult result;
        result.file = path;

        // Read the bytes ourselves: the path names a file, never a URL.
        std::FILE* file = std::fopen(path.c_str(), "rb");
        if (file == nullptr) {
            result.reason = std::strerror(errno);
            return result;
        }
        std::string bytes;
        char buffer[1 << 16];
        std::size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
            bytes.append(buffer, got);
        const bool failed = std::ferror(file) != 0;
        const int readErrno = errno;
        std::fclose(file);
        if (failed) {
            result.reason = std::strerror(readErrno);
            return result;
        }
        if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) {
            result.reason = "document too large";
            return result;
        }

        xmlParserCtxtPtr context = xmlNewParserCtxt();
        if (context == nullptr) {
            result.reason = "cannot create a parser";
            return result;
        }
        context->sax->characters = onCharacters;
        context->sax->ignorableWhitespace = onCharacters;
        const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
        FirstError firstError;
        firstError.parser = context;
        xmlDocPtr doc = nullptr;
        {
            ErrorCapture capture(firstError);
            doc = xmlCtxtReadMemory(context, bytes.data(), static_cast<int>(bytes.size()), nullptr,
                                    nullptr, options);
        }
        const bool wellFormed = doc != nullptr && context->wellFormed;
        if (!wellFormed) {
            const FirstError::Error& error = firstError.best();
            if (error.seen && !error.message.empty()) {
                result.reason = error.message;
                result.line = error.line;
            } else {
                result.reason = "not a well-formed document";
            }
            if (doc)
                xmlFreeDoc(doc);
            xmlFreeParserCtxt(context);
            return result;
        }
        xmlFreeParserCtxt(context);
        if (xmlDocGetRootElement(doc) == nullptr) {
            xmlFreeDoc(doc);
            result.reason = "document has no root element";
            return result;
        }
        EntityBudget budget;
        if (!budget.add(doc->children)) {
            xmlFreeDoc(doc);
            result.line = budget.line();
            result.reason = "entity references expand to more than " +
                            std::to_string(maxEntityText) + " bytes of text";
            return result;
        }
        addNamespaceAttributes(xmlDocGetRootElement(doc));
        if (impl_->doc)
            xmlFreeDoc(impl_->doc);
        impl_->doc = doc;
        result.ok = true;
        return result;
    }

    std::vector<Node> Document::elementsByTagName(const std::wstring& tag) const {
        std::vector<xmlNode*> found;
        if (impl_->doc)
            findElements(xmlDocGetRootElement(impl_->doc), narrow(tag), found);
        std::vector<Node> list;
        list.reserve(found.size());
        for (xmlNode* node : found)
            list.push_back(Node(node));
        return list;
    }

    Node Document::documentElement() const {
        return impl_->doc ? Node(xmlDocGetRootElement(impl_->doc)) : Node();
    }

}
