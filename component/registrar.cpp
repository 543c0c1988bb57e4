// The registry script runner: replace, parse into a tree of keys, then
// write the tree (registration) or remove it (unregistration).

#include <component/registrar.hpp>

#include <document/systemreason.hpp>

#include <cwctype>
#include <memory>
#include <vector>

namespace quorvex::component {

    namespace {

        // Turns a registry script into registry changes in three stages: placeholders are replaced
        // in the raw text, the text is cut into tokens and parsed into a tree of keys, and a
        // writer walks that tree. The tree is complete before the first registry call, so a script
        // with a syntax error changes nothing. Registration and unregistration share the tree and
        // differ only in the walk. Failures travel as exceptions inside the file and become an
        // HRESULT with a message at the public functions.
        struct Value {
            std::wstring name; // empty for the default value
            std::wstring text;
        };

        // An unmarked key (None) is written at registration and removed at unregistration, but
        // only if no subkeys are left in it by then.
        enum class Mark { None, NoRemove, ForceRemove, Delete };

        struct Key {
            std::wstring name;
            Mark mark = Mark::None;
            // Separates a key without a default value from one whose default is the empty text: "=
            // s ''" sets this flag and leaves defaultText empty.
            bool hasDefault = false;
            std::wstring defaultText;
            std::vector<Value> values;
            std::vector<Key> subkeys;
        };

        // The handle is one of the predefined roots, not a key opened here, so nothing closes it.
        struct RootKey {
            HKEY handle;
            std::vector<Key> keys;
        };

        //! a parse failure: the message names what is wrong
        struct ScriptError {
            std::wstring message;
        };

        // One pass from left to right. With NAME mapped to abc, "x%NAME%y%%" becomes "xabcy%". An
        // unknown name is an error rather than empty text, so a misspelt placeholder can't reach
        // the registry.
        std::wstring replace(const std::wstring& script, const Replacements& replacements) {
            std::wstring out;
            out.reserve(script.size());
            for (std::size_t i = 0; i < script.size(); ++i) {
                if (script[i] != L'%') {
                    out += script[i];
                    continue;
                }
                const std::size_t end = script.find(L'%', i + 1);
                if (end == std::wstring::npos)
                    throw ScriptError{L"a '%' without its closing '%'"};
                const std::wstring name = script.substr(i + 1, end - i - 1);
                if (name.empty()) {
                    out += L'%';
                } else {
                    const auto found = replacements.find(name);
                    if (found == replacements.end())
                        throw ScriptError{L"no replacement for %" + name + L"%"};
                    out += found->second;
                }
                // Continues after the closing '%'. Inserted text is not scanned again, so a '%'
                // inside a replacement stays as it is.
                i = end;
            }
            return out;
        }

        // The quoted flag keeps data apart from syntax: a quoted '{' or 'NoRemove' never matches
        // in is(), so such words can still serve as key names.
        struct Token {
            std::wstring text;
            bool quoted = false;
            bool is(const wchar_t* word) const { return !quoted && text == word; }
        };

        // Whitespace separates bare tokens, and braces and '=' get no special handling, so they
        // need space around them: "Name{" is one token, "Name {" is two. A quote opens a quoted
        // text only at the start of a token.
        std::vector<Token> tokenize(const std::wstring& text) {
            std::vector<Token> tokens;
            std::size_t i = 0;
            while (i < text.size()) {
                if (std::iswspace(text[i])) {
                    ++i;
                } else if (text[i] == L'\'') {
                    Token token{L"", true};
                    ++i;
                    for (;;) {
                        if (i >= text.size())
                            throw ScriptError{L"a quoted text without its closing quote"};
                        if (text[i] == L'\'') {
                            // Two quotes in a row stand for one and the text goes on; a single
                            // quote ends it. Thus 'it''s' yields the token it's.
                            if (i + 1 < text.size() && text[i + 1] == L'\'') {
                                token.text += L'\'';
                                i += 2;
                                continue;
                            }
                            ++i;
                            break;
                        }
                        token.text += text[i++];
                    }
                    tokens.push_back(std::move(token));
                } else {
                    Token token;
                    while (i < text.size() && !std::iswspace(text[i]))
                        token.text += text[i++];
                    tokens.push_back(std::move(token));
                }
            }
            return tokens;
        }

