// The document adapter over the MSXML 3.0 DOM, for the Windows build.
//
// Documents are created in process from CLSID_DOMDocument30 and loaded
// synchronously from a stream over the file, without preserving white
// space, without resolving external entities, without DTDs and with a
// bounded depth: a document can then not pull other files into the
// readers' trace.

#include <document/attributescan.hpp>
#include <document/systemreason.hpp>
#include <document/xmldom.hpp>
#include <document/xmldom_msxml.hpp>

#include <msxml2.h>
#include <objbase.h>
#include <oleauto.h>
#include <shlwapi.h>
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <sstream>
#include <unordered_set>
#include <utility>

namespace quorvex::xml {

    namespace {

        // {F5078F32-C551-11D3-89B9-0000F81FE221}
        const CLSID clsidDOMDocument30 = {
            0xf5078f32, 0xc551, 0x11d3, {0x89, 0xb9, 0x00, 0x00, 0xf8, 0x1f, 0xe2, 0x21}};
        // {2933BF95-7B36-11D2-B20E-00C04F983E60}
        const IID iidXMLDOMDocument2 = {
            0x2933bf95, 0x7b36, 0x11d2, {0xb2, 0x0e, 0x00, 0xc0, 0x4f, 0x98, 0x3e, 0x60}};
        // {2933BF80-7B36-11D2-B20E-00C04F983E60}
        const IID iidXMLDOMNode = {
            0x2933bf80, 0x7b36, 0x11d2, {0xb2, 0x0e, 0x00, 0xc0, 0x4f, 0x98, 0x3e, 0x60}};

        //! Owns one reference of a COM interface.
        template <class T> class Ref {
          public:
            Ref() = default;
            ~Ref() { reset(); }
            Ref(const Ref&) = delete;
            Ref& operator=(const Ref&) = delete;

            T* get() const { return p_; }
            T* operator->() const { return p_; }
            explicit operator bool() const { return p_ != nullptr; }
            //! for out-arguments: releases the current reference first
            T** put() {
                reset();
                return &p_;
            }
            T* release() { return std::exchange(p_, nullptr); }
            void reset() {
                if (p_ != nullptr)
                    std::exchange(p_, nullptr)->Release();
            }

          private:
            T* p_ = nullptr;
        };

        //! Owns a BSTR.
        class Text {
          public:
            Text() = default;
            explicit Text(const std::wstring& text)
            : b_(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
            ~Text() { SysFreeString(b_); }
            Text(const Text&) = delete;
            Text& operator=(const Text&) = delete;

            BSTR* put() {
                SysFreeString(b_);
                b_ = nullptr;
                return &b_;
            }
            BSTR get() const { return b_; }
            std::wstring str() const {
                return b_ == nullptr ? std::wstring() : std::wstring(b_, SysStringLen(b_));
            }

          private:
            BSTR b_ = nullptr;
        };

        IXMLDOMNode* node(void* handle) {
            return static_cast<IXMLDOMNode*>(handle);
        }

        template <class Getter> std::wstring textOf(void* handle, Getter getter) {
            if (handle == nullptr)
                return {};
            Text text;
            if (FAILED((node(handle)->*getter)(text.put())))
                return {};
            return text.str();
        }

        //! the list's nodes, one reference each, for the caller to adopt
        std::vector<IXMLDOMNode*> itemsOf(IXMLDOMNodeList* list) {
            std::vector<IXMLDOMNode*> items;
            long length = 0;
            if (FAILED(list->get_length(&length)))
                return items;
            items.reserve(static_cast<std::size_t>(length));
            for (long i = 0; i < length; ++i) {
                IXMLDOMNode* item = nullptr;
                if (list->get_item(i, &item) != S_OK || item == nullptr)
                    break;
                items.push_back(item);
            }
            return items;
        }

        std::string utf8(const std::wstring& text) {
            if (text.empty())
                return {};
            const int size =
                WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                    0, nullptr, nullptr);
            if (size <= 0)
                return {};
            std::string out(static_cast<std::size_t>(size), '\0');
            WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(),
                                size, nullptr, nullptr);
            return out;
        }

