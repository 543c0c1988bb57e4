// The module object, its object map of one entry (the VaR class) with the
// class object, and registration.

#include <component/module.hpp>

#include <component/identifiers.hpp>
#include <component/registrar.hpp>
#include <component/resources.h>
#include <component/varobject.hpp>

#include <oleauto.h>

#include <cstdio>
#include <cwctype>
#include <vector>

namespace quorvex::component {

    namespace {

        /*! The class object of VaR. One lives in the object map for the
            whole life of the file; references that callers hold on it lock
            the module, so a host keeping the class object keeps the file.
        */
        class ClassFactory final : public IClassFactory {
          public:
            HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
                if (object == nullptr)
                    return E_POINTER;
                if (riid == IID_IUnknown || riid == IID_IClassFactory) {
                    *object = static_cast<IClassFactory*>(this);
                    AddRef();
                    return S_OK;
                }
                *object = nullptr;
                return E_NOINTERFACE;
            }
            // The map's own reference is the first; the second locks.
            ULONG STDMETHODCALLTYPE AddRef() override {
                const LONG count = InterlockedIncrement(&references_);
                if (count == 2)
                    module().lock();
                return static_cast<ULONG>(count);
            }
            ULONG STDMETHODCALLTYPE Release() override {
                const LONG count = InterlockedDecrement(&references_);
                if (count == 1)
                    module().unlock();
                return static_cast<ULONG>(count);
            }
            HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid,
                                                     void** object) override {
                return createVaR(outer, riid, object);
            }
            HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
                if (lock)
                    module().lock();
                else
                    module().unlock();
                return S_OK;
            }

          private:
            volatile LONG references_ = 1;
        };

        //! The object map's one entry.
        struct ObjectMapEntry {
            const CLSID& classId;
            UINT registryScript;
            //! made at the first request, then kept
            ClassFactory& classObject() {
                static ClassFactory factory;
                return factory;
            }
        };

        ObjectMapEntry varEntry{quorvex::component::classId, IDR_VAR};

        //! Sets the thread's locale for the duration of a registration.
        class ThreadLocale {
          public:
            explicit ThreadLocale(LCID locale) : saved_(GetThreadLocale()) {
                SetThreadLocale(locale);
            }
            ~ThreadLocale() { SetThreadLocale(saved_); }
            ThreadLocale(const ThreadLocale&) = delete;
            ThreadLocale& operator=(const ThreadLocale&) = delete;

          private:
            LCID saved_;
        };

        //! Registration tools show only the HRESULT: say what failed.
        HRESULT report(const ScriptResult& result) {
            if (!result.ok())
                std::fprintf(stderr, "Quorvex: %ls\n", result.message.c_str());
            return result.hr;
        }

        HRESULT report(HRESULT hr, const char* what) {
            if (FAILED(hr))
                std::fprintf(stderr, "Quorvex: %s failed (HRESULT 0x%08lx)\n", what,
                             static_cast<unsigned long>(hr));
            return hr;
        }

        /*! While it lives, the process's HKEY_CLASSES_ROOT is the current
            user's HKCU\Software\Classes: what the registry scripts write
            for HKCR lands in the user's part of the registry. The type
            library's keys come from a script too: RegisterTypeLib, even
            with OaEnablePerUserTLibRegistration, is not bound to the
            override everywhere (Wine writes a 32-bit file's interface keys
            into the machine's 64-bit view as well).
        */
        class PerUserClasses {
          public:
            PerUserClasses() {
                LONG code = RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Classes", 0, nullptr, 0,
                                            KEY_ALL_ACCESS, nullptr, &classes_, nullptr);
                if (code == ERROR_SUCCESS) {
                    code = RegOverridePredefKey(HKEY_CLASSES_ROOT, classes_);
                    overridden_ = code == ERROR_SUCCESS;
                }
                hr_ = HRESULT_FROM_WIN32(static_cast<DWORD>(code));
            }
            ~PerUserClasses() {
                if (overridden_)
                    RegOverridePredefKey(HKEY_CLASSES_ROOT, nullptr);
                if (classes_ != nullptr)
                    RegCloseKey(classes_);
            }
            PerUserClasses(const PerUserClasses&) = delete;
            PerUserClasses& operator=(const PerUserClasses&) = delete;

            HRESULT status() const { return hr_; }

          private:
            HKEY classes_ = nullptr;
            bool overridden_ = false;
            HRESULT hr_ = E_FAIL;
        };

#ifdef _WIN64
        constexpr const wchar_t* ownPlatform = L"win64";
        constexpr const wchar_t* otherPlatform = L"win32";
        constexpr REGSAM otherView = KEY_WOW64_32KEY;