        // Recursive descent over the token list, with at_ as the only moving state. The list is
        // not changed after construction, so the references returned by next() stay valid while
        // parsing goes on.
        class Parser {
          public:
            explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

            std::vector<RootKey> script() {
                std::vector<RootKey> roots;
                while (!atEnd()) {
                    const Token& name = next(L"a root key");
                    RootKey root{rootHandle(name), {}};
                    expect(L"{");
                    // A missing closing brace can't loop forever: at the end of the tokens key()
                    // calls next(), which throws.
                    while (!peek(L"}"))
                        root.keys.push_back(key());
                    expect(L"}");
                    roots.push_back(std::move(root));
                }
                return roots;
            }

          private:
            static HKEY rootHandle(const Token& token) {
                const std::wstring& n = token.text;
                if (n == L"HKCR" || n == L"HKEY_CLASSES_ROOT")
                    return HKEY_CLASSES_ROOT;
                if (n == L"HKCU" || n == L"HKEY_CURRENT_USER")
                    return HKEY_CURRENT_USER;
                if (n == L"HKLM" || n == L"HKEY_LOCAL_MACHINE")
                    return HKEY_LOCAL_MACHINE;
                if (n == L"HKU" || n == L"HKEY_USERS")
                    return HKEY_USERS;
                throw ScriptError{L"unknown root key '" + n + L"'"};
            }

            // Reads the parts in fixed order: mark, name, default value, block. It calls itself
            // for subkeys, so nesting in the script becomes nesting in the tree.
            Key key() {
                Key k;
                if (peekWord(L"NoRemove")) {
                    k.mark = Mark::NoRemove;
                    ++at_;
                } else if (peekWord(L"ForceRemove")) {
                    k.mark = Mark::ForceRemove;
                    ++at_;
                } else if (peekWord(L"Delete")) {
                    k.mark = Mark::Delete;
                    ++at_;
                }
                k.name = keyName();
                if (peek(L"=")) {
                    ++at_;
                    k.hasDefault = true;
                    k.defaultText = stringValue(k.name);
                }
                if (peek(L"{")) {
                    ++at_;
                    while (!peek(L"}")) {
                        // Named values and subkeys may be mixed in a block. "val Name = s 'x'" is
                        // a value, while "val = s 'x'" is a subkey called val with a default,
                        // because peekWord() looks at the token after the word.
                        if (peekWord(L"val")) {
                            ++at_;
                            Value v;
                            v.name = keyName();
                            expect(L"=");
                            v.text = stringValue(v.name);
                            k.values.push_back(std::move(v));
                        } else {
                            k.subkeys.push_back(key());
                        }
                    }
                    expect(L"}");
                }
                return k;
            }

            // Rejects bare punctuation so that a forgotten name is reported here instead of
            // becoming a key called "{". The same characters in quotes are accepted.
            std::wstring keyName() {
                const Token& t = next(L"a key name");
                if (!t.quoted && (t.text == L"{" || t.text == L"}" || t.text == L"="))
                    throw ScriptError{L"'" + t.text + L"' where a key name was expected"};
                return t.text;
            }

            // Expects the type s and then a quoted text; the owner's name is used only in the
            // error message.
            std::wstring stringValue(const std::wstring& owner) {
                const Token& type = next(L"a value type");
                if (!type.is(L"s"))
                    throw ScriptError{L"value of '" + owner + L"' has type '" + type.text +
                                      L"'; only string values (s) are written"};
                const Token& text = next(L"a value text");
                if (!text.quoted)
                    throw ScriptError{L"value of '" + owner + L"' is not quoted"};
                return text.text;
            }

            bool atEnd() const { return at_ >= tokens_.size(); }
            bool peek(const wchar_t* word) const { return !atEnd() && tokens_[at_].is(word); }
            bool peekWord(const wchar_t* word) const {
                // a mark is a mark only when a key name follows it
                return peek(word) && at_ + 1 < tokens_.size() && !tokens_[at_ + 1].is(L"=") &&
                       !tokens_[at_ + 1].is(L"{") && !tokens_[at_ + 1].is(L"}");
            }
            // Consumes one token. The argument says what was expected, for the message given when
            // the script ends too early.
            const Token& next(const wchar_t* what) {
                if (atEnd())
                    throw ScriptError{std::wstring(L"the script ends where ") + what +
                                      L" was expected"};
                return tokens_[at_++];
            }
            void expect(const wchar_t* word) {
                const Token& t = next(word);
                if (!t.is(word))
                    throw ScriptError{L"'" + t.text + L"' where '" + word + L"' was expected"};
            }