        // MSXML's reasons end with a line break; messages are one line.
        std::string oneLine(std::string text) {
            while (!text.empty() &&
                   (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
                text.pop_back();
            for (char& c : text)
                if (c == '\r' || c == '\n')
                    c = ' ';
            return text;
        }

        std::string hresultText(HRESULT hr) {
            std::ostringstream out;
            out << "0x" << std::hex << static_cast<unsigned long>(hr);
            return out.str();
        }

    }

    void applySafetySettings(SafetySettings& settings) {
        settings.putResolveExternals(false);
        settings.putValidateOnParse(false);
        VARIANT prohibit;
        VariantInit(&prohibit);
        prohibit.vt = VT_BOOL;
        prohibit.boolVal = VARIANT_TRUE;
        settings.setProperty(L"ProhibitDTD", prohibit);
        VARIANT depth;
        VariantInit(&depth);
        depth.vt = VT_I4;
        depth.lVal = maxElementDepth;
        settings.setProperty(L"MaxElementDepth", depth);
    }

    std::string toUtf8(const std::wstring& text) {
        return utf8(text);
    }

    namespace {

        //! the safety settings of an MSXML document
        class DocumentSettings final : public SafetySettings {
          public:
            explicit DocumentSettings(IXMLDOMDocument2* document) : document_(document) {}
            HRESULT putResolveExternals(bool resolve) override {
                return document_->put_resolveExternals(resolve ? VARIANT_TRUE : VARIANT_FALSE);
            }
            HRESULT putValidateOnParse(bool validate) override {
                return document_->put_validateOnParse(validate ? VARIANT_TRUE : VARIANT_FALSE);
            }
            HRESULT setProperty(const std::wstring& name, const VARIANT& value) override {
                Text property(name);
                return document_->setProperty(property.get(), value);
            }

          private:
            IXMLDOMDocument2* document_;
        };

        /*! MSXML's load takes a string as a URL, where "%20" and "#" mean
            something else: the file is read here, by its name as it is,
            and MSXML reads the bytes from memory. The bytes also serve the
            checks that MSXML does not make as libxml2 does.
        */
        HRESULT readBytes(const std::wstring& path, std::string& bytes) {
            const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (file == INVALID_HANDLE_VALUE)
                return HRESULT_FROM_WIN32(GetLastError());
            HRESULT hr = S_OK;
            LARGE_INTEGER size{};
            if (!GetFileSizeEx(file, &size)) {
                hr = HRESULT_FROM_WIN32(GetLastError());
            } else if (size.QuadPart > 0x7FFFFFFFLL) {
                hr = E_OUTOFMEMORY;
            } else {
                bytes.resize(static_cast<std::size_t>(size.QuadPart));
                std::size_t done = 0;
                while (done < bytes.size()) {
                    DWORD got = 0;
                    const auto want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 24));
                    if (!ReadFile(file, bytes.data() + done, want, &got, nullptr)) {
                        hr = HRESULT_FROM_WIN32(GetLastError());
                        break;
                    }
                    if (got == 0)
                        break;
                    done += got;
                }
                bytes.resize(done);
            }
            CloseHandle(file);
            return hr;
        }

        /*! The document's bytes as one narrow character per code unit, for
            looking at its markup: ASCII as it is, anything else '?'. UTF-16
            and UCS-4 are told by their first bytes, as the parser tells them.
        */
        std::string markupOf(const std::string& bytes) {
            std::size_t width = 1, low = 0, skip = 0;
            const auto at = [&bytes](std::size_t i) {
                return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0x100u;
            };
            if (at(0) == 0xFF && at(1) == 0xFE && !(at(2) == 0 && at(3) == 0)) {
                width = 2, low = 0, skip = 2;
            } else if (at(0) == 0xFE && at(1) == 0xFF) {
                width = 2, low = 1, skip = 2;
            } else if (at(0) == '<' && at(1) == 0 && at(2) != 0) {
                width = 2, low = 0;
            } else if (at(0) == 0 && at(1) == '<') {
                width = 2, low = 1;
            } else if (at(0) == '<' && at(1) == 0 && at(2) == 0 && at(3) == 0) {
                width = 4, low = 0;
            } else if (at(0) == 0 && at(1) == 0 && at(2) == 0 && at(3) == '<') {
                width = 4, low = 3;
            } else if (at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF) {
                skip = 3;
            }
            std::string markup;
            markup.reserve((bytes.size() - std::min(skip, bytes.size())) / width + 1);
            for (std::size_t i = skip; i + width <= bytes.size(); i += width) {
                bool ascii = true;
                for (std::size_t k = 0; k < width; ++k)
                    if (k != low && bytes[i + k] != 0)
                        ascii = false;
                const auto c = static_cast<unsigned char>(bytes[i + low]);
                markup += ascii && c < 0x80 ? static_cast<char>(c) : '?';
            }
            return markup;
        }