#else
        constexpr const wchar_t* ownPlatform = L"win32";
        constexpr const wchar_t* otherPlatform = L"win64";
        constexpr REGSAM otherView = KEY_WOW64_64KEY;
#endif

        std::wstring classKey() {
            return std::wstring(L"CLSID\\") + classIdText;
        }
        std::wstring typeLibraryPlatformsKey() {
            return std::wstring(L"TypeLib\\") + libraryIdText + L"\\1.0\\0";
        }

        //! the default text of a key, empty when the key or the text is missing
        std::wstring defaultText(HKEY root, const std::wstring& path, REGSAM view) {
            HKEY key = nullptr;
            if (RegOpenKeyExW(root, path.c_str(), 0, KEY_QUERY_VALUE | view, &key) != ERROR_SUCCESS)
                return {};
            std::vector<wchar_t> text(MAX_PATH + 1);
            std::wstring result;
            for (;;) {
                DWORD type = 0;
                auto size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
                const LONG code = RegQueryValueExW(key, nullptr, nullptr, &type,
                                                   reinterpret_cast<BYTE*>(text.data()), &size);
                if (code == ERROR_MORE_DATA) {
                    text.resize(size / sizeof(wchar_t) + 1);
                    continue;
                }
                if (code == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ))
                    result.assign(text.data(), wcsnlen(text.data(), size / sizeof(wchar_t)));
                break;
            }
            RegCloseKey(key);
            return result;
        }

        bool hasKey(HKEY root, const std::wstring& path, REGSAM view) {
            HKEY key = nullptr;
            if (RegOpenKeyExW(root, path.c_str(), 0, KEY_QUERY_VALUE | view, &key) != ERROR_SUCCESS)
                return false;
            RegCloseKey(key);
            return true;
        }

        bool samePath(const std::wstring& a, const std::wstring& b) {
            return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                        static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
        }

        /*! Deletes the key when it holds neither keys nor values; a key
            that is missing or holds something stays as it is.
        */
        HRESULT deleteIfEmpty(HKEY root, const std::wstring& path) {
            HKEY key = nullptr;
            LONG code = RegOpenKeyExW(root, path.c_str(), 0, KEY_QUERY_VALUE, &key);
            if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
                return S_OK;
            if (code != ERROR_SUCCESS)
                return HRESULT_FROM_WIN32(static_cast<DWORD>(code));
            DWORD subkeys = 0, values = 0;
            code = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr,
                                    &values, nullptr, nullptr, nullptr, nullptr);
            RegCloseKey(key);
            if (code != ERROR_SUCCESS)
                return HRESULT_FROM_WIN32(static_cast<DWORD>(code));
            if (subkeys > 0 || values > 0)
                return S_OK;
            code = RegDeleteKeyW(root, path.c_str());
            if (code != ERROR_SUCCESS && code != ERROR_FILE_NOT_FOUND)
                return HRESULT_FROM_WIN32(static_cast<DWORD>(code));
            return S_OK;
        }

        HRESULT deleteTree(HKEY root, const std::wstring& path) {
            const LONG code = RegDeleteTreeW(root, path.c_str());
            if (code == ERROR_SUCCESS || code == ERROR_FILE_NOT_FOUND ||
                code == ERROR_PATH_NOT_FOUND)
                return S_OK;
            return HRESULT_FROM_WIN32(static_cast<DWORD>(code));
        }

        //! the command line of DllInstall, trimmed and in lower case
        std::wstring installMode(const wchar_t* commandLine) {
            std::wstring mode = commandLine != nullptr ? commandLine : L"";
            while (!mode.empty() && mode.back() == L' ')
                mode.pop_back();
            while (!mode.empty() && mode.front() == L' ')
                mode.erase(mode.begin());
            for (wchar_t& c : mode)
                c = static_cast<wchar_t>(towlower(c));
            return mode;
        }

    }

    CQuorvexModule& module() {
        static CQuorvexModule theModule;
        return theModule;
    }

    CQuorvexModule::CQuorvexModule() : libraryId_(libraryId), appId_(appIdText) {}

    LONG CQuorvexModule::lock() {
        return InterlockedIncrement(&lockCount_);
    }

    LONG CQuorvexModule::unlock() {
        return InterlockedDecrement(&lockCount_);
    }

    LONG CQuorvexModule::lockCount() const {
        return lockCount_;
    }

    std::wstring CQuorvexModule::modulePath() const {
        std::vector<wchar_t> path(MAX_PATH);
        for (;;) {
            const DWORD length =
                GetModuleFileNameW(instance_, path.data(), static_cast<DWORD>(path.size()));
            if (length == 0)
                return {};
            if (length < path.size())
                return std::wstring(path.data(), length);
            path.resize(path.size() * 2);
        }
    }

    HRESULT CQuorvexModule::canUnloadNow() const {
        return lockCount() == 0 ? S_OK : S_FALSE;
    }

    HRESULT CQuorvexModule::getClassObject(REFCLSID requested, REFIID riid, void** object) {
        if (object == nullptr)
            return E_POINTER;
        *object = nullptr;
        if (requested != varEntry.classId)
            return CLASS_E_CLASSNOTAVAILABLE;
        return varEntry.classObject().QueryInterface(riid, object);
    }

    HRESULT CQuorvexModule::registerServer() {
        return registerServer(false);
    }

    HRESULT CQuorvexModule::unregisterServer() {
        return unregisterServer(false);
    }

    Replacements CQuorvexModule::typeLibraryReplacements() const {
        const std::wstring path = modulePath();
        const std::size_t slash = path.find_last_of(L'\\');
        return {
            {L"MODULE", escapeQuotes(path)},
            {L"FOLDER", escapeQuotes(slash == std::wstring::npos ? L"" : path.substr(0, slash))},
#ifdef _WIN64
            {L"PLATFORM", L"win64"}};
#else
            {L"PLATFORM", L"win32"}};