            std::vector<Token> tokens_;
            std::size_t at_ = 0;
        };

        //! a registry call that failed: which key, and the system's code
        struct RegistryError {
            // Path below the root key, without the root's own name; for a named value, " value "
            // and its name are appended.
            std::wstring key;
            LONG code;
        };

        // Walks the tree in one of two directions fixed at construction. The first registry error
        // ends the walk by exception, and changes made up to then are not rolled back.
        class Writer {
          public:
            explicit Writer(bool registering) : registering_(registering) {}

            void root(const RootKey& root) {
                for (const Key& k : root.keys)
                    apply(root.handle, k, k.name);
            }

          private:
            // Deletions treat an absent key or value as done, so unregistering twice, or after a
            // partial registration, still succeeds.
            static bool missing(LONG code) {
                return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
            }

            // An empty name goes to the API as null, which addresses the key's default value. The
            // size is in bytes and includes the terminating zero: "abc" is (3 + 1) * 2 = 8 bytes.
            static void setString(HKEY key, const std::wstring& name, const std::wstring& text,
                                  const std::wstring& where) {
                const LONG code =
                    RegSetValueExW(key, name.empty() ? nullptr : name.c_str(), 0, REG_SZ,
                                   reinterpret_cast<const BYTE*>(text.c_str()),
                                   static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
                if (code != ERROR_SUCCESS)
                    throw RegistryError{where + (name.empty() ? L"" : L" value " + name), code};
            }

            static void deleteTree(HKEY parent, const std::wstring& name,
                                   const std::wstring& where) {
                const LONG code = RegDeleteTreeW(parent, name.c_str());
                if (code == ERROR_SUCCESS || missing(code))
                    return;
                throw RegistryError{where, code};
            }

            void apply(HKEY parent, const Key& k, const std::wstring& where) {
                if (registering_)
                    write(parent, k, where);
                else
                    remove(parent, k, where);
            }

            void write(HKEY parent, const Key& k, const std::wstring& where) {
                if (k.mark == Mark::Delete) {
                    deleteTree(parent, k.name, where);
                    return;
                }
                // Clears the old subtree first, so that values and subkeys from an earlier
                // registration which the script no longer lists don't survive.
                if (k.mark == Mark::ForceRemove)
                    deleteTree(parent, k.name, where);
                HKEY key = nullptr;
                // Opens the key if it exists and creates it otherwise, so registering again
                // overwrites the listed values and leaves others in the key alone.
                const LONG code = RegCreateKeyExW(parent, k.name.c_str(), 0, nullptr, 0,
                                                  KEY_READ | KEY_WRITE, nullptr, &key, nullptr);
                if (code != ERROR_SUCCESS)
                    throw RegistryError{where, code};
                // Closes the handle on every way out, including a throw from a nested key. It
                // stays open during the recursion because the subkeys are created relative to it.
                const std::unique_ptr<std::remove_pointer_t<HKEY>, decltype(&RegCloseKey)> owner(
                    key, &RegCloseKey);
                if (k.hasDefault)
                    setString(key, L"", k.defaultText, where);
                for (const Value& v : k.values)
                    setString(key, v.name, v.text, where);
                for (const Key& sub : k.subkeys)
                    write(key, sub, where + L"\\" + sub.name);
            }

            // Works from the leaves up, the reverse of write(): subkeys go first, then the named
            // values, and the key itself only if nothing remains below it.
            void remove(HKEY parent, const Key& k, const std::wstring& where) {
                if (k.mark == Mark::Delete)
                    return;
                if (k.mark == Mark::ForceRemove) {
                    deleteTree(parent, k.name, where);
                    return;
                }
                HKEY key = nullptr;
                LONG code = RegOpenKeyExW(parent, k.name.c_str(), 0, KEY_READ | KEY_WRITE, &key);
                if (missing(code))
                    return;
                if (code != ERROR_SUCCESS)
                    throw RegistryError{where, code};
                // Declared outside the inner block because the count is needed after the handle is
                // closed. The handle is closed before RegDeleteKeyW, since a deleted key lingers
                // until its last handle is gone.
                DWORD subkeys = 0;
                {
                    const std::unique_ptr<std::remove_pointer_t<HKEY>, decltype(&RegCloseKey)>
                        owner(key, &RegCloseKey);
                    for (const Key& sub : k.subkeys)
                        remove(key, sub, where + L"\\" + sub.name);
                    // Values are removed one by one because the key may stay, through NoRemove or
                    // foreign subkeys, and would otherwise keep them.
                    for (const Value& v : k.values) {
                        code = RegDeleteValueW(key, v.name.c_str());
                        if (code != ERROR_SUCCESS && !missing(code))
                            throw RegistryError{where + L" value " + v.name, code};
                    }
                    // Counted after the recursion, so what is left is either foreign or was kept
                    // on purpose. If a key had two subkeys and the script removed one, the count
                    // is 1 and the key stays.
                    code = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr,
                                            nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
                    if (code != ERROR_SUCCESS)
                        throw RegistryError{where, code};
                }
                // a key that holds keys the script did not write stays
                if (k.mark == Mark::NoRemove || subkeys > 0)
                    return;
                code = RegDeleteKeyW(parent, k.name.c_str());
                if (code != ERROR_SUCCESS && !missing(code))
                    throw RegistryError{where, code};
            }

            bool registering_;
        };