        //! the encoding its XML declaration names, empty when there is none
        std::string declaredEncoding(const std::string& markup) {
            if (markup.compare(0, 5, "<?xml") != 0 || markup.size() < 6 ||
                !std::isspace(static_cast<unsigned char>(markup[5])))
                return {};
            const std::size_t end = markup.find("?>");
            const std::size_t key = markup.find("encoding", 5);
            if (end == std::string::npos || key == std::string::npos || key > end)
                return {};
            std::size_t i = key + 8;
            while (i < end && std::isspace(static_cast<unsigned char>(markup[i])))
                ++i;
            if (i >= end || markup[i] != '=')
                return {};
            ++i;
            while (i < end && std::isspace(static_cast<unsigned char>(markup[i])))
                ++i;
            if (i >= end || (markup[i] != '"' && markup[i] != '\''))
                return {};
            const std::size_t close = markup.find(markup[i], i + 1);
            if (close == std::string::npos || close > end)
                return {};
            return markup.substr(i + 1, close - i - 1);
        }

        std::string lowered(std::string text) {
            for (char& c : text)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            return text;
        }

        /*! Why MSXML may have refused a document for its declared encoding:
            a name it does not know, said with the name it does know where
            there is one. Empty for a name it reads.
        */
        std::string encodingRefusal(const std::string& declared) {
            if (declared.empty())
                return {};
            const std::string name = lowered(declared);
            static const char* const known[] = {"utf-8",  "utf8",   "utf-16", "us-ascii",
                                                "ascii",  "iso-8859-1", "iso-8859-2",
                                                "iso-8859-3", "iso-8859-4", "iso-8859-5",
                                                "iso-8859-6", "iso-8859-7", "iso-8859-8",
                                                "iso-8859-9", "iso-8859-13", "iso-8859-15",
                                                "windows-1250", "windows-1251", "windows-1252",
                                                "windows-1253", "windows-1254", "windows-1255",
                                                "windows-1256", "windows-1257", "windows-1258"};
            for (const char* k : known)
                if (name == k)
                    return {};
            struct Alias {
                const char* name;
                const char* declare;
            };
            static const Alias aliases[] = {
                {"latin1", "ISO-8859-1"},      {"l1", "ISO-8859-1"},
                {"iso_8859-1", "ISO-8859-1"},  {"iso8859-1", "ISO-8859-1"},
                {"iso_8859-1:1987", "ISO-8859-1"}, {"iso-ir-100", "ISO-8859-1"},
                {"ibm819", "ISO-8859-1"},      {"cp819", "ISO-8859-1"},
                {"csisolatin1", "ISO-8859-1"}, {"latin2", "ISO-8859-2"},
                {"l2", "ISO-8859-2"},          {"iso_8859-2", "ISO-8859-2"},
                {"iso8859-2", "ISO-8859-2"},   {"latin9", "ISO-8859-15"},
                {"latin-9", "ISO-8859-15"},    {"iso_8859-15", "ISO-8859-15"},
                {"iso8859-15", "ISO-8859-15"}, {"cp1250", "windows-1250"},
                {"cp1251", "windows-1251"},    {"cp1252", "windows-1252"},
                {"ansi_x3.4-1968", "US-ASCII"}, {"iso646-us", "US-ASCII"},
                {"cp367", "US-ASCII"},         {"ibm367", "US-ASCII"},
                {"csascii", "US-ASCII"},       {"us", "US-ASCII"}};
            for (const Alias& a : aliases)
                if (name == a.name)
                    return "encoding \"" + declared + "\" is not supported here: declare " +
                           a.declare;
            return "encoding \"" + declared +
                   "\" is not supported here: save the document as UTF-8 and declare UTF-8";
        }

        /*! What a look over the markup finds: where the distinct element
            and attribute names pass a bound, and the first prefix that no
            namespace declaration in scope binds, with its line.
        */
        struct MarkupFacts {
            int lineOverBound = 0; //!< 0 when the names stay within the bound
            std::string unboundPrefix;
            int unboundLine = 0;
        };