#endif
    }

    HRESULT CQuorvexModule::registerServer(bool perUser) {
        const ThreadLocale locale(LOCALE_SYSTEM_DEFAULT);
        HRESULT hr = report(runRegistryScript(instance_, IDR_QUORVEX, true, {{L"APPID", appId_}}));
        if (SUCCEEDED(hr))
            hr = report(
                runRegistryScript(instance_, varEntry.registryScript, true,
                                  {{L"APPID", appId_}, {L"MODULE", escapeQuotes(modulePath())}}));
        if (SUCCEEDED(hr))
            hr = perUser ? report(runRegistryScript(instance_, IDR_TYPELIB, true,
                                                    typeLibraryReplacements()))
                         : registerTypeLibrary();
        return hr;
    }

    bool CQuorvexModule::otherBitnessRegistered(bool perUser) const {
        const HKEY root = perUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
        const std::wstring classes = L"Software\\Classes\\";
        // The class key of the other view. Where both views are one key
        // (the user's classes under Wine), it may hold this file's own path.
        const std::wstring server =
            defaultText(root, classes + classKey() + L"\\InprocServer32", otherView);
        if (!server.empty() && !samePath(server, modulePath()))
            return true;
        // The type library is shared: the other file's platform entry says
        // it is registered even where its class key is not told apart.
        return hasKey(root, classes + typeLibraryPlatformsKey() + L"\\" + otherPlatform, otherView);
    }

    HRESULT CQuorvexModule::unregisterOwnBitness() {
        // HKCR is the user's classes here for a per-user registration.
        HRESULT hr = S_OK;
        const std::wstring server =
            defaultText(HKEY_CLASSES_ROOT, classKey() + L"\\InprocServer32", 0);
        if (server.empty() || samePath(server, modulePath()))
            hr = report(deleteTree(HKEY_CLASSES_ROOT, classKey()), "removing the class key");
        if (SUCCEEDED(hr))
            hr = report(
                deleteTree(HKEY_CLASSES_ROOT, typeLibraryPlatformsKey() + L"\\" + ownPlatform),
                "removing the type library's platform key");
        if (SUCCEEDED(hr))
            hr = report(deleteIfEmpty(HKEY_CLASSES_ROOT, typeLibraryPlatformsKey()),
                        "removing the type library's locale key");
        if (SUCCEEDED(hr))
            hr = report(helpFolderOfRemainingFile(), "writing the type library's HELPDIR");
        return hr;
    }

    HRESULT CQuorvexModule::helpFolderOfRemainingFile() {
        // HELPDIR is the folder of the file registered last. When that is
        // this file, it is pointed at the folder of the other one, which
        // stays; any other text is left as it is.
        const auto folderOf = [](std::wstring path) {
            const std::size_t slash = path.find_last_of(L'\\');
            path.resize(slash == std::wstring::npos ? 0 : slash);
            return path;
        };
        const std::wstring other = folderOf(
            defaultText(HKEY_CLASSES_ROOT, typeLibraryPlatformsKey() + L"\\" + otherPlatform, 0));
        const std::wstring helpKey =
            std::wstring(L"TypeLib\\") + libraryIdText + L"\\1.0\\HELPDIR";
        std::wstring help = defaultText(HKEY_CLASSES_ROOT, helpKey, 0);
        while (!help.empty() && help.back() == L'\\')
            help.pop_back();
        if (other.empty() || help.empty() || !samePath(help, folderOf(modulePath())))
            return S_OK;
        HKEY key = nullptr;
        LONG code = RegOpenKeyExW(HKEY_CLASSES_ROOT, helpKey.c_str(), 0, KEY_SET_VALUE, &key);
        if (code == ERROR_SUCCESS) {
            code = RegSetValueExW(key, nullptr, 0, REG_SZ,
                                  reinterpret_cast<const BYTE*>(other.c_str()),
                                  static_cast<DWORD>((other.size() + 1) * sizeof(wchar_t)));
            RegCloseKey(key);
        }
        return code == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(code));
    }

    HRESULT CQuorvexModule::removeEmptyParents() {
        for (const wchar_t* parent : {L"CLSID", L"AppID", L"TypeLib", L"Interface"}) {
            const HRESULT hr = deleteIfEmpty(HKEY_CLASSES_ROOT, parent);
            if (FAILED(hr))
                return report(hr, "removing an empty class key");
        }
        return S_OK;
    }

    HRESULT CQuorvexModule::unregisterServer(bool perUser) {
        const ThreadLocale locale(LOCALE_SYSTEM_DEFAULT);
        // With the other bitness's file registered as well, the keys both
        // share (ProgIDs, AppID, the type library's version, the
        // interface) stay for it; only this file's own entries go.
        if (otherBitnessRegistered(perUser))
            return unregisterOwnBitness();
        HRESULT hr = report(
            runRegistryScript(instance_, varEntry.registryScript, false,
                              {{L"APPID", appId_}, {L"MODULE", escapeQuotes(modulePath())}}));
        if (SUCCEEDED(hr))
            hr = perUser ? report(runRegistryScript(instance_, IDR_TYPELIB, false,
                                                    typeLibraryReplacements()))
                         : unregisterTypeLibrary();
        if (SUCCEEDED(hr))
            hr = report(runRegistryScript(instance_, IDR_QUORVEX, false, {{L"APPID", appId_}}));
        // The user's classes may have had none of these keys before the
        // registration made them.
        if (SUCCEEDED(hr) && perUser)
            hr = removeEmptyParents();
        return hr;
    }

    HRESULT CQuorvexModule::install(bool installing, const wchar_t* commandLine) {
        const std::wstring mode = installMode(commandLine);
        if (mode.empty() || mode == L"machine")
            return installing ? registerServer() : unregisterServer();
        if (mode != L"user") {
            std::fprintf(stderr,
                         "Quorvex: unknown DllInstall command line '%ls' (user or machine)\n",
                         mode.c_str());
            return E_INVALIDARG;
        }
        const PerUserClasses classes;
        if (FAILED(report(classes.status(), "redirecting HKEY_CLASSES_ROOT to the user's classes")))
            return classes.status();
        return installing ? registerServer(true) : unregisterServer(true);
    }

    HRESULT CQuorvexModule::registerTypeLibrary() {
        const std::wstring path = modulePath();
        ITypeLib* library = nullptr;
        HRESULT hr = report(LoadTypeLibEx(path.c_str(), REGKIND_NONE, &library),
                            "loading the type library of the file");
        if (FAILED(hr))
            return hr;
        hr = report(RegisterTypeLib(library, const_cast<LPOLESTR>(path.c_str()), nullptr),
                    "registering the type library");
        library->Release();
        return hr;
    }

    HRESULT CQuorvexModule::unregisterTypeLibrary() {
        const std::wstring path = modulePath();
        ITypeLib* library = nullptr;
        HRESULT hr = report(LoadTypeLibEx(path.c_str(), REGKIND_NONE, &library),
                            "loading the type library of the file");
        if (FAILED(hr))
            return hr;
        TLIBATTR* attributes = nullptr;
        hr = library->GetLibAttr(&attributes);
        if (SUCCEEDED(hr)) {
            hr = UnRegisterTypeLib(attributes->guid, attributes->wMajorVerNum,
                                   attributes->wMinorVerNum, attributes->lcid, attributes->syskind);
            // already gone is as good as removed
            if (hr == TYPE_E_REGISTRYACCESS || hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))
                hr = S_OK;
            report(hr, "unregistering the type library");
            library->ReleaseTLibAttr(attributes);
        }
        library->Release();
        return hr;
    }

}
