// The document adapter over the MSXML 3.0 DOM, for the Windows build.
//
// Documents are created in process from CLSID_DOMDocument30 and loaded
// synchronously from a stream over the file, without preserving white
// space, without resolving external entities, without DTDs and with a
// bounded depth: a document can then not pull other files into the
// readers' trace.

#include <document/xmldom.hpp>
#include <document/xmldom_msxml.hpp>

#include <msxml2.h>
#include <objbase.h>
#include <oleauto.h>
#include <shlwapi.h>
#include <windows.h>

#include <sstream>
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

        std::string systemReason(DWORD code) {
            wchar_t* text = nullptr;
            const DWORD length =
                FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                   FORMAT_MESSAGE_IGNORE_INSERTS,
                               nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
            std::string reason = length > 0 ? oneLine(utf8(std::wstring(text, length))) : "";
            LocalFree(text);
            while (!reason.empty() && reason.back() == '.')
                reason.pop_back();
            return reason.empty() ? "error " + std::to_string(code) : reason;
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
            something else: the file is opened here, by its name as it
            is, and MSXML reads the stream.
        */
        HRESULT openStream(const std::wstring& path, IStream** stream) {
            return SHCreateStreamOnFileEx(path.c_str(), STGM_READ | STGM_SHARE_DENY_WRITE,
                                          FILE_ATTRIBUTE_NORMAL, FALSE, nullptr, stream);
        }

        std::string openFailure(HRESULT hr) {
            if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) ||
                hr == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND))
                return "file not found";
            if (HRESULT_FACILITY(hr) == FACILITY_WIN32)
                return "cannot open the file: " +
                       systemReason(static_cast<DWORD>(HRESULT_CODE(hr)));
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

        Ref<IStream> stream;
        const HRESULT opened = openStream(widePath, stream.put());
        if (FAILED(opened)) {
            result.reason = openFailure(opened);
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
        if (SUCCEEDED(document->get_parseError(error.put())) && error) {
            long line = 0;
            if (SUCCEEDED(error->get_line(&line)))
                result.line = static_cast<int>(line);
            Text reason;
            if (SUCCEEDED(error->get_reason(reason.put())))
                result.reason = oneLine(utf8(reason.str()));
            long code = 0;
            error->get_errorCode(&code);
            // some DOMs say no more than "error"
            if (code != 0 && (result.reason.empty() || result.reason == "error"))
                result.reason = "not a well-formed XML document (parser error " +
                                hresultText(static_cast<HRESULT>(code)) + ")";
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