        MarkupFacts lookOver(const std::string& markup, std::size_t bound) {
            MarkupFacts found;
            // counted as libxml2's dictionary counts them, which starts with these
            std::unordered_set<std::string> names = {"xml", "xmlns",
                                                     "http://www.w3.org/XML/1998/namespace"};
            // the prefixes each open element declares
            std::vector<std::vector<std::string>> scopes;
            const auto declared = [&scopes](const std::string& prefix) {
                if (prefix == "xml" || prefix == "xmlns")
                    return true;
                for (const auto& scope : scopes)
                    if (std::find(scope.begin(), scope.end(), prefix) != scope.end())
                        return true;
                return false;
            };
            int line = 1;
            const std::size_t n = markup.size();
            std::size_t i = 0;
            const auto isNameEnd = [](char c) {
                return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '/' || c == '>' ||
                       c == '=';
            };
            const auto advance = [&](std::size_t to) {
                to = std::min(to, n);
                line += static_cast<int>(std::count(markup.begin() + static_cast<std::ptrdiff_t>(i),
                                                    markup.begin() + static_cast<std::ptrdiff_t>(to),
                                                    '\n'));
                i = to;
            };
            const auto skipPast = [&](const char* end) {
                const std::size_t at = markup.find(end, i);
                advance(at == std::string::npos ? n : at + std::strlen(end));
            };
            while (i < n && found.lineOverBound == 0 && found.unboundPrefix.empty()) {
                const std::size_t open = markup.find('<', i);
                if (open == std::string::npos)
                    break;
                advance(open);
                if (markup.compare(i, 4, "<!--") == 0) {
                    skipPast("-->");
                } else if (markup.compare(i, 9, "<![CDATA[") == 0) {
                    skipPast("]]>");
                } else if (markup.compare(i, 2, "<?") == 0) {
                    skipPast("?>");
                } else if (markup.compare(i, 2, "<!") == 0) {
                    // the document type, its internal subset included
                    int depth = 0;
                    std::size_t j = i + 2;
                    for (; j < n; ++j) {
                        if (markup[j] == '[')
                            ++depth;
                        else if (markup[j] == ']')
                            --depth;
                        else if (markup[j] == '>' && depth <= 0)
                            break;
                    }
                    advance(j + 1);
                } else if (markup.compare(i, 2, "</") == 0) {
                    if (!scopes.empty())
                        scopes.pop_back();
                    skipPast(">");
                } else {
                    // a start tag: its name, then its attributes' names
                    std::vector<std::string> tagNames;
                    std::size_t j = i + 1;
                    const std::size_t from = j;
                    while (j < n && !isNameEnd(markup[j]))
                        ++j;
                    tagNames.push_back(markup.substr(from, j - from));
                    std::vector<std::string> scope;
                    bool empty = false;
                    while (j < n && markup[j] != '>') {
                        const char c = markup[j];
                        if (c == '"' || c == '\'') {
                            const std::size_t close = markup.find(c, j + 1);
                            j = close == std::string::npos ? n : close + 1;
                        } else if (c == '/') {
                            empty = true;
                            ++j;
                        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '=') {
                            ++j;
                        } else {
                            empty = false;
                            const std::size_t name = j;
                            while (j < n && !isNameEnd(markup[j]))
                                ++j;
                            std::string attribute = markup.substr(name, j - name);
                            if (attribute.compare(0, 6, "xmlns:") == 0)
                                scope.push_back(attribute.substr(6));
                            tagNames.push_back(std::move(attribute));
                        }
                    }
                    scopes.push_back(std::move(scope));
                    for (std::string& name : tagNames) {
                        const std::size_t colon = name.find(':');
                        if (colon != std::string::npos && colon > 0 &&
                            found.unboundPrefix.empty() && !declared(name.substr(0, colon))) {
                            found.unboundPrefix = name.substr(0, colon);
                            found.unboundLine = line;
                        }
                        if (names.insert(std::move(name)).second && names.size() > bound &&
                            found.lineOverBound == 0)
                            found.lineOverBound = line;
                    }
                    if (empty)
                        scopes.pop_back();
                    advance(j + 1);
                }
            }
            return found;
        }

        std::wstring bstrText(BSTR text) {
            return text == nullptr ? std::wstring() : std::wstring(text, SysStringLen(text));
        }