        std::wstring systemMessage(LONG code) {
            return win32ReasonWide(static_cast<DWORD>(code));
        }

    }

    // The counterpart of the tokenizer's quote rule: it's becomes it''s here and is read back as
    // it's. Replacement happens before tokenizing, so an undoubled quote would end the quoted text
    // early.
    std::wstring escapeQuotes(const std::wstring& text) {
        std::wstring out;
        out.reserve(text.size());
        for (wchar_t c : text) {
            out += c;
            if (c == L'\'')
                out += L'\'';
        }
        return out;
    }

    ScriptResult runRegistryScriptText(const std::wstring& script, const std::wstring& scriptName,
                                       bool registering, const Replacements& replacements) {
        try {
            // Finishes all parsing before a Writer exists, which is what keeps a faulty script
            // from being half applied.
            const std::vector<RootKey> roots =
                Parser(tokenize(replace(script, replacements))).script();
            Writer writer(registering);
            for (const RootKey& root : roots)
                writer.root(root);
            return {};
        } catch (const ScriptError& e) {
            return {HRESULT_FROM_WIN32(ERROR_INVALID_DATA),
                    L"registry script " + scriptName + L": " + e.message};
        } catch (const RegistryError& e) {
            // Passes the system's own code on to the caller: access denied, 5, becomes 0x80070005.
            return {HRESULT_FROM_WIN32(static_cast<DWORD>(e.code)),
                    L"registry script " + scriptName + L": " + e.key + L": " +
                        systemMessage(e.code)};
        } catch (const std::bad_alloc&) {
            return {E_OUTOFMEMORY, L"registry script " + scriptName + L": out of memory"};
        }
    }

    // Loads the script as UTF-8 bytes from the module's resources and hands the converted text on;
    // the resource number serves as the script's name in messages.
    ScriptResult runRegistryScript(HMODULE module, UINT resource, bool registering,
                                   const Replacements& replacements) {
        const std::wstring name = std::to_wstring(resource);
        HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(resource), L"REGISTRY");
        HGLOBAL loaded = found != nullptr ? LoadResource(module, found) : nullptr;
        const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
        if (data == nullptr)
            return {HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND),
                    L"registry script " + name + L": no REGISTRY resource of that number"};
        const auto size = static_cast<int>(SizeofResource(module, found));
        const auto* bytes = static_cast<const char*>(data);
        // First call only measures: it returns the number of wide characters, or 0 if a byte
        // sequence is not valid UTF-8.
        const int length =
            MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes, size, nullptr, 0);
        // A length of 0 is an error only when there were bytes to convert. An empty resource
        // passes as an empty script, which has no root keys and succeeds without touching the
        // registry.
        if (size > 0 && length <= 0)
            return {HRESULT_FROM_WIN32(ERROR_INVALID_DATA),
                    L"registry script " + name + L": the text is not UTF-8"};
        std::wstring script(static_cast<std::size_t>(length), L'\0');
        if (length > 0)
            MultiByteToWideChar(CP_UTF8, 0, bytes, size, script.data(), length);
        return runRegistryScriptText(script, name, registering, replacements);
    }

}
