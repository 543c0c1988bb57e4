// The VaR object. Alone, its IUnknown is its own; aggregated, every
// interface but the inner IUnknown delegates to the outer object, which
// holds the inner IUnknown and so decides the object's lifetime.

#include <component/varobject.hpp>

#include <component/failures.hpp>
#include <component/identifiers.hpp>
#include <component/module.hpp>

#include <document/systemreason.hpp>
#include <facade/VaR.hpp>

#include <oleauto.h>

#include <cstdio>
#include <new>
#include <string>
#include <vector>

namespace quorvex::component {

    namespace {

        /*! Stands where a shared-library build of MFC switches to the
            component's module state for three methods. Nothing here uses
            MFC, so there is no module state to switch.
        */
        class ModuleStateGuard {
          public:
            ModuleStateGuard() noexcept {}
            ~ModuleStateGuard() {}
            ModuleStateGuard(const ModuleStateGuard&) = delete;
            ModuleStateGuard& operator=(const ModuleStateGuard&) = delete;
        };

        std::wstring fromBstr(BSTR text) {
            return text == nullptr ? std::wstring() : std::wstring(text, SysStringLen(text));
        }

        std::wstring fromUtf8(const std::string& text) {
            if (text.empty())
                return {};
            const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(),
                                                 static_cast<int>(text.size()), nullptr, 0);
            if (size <= 0)
                return std::wstring(text.begin(), text.end());
            std::wstring wide(static_cast<std::size_t>(size), L'\0');
            MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                                size);
            return wide;
        }

        //! Hands the message to the caller's error object and gives the HRESULT.
        HRESULT failure(const std::wstring& message, HRESULT hr = E_FAIL) {
            ICreateErrorInfo* create = nullptr;
            if (SUCCEEDED(CreateErrorInfo(&create))) {
                create->SetGUID(interfaceId);
                create->SetSource(const_cast<LPOLESTR>(L"Quorvex.VaR"));
                create->SetDescription(const_cast<LPOLESTR>(message.c_str()));
                IErrorInfo* info = nullptr;
                if (SUCCEEDED(
                        create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)))) {
                    SetErrorInfo(0, info);
                    info->Release();
                }
                create->Release();
            }
            return hr;
        }

        //! the dispatch identifier of ParametricVaR
        const DISPID parametricVaRId = 3;

        //! a copy of the path into a by-reference result argument
        void fillResultName(VARIANT& argument, BSTR path) {
            if (argument.vt == (VT_BYREF | VT_VARIANT) && argument.pvarVal != nullptr) {
                VariantClear(argument.pvarVal);
                argument.pvarVal->vt = VT_BSTR;
                argument.pvarVal->bstrVal = SysAllocStringLen(path, SysStringLen(path));
            } else if (argument.vt == (VT_BYREF | VT_BSTR) && argument.pbstrVal != nullptr) {
                SysFreeString(*argument.pbstrVal);
                *argument.pbstrVal = SysAllocStringLen(path, SysStringLen(path));
            }
        }

        /*! Whether a result argument can be given the path: a VARIANT or a
            BSTR by reference, or anything by value (JScript's), which stays
            as it is. A reference to anything else is a type mismatch.
        */
        bool takesResultName(const VARIANT& argument) {
            if ((argument.vt & VT_BYREF) == 0)
                return true;
            return argument.vt == (VT_BYREF | VT_VARIANT) || argument.vt == (VT_BYREF | VT_BSTR);
        }

        /*! The arguments of a late-bound call in positional order, named
            ones put where their parameter stands. The VARIANTs are the
            caller's own, copied shallowly: references still reach the
            caller's variables, and nothing here owns or frees them.
        */
        struct Arguments {
            DISPPARAMS parameters{};
            //! the caller's index of the argument a failure is about
            UINT failedArgument = 0;

            //! the caller's index of positional argument k (counted last first, as rgvarg)
            UINT callerIndex(UINT k) const { return k < origin_.size() ? origin_[k] : k; }

            HRESULT place(DISPID member, const DISPPARAMS& given) {
                if (given.cNamedArgs == 0) {
                    parameters = given;
                    origin_.resize(given.cArgs);
                    for (UINT k = 0; k < given.cArgs; ++k)
                        origin_[k] = k;
                    return S_OK;
                }
                if (given.rgdispidNamedArgs == nullptr || given.cNamedArgs > given.cArgs)
                    return E_INVALIDARG;
                const UINT positional = given.cArgs - given.cNamedArgs;
                // by parameter index from 0, the caller's argument index, or none
                constexpr UINT none = static_cast<UINT>(-1);
                std::vector<UINT> at(positional, none);
                for (UINT p = 0; p < positional; ++p)
                    at[p] = given.cArgs - 1 - p;
                const UINT declared = parameterCount(member);
                for (UINT j = 0; j < given.cNamedArgs; ++j) {
                    const DISPID id = given.rgdispidNamedArgs[j];
                    if (id < 0 || static_cast<UINT>(id) >= declared) {
                        failedArgument = j;
                        return DISP_E_PARAMNOTFOUND;
                    }
                    const auto p = static_cast<UINT>(id);
                    if (p >= at.size())
                        at.resize(p + 1, none);
                    if (at[p] != none) {
                        // the same parameter twice
                        failedArgument = j;
                        return DISP_E_PARAMNOTFOUND;
                    }
                    at[p] = j;
                }
                const auto count = static_cast<UINT>(at.size());
                values_.assign(count, VARIANT{});
                origin_.assign(count, 0);
                for (UINT p = 0; p < count; ++p) {
                    // rgvarg holds the last parameter first
                    const UINT k = count - 1 - p;
                    if (at[p] == none) {
                        // left out before one given by name, as a caller marks it
                        values_[k].vt = VT_ERROR;
                        values_[k].scode = DISP_E_PARAMNOTFOUND;
                        origin_[k] = 0;
                    } else {
                        values_[k] = given.rgvarg[at[p]];
                        origin_[k] = at[p];
                    }
                }
                parameters.rgvarg = values_.data();
                parameters.cArgs = count;
                parameters.rgdispidNamedArgs = nullptr;
                parameters.cNamedArgs = 0;
                return S_OK;
            }

          private:
            //! the member's parameters that a caller passes ([out, retval] ones aside)
            static UINT parameterCount(DISPID member) {
                switch (member) {
                case 1: // Historical_Price_Data
                case 2: // Portfolio_Data
                case 5: // Incremental_VaR
                    return 1;
                case 3: // ParametricVaR
                    return 2;
                case 6: // ParamVaR
                    return 3;
                default: // Marginal_VaR, and members there are not
                    return 0;
                }
            }

            std::vector<VARIANT> values_;
            std::vector<UINT> origin_;
        };

        //! a failed method as a late-bound caller sees it: an exception
        //! carrying the error object's text
        HRESULT dispatchFailure(HRESULT hr, EXCEPINFO* exception) {
            IErrorInfo* info = nullptr;
            if (GetErrorInfo(0, &info) != S_OK)
                info = nullptr;
            if (exception != nullptr) {
                *exception = EXCEPINFO{};
                exception->scode = hr;
                if (info != nullptr) {
                    info->GetSource(&exception->bstrSource);
                    info->GetDescription(&exception->bstrDescription);
                }
            } else if (info != nullptr) {
                SetErrorInfo(0, info);
            }
            if (info != nullptr)
                info->Release();
            return DISP_E_EXCEPTION;
        }

        std::wstring systemReason(DWORD code) {
            return fromUtf8(win32ReasonWithCode(code));
        }

        /*! A fresh Windows has no c:\temp: the folder of the result
            document is made when it is missing. Only when that fails does
            the call fail, naming the folder and the reason.
        */
        HRESULT prepareResultFolder(const std::string& resultPath) {
            const std::wstring path = fromUtf8(resultPath);
            const std::size_t slash = path.find_last_of(L"\\/");
            if (slash == std::wstring::npos || slash == 0 || path[slash - 1] == L':')
                return S_OK;
            const std::wstring folder = path.substr(0, slash);
            const DWORD attributes = GetFileAttributesW(folder.c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES) {
                if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
                    return S_OK;
                return failure(L"cannot create the folder " + folder +
                                   L" for the result document " + path +
                                   L": a file of that name is in the way",
                               HRESULT_FROM_WIN32(ERROR_DIRECTORY));
            }
            if (CreateDirectoryW(folder.c_str(), nullptr))
                return S_OK;
            const DWORD code = GetLastError();
            if (code == ERROR_ALREADY_EXISTS)
                return S_OK;
            return failure(L"cannot create the folder " + folder + L" for the result document " +
                               path + L": " + systemReason(code),
                           HRESULT_FROM_WIN32(code));
        }

        class VaRObject final : public IVaR, public ISupportErrorInfo {
          public:
            explicit VaRObject(IUnknown* outer)
            : inner_(this), controlling_(outer != nullptr ? outer : &inner_) {
                module().lock();
            }
            ~VaRObject() {
                if (dispatchInfo_ != nullptr)
                    dispatchInfo_->Release();
                if (interfaceInfo_ != nullptr)
                    interfaceInfo_->Release();
                module().unlock();
            }
            VaRObject(const VaRObject&) = delete;
            VaRObject& operator=(const VaRObject&) = delete;

            IUnknown* inner() { return &inner_; }

            // IUnknown, delegating
            HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
                return controlling_->QueryInterface(riid, object);
            }
            ULONG STDMETHODCALLTYPE AddRef() override { return controlling_->AddRef(); }
            ULONG STDMETHODCALLTYPE Release() override { return controlling_->Release(); }

            // IDispatch, over the registered type library
            HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
                if (count == nullptr)
                    return E_POINTER;
                *count = 1;
                return S_OK;
            }
            HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale,
                                                  ITypeInfo** info) override {
                if (info == nullptr)
                    return E_POINTER;
                *info = nullptr;
                if (index != 0)
                    return DISP_E_BADINDEX;
                const HRESULT hr = loadTypeInfo(locale);
                if (FAILED(hr))
                    return hr;
                dispatchInfo_->AddRef();
                *info = dispatchInfo_;
                return S_OK;
            }
            HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count,
                                                    LCID locale, DISPID* ids) override {
                if (riid != IID_NULL)
                    return DISP_E_UNKNOWNINTERFACE;
                const HRESULT hr = loadTypeInfo(locale);
                if (FAILED(hr))
                    return hr;
                return DispGetIDsOfNames(dispatchInfo_, names, count, ids);
            }
            HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID riid, LCID locale, WORD flags,
                                             DISPPARAMS* parameters, VARIANT* result,
                                             EXCEPINFO* exception, UINT* argumentError) override {
                if (riid != IID_NULL)
                    return DISP_E_UNKNOWNINTERFACE;
                const HRESULT hr = loadTypeInfo(locale);
                if (FAILED(hr))
                    return hr;
                if (parameters == nullptr)
                    return E_INVALIDARG;
                // named arguments, in any order, become positional ones
                Arguments arguments;
                const HRESULT placed = arguments.place(member, *parameters);
                if (FAILED(placed)) {
                    if (argumentError != nullptr)
                        *argumentError = arguments.failedArgument;
                    return placed;
                }
                UINT inner = 0;
                const HRESULT invoked =
                    member == parametricVaRId
                        ? invokeParametricVaR(flags, arguments.parameters, result, exception,
                                              &inner)
                        : interfaceInfo_->Invoke(static_cast<IVaR*>(this), member, flags,
                                                 &arguments.parameters, result, exception, &inner);
                if ((invoked == DISP_E_TYPEMISMATCH || invoked == DISP_E_PARAMNOTFOUND) &&
                    argumentError != nullptr)
                    *argumentError = arguments.callerIndex(inner);
                return invoked;
            }

            // IVaR
            HRESULT STDMETHODCALLTYPE Historical_Price_Data(VARIANT*) override {
                return guarded([&] { return status(calculator_.Historical_Price_Data()); });
            }
            HRESULT STDMETHODCALLTYPE Portfolio_Data(VARIANT*) override {
                return guarded([&] { return status(calculator_.Portfolio_Data()); });
            }
            HRESULT STDMETHODCALLTYPE ParametricVaR(BSTR fileName, BSTR* resultFileName) override {
                if (resultFileName == nullptr)
                    return E_POINTER;
                *resultFileName = nullptr;
                return guarded([&] {
                    const HRESULT folder = prepareResultFolder(calculator_.resultPath());
                    if (FAILED(folder))
                        return folder;
                    std::wstring resultPath;
                    const HRESULT hr =
                        status(calculator_.ParametricVaR(fromBstr(fileName), resultPath));
                    if (FAILED(hr))
                        return hr;
                    *resultFileName =
                        SysAllocStringLen(resultPath.data(), static_cast<UINT>(resultPath.size()));
                    return *resultFileName != nullptr ? S_OK : E_OUTOFMEMORY;
                });
            }
            HRESULT STDMETHODCALLTYPE Marginal_VaR(_Recordset** recordset) override {
                ModuleStateGuard guard;
                if (recordset != nullptr)
                    *recordset = nullptr;
                return guarded([&] { return status(calculator_.Marginal_VaR()); });
            }
            HRESULT STDMETHODCALLTYPE Incremental_VaR(BSTR fileName) override {
                ModuleStateGuard guard;
                return guarded(
                    [&] { return status(calculator_.Incremental_VaR(fromBstr(fileName))); });
            }
            HRESULT STDMETHODCALLTYPE ParamVaR(BSTR, long, BSTR, _Recordset** recordset) override {
                ModuleStateGuard guard;
                if (recordset != nullptr)
                    *recordset = nullptr;
                return guarded([&] { return status(calculator_.ParamVaR()); });
            }

            // ISupportErrorInfo
            HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) override {
                return riid == interfaceId ? S_OK : S_FALSE;
            }

          private:
            //! The object's own IUnknown, which never delegates.
            class Inner final : public IUnknown {
              public:
                explicit Inner(VaRObject* owner) : owner_(owner) {}
                HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
                    if (object == nullptr)
                        return E_POINTER;
                    if (riid == IID_IUnknown)
                        *object = static_cast<IUnknown*>(this);
                    else if (riid == IID_IDispatch || riid == interfaceId)
                        *object = static_cast<IVaR*>(owner_);
                    else if (riid == IID_ISupportErrorInfo)
                        *object = static_cast<ISupportErrorInfo*>(owner_);
                    else {
                        *object = nullptr;
                        return E_NOINTERFACE;
                    }
                    static_cast<IUnknown*>(*object)->AddRef();
                    return S_OK;
                }
                // Apartment threading: one thread at a time, a plain count.
                ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
                ULONG STDMETHODCALLTYPE Release() override {
                    const ULONG left = --references_;
                    if (left == 0)
                        delete owner_;
                    return left;
                }

              private:
                VaRObject* owner_;
                ULONG references_ = 0;
            };

            static HRESULT status(long facadeStatus) { return facadeStatus == 0 ? S_OK : E_FAIL; }

            //! the HRESULT of the calculator's last failure, with its message
            HRESULT calculationFailure() const {
                using Failure = CVaR::Failure;
                HRESULT hr = E_FAIL;
                switch (calculator_.lastFailure()) {
                case Failure::noPath:
                    hr = noDocumentPath;
                    break;
                case Failure::missingFile:
                    hr = documentMissing;
                    break;
                case Failure::load:
                    hr = documentNotLoaded;
                    break;
                case Failure::compute:
                    hr = documentNotComputed;
                    break;
                case Failure::write: {
                    const unsigned long code = calculator_.lastWriteError();
                    if (code != 0)
                        hr = HRESULT_FROM_WIN32(code);
                    break;
                }
                case Failure::none:
                    break;
                }
                return failure(fromUtf8(calculator_.lastError()), hr);
            }

            //! runs a method body: failures carry the calculator's message,
            //! no exception leaves the object, and the trace reaches the
            //! host before the call returns
            template <class Body> HRESULT guarded(Body body) {
                const HRESULT hr = guardedBody(body);
                std::fflush(stdout);
                return hr;
            }
            //! the body, its failures and exceptions as HRESULTs
            template <class Body> HRESULT guardedBody(Body body) {
                try {
                    const HRESULT hr = body();
                    if (hr == E_FAIL)
                        return calculationFailure();
                    return hr;
                } catch (const std::bad_alloc&) {
                    return E_OUTOFMEMORY;
                } catch (const std::exception& e) {
                    return failure(fromUtf8(e.what()));
                } catch (...) {
                    return failure(L"unexpected failure");
                }
            }

            /*! ParametricVaR called late: scripts pass the result name as
                a VARIANT by reference (VBScript), or not at all, or by value
                (JScript), which the type library's BSTR* cannot take. The
                second argument may be a VARIANT or a BSTR by reference,
                which gets the path, missing, or a value, which stays as it
                is; the path is the call's result as well.
            */
            HRESULT invokeParametricVaR(WORD flags, DISPPARAMS& parameters, VARIANT* result,
                                        EXCEPINFO* exception, UINT* argumentError) {
                if ((flags & DISPATCH_METHOD) == 0)
                    return DISP_E_MEMBERNOTFOUND;
                const UINT count = parameters.cArgs;
                if (count < 1 || count > 2)
                    return DISP_E_BADPARAMCOUNT;
                // arguments come last first
                const VARIANT& given = parameters.rgvarg[count - 1];
                if (given.vt == VT_ERROR && given.scode == DISP_E_PARAMNOTFOUND)
                    return DISP_E_PARAMNOTOPTIONAL;
                // a result variable that cannot take text is refused before any work
                if (count == 2 && !takesResultName(parameters.rgvarg[0])) {
                    *argumentError = 0;
                    return DISP_E_TYPEMISMATCH;
                }
                VARIANT fileName;
                VariantInit(&fileName);
                if (FAILED(VariantChangeType(&fileName, const_cast<VARIANT*>(&given), 0, VT_BSTR))) {
                    *argumentError = count - 1;
                    return DISP_E_TYPEMISMATCH;
                }
                BSTR path = nullptr;
                const HRESULT hr = ParametricVaR(fileName.bstrVal, &path);
                VariantClear(&fileName);
                if (FAILED(hr))
                    return dispatchFailure(hr, exception);
                if (count == 2)
                    fillResultName(parameters.rgvarg[0], path);
                if (result != nullptr) {
                    VariantClear(result);
                    result->vt = VT_BSTR;
                    result->bstrVal = path;
                } else {
                    SysFreeString(path);
                }
                return S_OK;
            }

            //! The type information of IVaR, from the registered type library
            //! (or, when it is not registered, from the file's own).
            HRESULT loadTypeInfo(LCID locale) {
                if (interfaceInfo_ != nullptr)
                    return S_OK;
                ITypeLib* library = nullptr;
                HRESULT hr = LoadRegTypeLib(libraryId, 1, 0, locale, &library);
                if (FAILED(hr)) {
                    const std::wstring path = module().modulePath();
                    hr = LoadTypeLibEx(path.c_str(), REGKIND_NONE, &library);
                }
                if (FAILED(hr))
                    return hr;
                ITypeInfo* dispatchInfo = nullptr;
                hr = library->GetTypeInfoOfGuid(interfaceId, &dispatchInfo);
                library->Release();
                if (FAILED(hr))
                    return hr;
                // the dual interface's function-table half, which Invoke calls
                HREFTYPE reference = 0;
                ITypeInfo* interfaceInfo = nullptr;
                hr = dispatchInfo->GetRefTypeOfImplType(static_cast<UINT>(-1), &reference);
                if (SUCCEEDED(hr))
                    hr = dispatchInfo->GetRefTypeInfo(reference, &interfaceInfo);
                if (FAILED(hr)) {
                    dispatchInfo->Release();
                    return hr;
                }
                dispatchInfo_ = dispatchInfo;
                interfaceInfo_ = interfaceInfo;
                return S_OK;
            }

            Inner inner_;
            IUnknown* controlling_;
            ITypeInfo* dispatchInfo_ = nullptr;
            ITypeInfo* interfaceInfo_ = nullptr;
            CVaR calculator_;
        };

    }

    HRESULT createVaR(IUnknown* outer, REFIID riid, void** object) {
        if (object == nullptr)
            return E_POINTER;
        *object = nullptr;
        if (outer != nullptr && riid != IID_IUnknown)
            return CLASS_E_NOAGGREGATION;
        VaRObject* created = nullptr;
        try {
            created = new VaRObject(outer);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        } catch (...) {
            return E_FAIL;
        }
        // Nothing further to construct. Holding a reference across the query
        // destroys the object when the query fails.
        IUnknown* inner = created->inner();
        inner->AddRef();
        const HRESULT hr = inner->QueryInterface(riid, object);
        inner->Release();
        return hr;
    }

}