        std::string openFailure(HRESULT hr) {
            if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) ||
                hr == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND))
                return "file not found";
            if (HRESULT_FACILITY(hr) == FACILITY_WIN32)
                return "cannot open the file: " +
                       win32Reason(static_cast<DWORD>(HRESULT_CODE(hr)));
            return "cannot open the file (HRESULT " + hresultText(hr) + ")";
        }

    }

    std::string LoadResult::message() const {
        std::ostringstream out;
        out << file;
        if (line > 0)
            out << ':' << line;
        out << ": " << reason;
        return out.str();
    }

    // --- Node -------------------------------------------------------------

    Node::Node(void* handle) : handle_(handle) {}

    Node::Node(const Node& other) : handle_(other.handle_) {
        if (handle_ != nullptr)
            node(handle_)->AddRef();
    }

    Node::Node(Node&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

    Node& Node::operator=(const Node& other) {
        if (this != &other) {
            Node copy(other);
            std::swap(handle_, copy.handle_);
        }
        return *this;
    }

    Node& Node::operator=(Node&& other) noexcept {
        if (this != &other) {
            Node gone(std::move(*this));
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }

    Node::~Node() {
        if (handle_ != nullptr)
            node(handle_)->Release();
    }

    std::wstring Node::name() const {
        return textOf(handle_, &IXMLDOMNode::get_nodeName);
    }

    std::wstring Node::typeString() const {
        return textOf(handle_, &IXMLDOMNode::get_nodeTypeString);
    }

    std::wstring Node::text() const {
        return textOf(handle_, &IXMLDOMNode::get_text);
    }

    std::wstring Node::value() const {
        if (handle_ == nullptr)
            return {};
        VARIANT value;
        VariantInit(&value);
        if (node(handle_)->get_nodeValue(&value) != S_OK || value.vt != VT_BSTR) {
            VariantClear(&value);
            return {};
        }
        std::wstring text = bstrText(value.bstrVal);
        VariantClear(&value);
        return text;
    }

    Node Node::parent() const {
        if (handle_ == nullptr)
            return {};
        IXMLDOMNode* parentNode = nullptr;
        if (node(handle_)->get_parentNode(&parentNode) != S_OK)
            return {};
        return Node(parentNode);
    }

    std::vector<Node> Node::children() const {
        if (handle_ == nullptr)
            return {};
        Ref<IXMLDOMNodeList> list;
        std::vector<Node> nodes;
        if (FAILED(node(handle_)->get_childNodes(list.put())) || !list)
            return nodes;
        for (IXMLDOMNode* item : itemsOf(list.get()))
            nodes.push_back(Node(item));
        return nodes;
    }

    bool Node::hasAttributeMap() const {
        if (handle_ == nullptr)
            return false;
        Ref<IXMLDOMNamedNodeMap> map;
        return node(handle_)->get_attributes(map.put()) == S_OK && map;
    }

    std::vector<Node> Node::attributes() const {
        std::vector<Node> nodes;
        if (handle_ == nullptr)
            return nodes;
        Ref<IXMLDOMNamedNodeMap> map;
        if (node(handle_)->get_attributes(map.put()) != S_OK || !map)
            return nodes;
        long length = 0;
        if (FAILED(map->get_length(&length)))
            return nodes;
        for (long i = 0; i < length; ++i) {
            IXMLDOMNode* item = nullptr;
            if (map->get_item(i, &item) != S_OK || item == nullptr)
                break;
            nodes.push_back(Node(item));
        }
        return nodes;
    }

    // --- ThreadScope --------------------------------------------------------

    // A thread already in the multithreaded apartment keeps it (COM answers
    // RPC_E_CHANGED_MODE); MSXML works there too, and that initialisation
    // is not ours to undo. Scopes nest, each remembering whether it
    // initialised COM. The flag lives in the scope, not in thread-local
    // storage: a thread-local object with a destructor would pin the DLL
    // until the thread exits and unload it inside the thread's exit.
    ThreadScope::ThreadScope() {
        const HRESULT hr = CoInitialize(nullptr);
        ok_ = SUCCEEDED(hr) || hr == RPC_E_CHANGED_MODE;
        initialised_ = SUCCEEDED(hr);
    }

    ThreadScope::~ThreadScope() {
        if (initialised_)
            CoUninitialize();
    }

    // --- Document -----------------------------------------------------------

    struct Document::Impl {
        Ref<IXMLDOMDocument2> document;
        HRESULT created = E_FAIL;
    };

    Document::Document() : impl_(std::make_unique<Impl>()) {
        impl_->created =
            CoCreateInstance(clsidDOMDocument30, nullptr, CLSCTX_INPROC_SERVER, iidXMLDOMDocument2,
                             reinterpret_cast<void**>(impl_->document.put()));
    }

    Document::~Document() = default;

    LoadResult Document::load(const std::string& path) {
        LoadResult result;
        result.file = path;
        if (!impl_->document) {
            result.reason =
                "cannot create an MSXML 3.0 document (HRESULT " + hresultText(impl_->created) + ")";
            return result;
        }

        std::wstring widePath;
        if (!path.empty()) {
            const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(),
                                                 static_cast<int>(path.size()), nullptr, 0);
            if (size <= 0) {
                result.reason = "the path is not valid UTF-8 text";
                return result;
            }
            widePath.resize(static_cast<std::size_t>(size));
            MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(),
                                static_cast<int>(path.size()), widePath.data(), size);
        }

        std::string bytes;
        const HRESULT opened = readBytes(widePath, bytes);
        if (FAILED(opened)) {
            result.reason = openFailure(opened);
            return result;
        }
        // the bounds the Linux reader holds documents to, before MSXML
        // spends the time a tag of many thousand attributes costs it
        constexpr std::size_t maxAttributes = 1000, maxNames = 10000;
        const std::size_t crowded = detail::crowdedTagLine(bytes, maxAttributes);
        if (crowded != 0) {
            result.line = static_cast<int>(crowded);
            result.reason =
                "an element has more than " + std::to_string(maxAttributes) + " attributes";
            return result;
        }
        const std::string markup = markupOf(bytes);
        const MarkupFacts facts = lookOver(markup, maxNames);
        if (facts.lineOverBound != 0) {
            result.line = facts.lineOverBound;
            result.reason =
                "the document uses more than " + std::to_string(maxNames) + " distinct names";
            return result;
        }
        // a prefix bound to no namespace: MSXML refuses it, some DOMs drop
        // it; the document is not namespace-well-formed either way
        if (!facts.unboundPrefix.empty()) {
            result.line = facts.unboundLine;
            result.reason = "namespace prefix \"" + facts.unboundPrefix + "\" is not declared";
            return result;
        }

        Ref<IStream> stream;
        *stream.put() = SHCreateMemStream(reinterpret_cast<const BYTE*>(bytes.data()),
                                          static_cast<UINT>(bytes.size()));
        if (!stream) {
            result.reason = outOfMemory;
            return result;
        }

        IXMLDOMDocument2* document = impl_->document.get();
        document->put_async(VARIANT_FALSE);
        document->put_preserveWhiteSpace(VARIANT_FALSE);
        DocumentSettings settings(document);
        applySafetySettings(settings);

        VARIANT source;
        VariantInit(&source);
        source.vt = VT_UNKNOWN;
        source.punkVal = stream.get();
        VARIANT_BOOL loaded = VARIANT_FALSE;
        const HRESULT hr = document->load(source, &loaded);
        if (hr == S_OK && loaded == VARIANT_TRUE) {
            result.ok = true;
            return result;
        }

        Ref<IXMLDOMParseError> error;
        long code = 0;
        if (SUCCEEDED(document->get_parseError(error.put())) && error) {
            long line = 0;
            if (SUCCEEDED(error->get_line(&line)))
                result.line = static_cast<int>(line);
            Text reason;
            if (SUCCEEDED(error->get_reason(reason.put())))
                result.reason = oneLine(utf8(reason.str()));
            error->get_errorCode(&code);
            // some DOMs say no more than "error"
            if (code != 0 && (result.reason.empty() || result.reason == "error"))
                result.reason = "not a well-formed XML document (parser error " +
                                hresultText(static_cast<HRESULT>(code)) + ")";
        }
        // the causes libxml2 names that MSXML says otherwise, or not at all
        const std::string refusal = encodingRefusal(declaredEncoding(markup));
        if (!refusal.empty()) {
            result.line = 1;
            result.reason = refusal;
            return result;
        }
        if (result.reason.empty())
            result.reason = "the document cannot be loaded (HRESULT " + hresultText(hr) + ")";
        return result;
    }

    std::vector<Node> Document::elementsByTagName(const std::wstring& tag) const {
        if (!impl_->document)
            return {};
        Text name(tag);
        Ref<IXMLDOMNodeList> list;
        std::vector<Node> nodes;
        if (FAILED(impl_->document->getElementsByTagName(name.get(), list.put())) || !list)
            return nodes;
        for (IXMLDOMNode* item : itemsOf(list.get()))
            nodes.push_back(Node(item));
        return nodes;
    }

    Node Document::documentElement() const {
        if (!impl_->document)
            return {};
        IXMLDOMElement* root = nullptr;
        if (impl_->document->get_documentElement(&root) != S_OK || root == nullptr)
            return {};
        IXMLDOMNode* rootNode = nullptr;
        const HRESULT hr = root->QueryInterface(iidXMLDOMNode, reinterpret_cast<void**>(&rootNode));
        root->Release();
        if (FAILED(hr))
            return {};
        return Node(rootNode);
    }

}
