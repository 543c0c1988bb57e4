// Writes the component's type library, QuorvexLib. Run at build time on
// the build machine's COM runtime (Wine), since the cross tools carry no
// interface definitions to compile one from:
//
//   build_typelib.exe OUTPUT.tlb
//   build_typelib.exe --ado-6.1 OUTPUT.tlb   (the tests' stand-in of ADO 6.1)

#include <component/identifiers.hpp>

#include <oaidl.h>
#include <oleauto.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

    using quorvex::component::classId;
    using quorvex::component::interfaceId;
    using quorvex::component::libraryId;

    // {00020430-0000-0000-C000-000000000046}
    const GUID standardOleLibrary = {
        0x00020430, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
    // ADO 6.1's library, {B691E011-1797-432E-907A-4D8C69339129}, in U.S. English
    const GUID ado61Library = {
        0xb691e011, 0x1797, 0x432e, {0x90, 0x7a, 0x4d, 0x8c, 0x69, 0x33, 0x91, 0x29}};
    // Works out to 0x0409, which is 1033: primary language 9, sublanguage 1 shifted left by ten
    // bits, and a sort order of 0.
    const LCID adoLocale = MAKELCID(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), SORT_DEFAULT);
    // {00000556-0000-0010-8000-00AA006D2EA4}
    const IID recordsetInterface = {
        0x00000556, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x6d, 0x2e, 0xa4}};

    // Thrown by check and caught in wmain, after every Ref on the way has released its pointer.
    // The text is kept as a bare pointer, so it must outlive the unwinding; the callers here pass
    // string literals.
    struct Failure {
        const char* what;
        HRESULT hr;
    };

    // Turns a failing HRESULT into an exception, so that a builder can run as a straight list of
    // steps and stop at the first that fails. Success codes other than S_OK pass as well.
    void check(HRESULT hr, const char* what) {
        if (FAILED(hr))
            throw Failure{what, hr};
    }

    // Owns one COM reference and gives it up at the end of the scope, also when check throws. A
    // pointer put in by braces or through &p is taken over without an AddRef. Pass a Ref by
    // reference, as adoStandIn takes it: a copy would release the same reference a second time.
    template <class T> struct Ref {
        T* p = nullptr;
        ~Ref() {
            if (p)
                p->Release();
        }
        T* operator->() const { return p; }
    };

    // Borrows its name and type description. A pointer type leads on to further TYPEDESCs, and the
    // whole chain must stay alive until addMethod has handed it to AddFuncDesc.
    struct Parameter {
        const wchar_t* name;
        TYPEDESC* type;
        USHORT flags;
    };

    struct Method {
        const wchar_t* name;
        const wchar_t* help;
        std::vector<Parameter> parameters;
    };

    // Adds one method at a zero-based index, which settles both its dispatch identifier and its
    // function-table slot. Call it with 0, 1, 2 and so on, without gaps, and before LayOut.
    void addMethod(ICreateTypeInfo* info, UINT index, const Method& method) {
        std::vector<ELEMDESC> elements(method.parameters.size());
        // The method's own name comes first, then one name for each parameter in order, as
        // SetFuncAndParamNames expects. The casts are there because the automation interfaces take
        // non-const strings.
        std::vector<LPOLESTR> names{const_cast<LPOLESTR>(method.name)};
        for (std::size_t i = 0; i < method.parameters.size(); ++i) {
            elements[i] = ELEMDESC{};
            // A shallow copy: for a pointer type, lptdesc still points at the caller's TYPEDESC.
            elements[i].tdesc = *method.parameters[i].type;
            elements[i].paramdesc.wParamFlags = method.parameters[i].flags;
            names.push_back(const_cast<LPOLESTR>(method.parameters[i].name));
        }
        FUNCDESC function{};
        // Identifiers start at 1, so ParametricVaR at index 2 gets 3, the number the object's
        // Invoke compares with parametricVaRId.
        function.memid = static_cast<MEMBERID>(index + 1);
        function.funckind = FUNC_PUREVIRTUAL;
        function.invkind = INVOKE_FUNC;
        function.callconv = CC_STDCALL;
        function.cParams = static_cast<SHORT>(elements.size());
        function.lprgelemdescParam = elements.empty() ? nullptr : elements.data();
        // Each method returns an HRESULT; a value meant as the call's result is a last parameter
        // flagged retval instead.
        function.elemdescFunc.tdesc.vt = VT_HRESULT;
        // Seven slots come first, three of IUnknown and four of IDispatch. ParametricVaR at index
        // 2 is thus in slot 9, at offset 72 with 8-byte pointers and 36 with 4-byte ones.
        function.oVft = static_cast<SHORT>((7 + index) * sizeof(void*));
        check(info->AddFuncDesc(index, &function), "AddFuncDesc");
        check(info->SetFuncAndParamNames(index, names.data(), static_cast<UINT>(names.size())),
              "SetFuncAndParamNames");
        check(info->SetFuncDocString(index, const_cast<LPOLESTR>(method.help)), "SetFuncDocString");
    }

    /*! ADO 6.1's library with _Recordset alone, as a stand-in: a
        reference records the library's identity (identifier, version
        6.1, locale 1033) and the interface's identifier, which is all a
        host resolves it by, so the reference is the same whatever ADO the
        build machine has, or none.
    */
    void adoStandIn(SYSKIND platform, ITypeInfo* dispatch, const wchar_t* file,
                    Ref<ICreateTypeLib2>& ado) {
        // The file name is fixed here, but the caller decides whether to save: writeAdoStandIn
        // does, recordsetReference does not.
        check(CreateTypeLib2(platform, file, &ado.p), "CreateTypeLib2 (ADO 6.1)");
        check(ado->SetGuid(ado61Library), "SetGuid (ADO 6.1)");
        check(ado->SetName(const_cast<LPOLESTR>(L"ADODB")), "SetName (ADO 6.1)");
        check(ado->SetVersion(6, 1), "SetVersion (ADO 6.1)");
        check(ado->SetLcid(adoLocale), "SetLcid (ADO 6.1)");
        Ref<ICreateTypeInfo> recordset;
        check(
            ado->CreateTypeInfo(const_cast<LPOLESTR>(L"_Recordset"), TKIND_INTERFACE, &recordset.p),
            "CreateTypeInfo _Recordset");
        check(recordset->SetGuid(recordsetInterface), "SetGuid _Recordset");
        check(recordset->SetTypeFlags(TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION |
                                      TYPEFLAG_FDISPATCHABLE),
              "SetTypeFlags _Recordset");
        HREFTYPE dispatchRef = 0;
        // A reference handle belongs to the type information that issued it, which is why IVaR
        // asks for its own handle to IDispatch in build.
        check(recordset->AddRefTypeInfo(dispatch, &dispatchRef),
              "AddRefTypeInfo (ADO's IDispatch)");
        check(recordset->AddImplType(0, dispatchRef), "AddImplType (ADO's IDispatch)");
        check(recordset->LayOut(), "LayOut _Recordset");
    }

    // Gives the caller a reference to release; both callers hand it straight to a Ref. Fails when
    // version 2.0 of the standard OLE library is not registered.
    ITypeInfo* standardDispatch() {
        Ref<ITypeLib> standard;
        check(LoadRegTypeLib(standardOleLibrary, 2, 0, 0, &standard.p), "loading stdole2");
        ITypeInfo* dispatch = nullptr;
        check(standard->GetTypeInfoOfGuid(IID_IDispatch, &dispatch), "finding IDispatch");
        return dispatch;
    }

    //! _Recordset of the stand-in, which lives in memory only
    ITypeInfo* recordsetReference(SYSKIND platform, ITypeInfo* dispatch) {
        Ref<ICreateTypeLib2> ado;
        adoStandIn(platform, dispatch, L"msado15.dll", ado);
        Ref<ITypeLib> library;
        // The creating interface can only write, so the lookup by identifier needs the same
        // object's ITypeLib side.
        check(ado->QueryInterface(IID_ITypeLib, reinterpret_cast<void**>(&library.p)),
              "ADO 6.1 as a type library");
        ITypeInfo* info = nullptr;
        // The pointer returned carries its own reference, so it outlasts the two Refs released on
        // return.
        check(library->GetTypeInfoOfGuid(recordsetInterface, &info),
              "finding _Recordset in ADO 6.1");
        return info;
    }

    /*! The stand-in as a file, for a runtime without ADO 6.1 (Wine) to
        register, so that the references resolve there as on Windows.
    */
    void writeAdoStandIn(SYSKIND platform, const wchar_t* output) {
        Ref<ITypeInfo> dispatch{standardDispatch()};
        Ref<ICreateTypeLib2> ado;
        adoStandIn(platform, dispatch.p, output, ado);
        check(ado->SaveAllChanges(), "SaveAllChanges (ADO 6.1)");
    }

    // registered under win64 or win32, with the slot offsets of that bitness
#ifdef _WIN64
    const SYSKIND thisPlatform = SYS_WIN64;
#else
    const SYSKIND thisPlatform = SYS_WIN32;
#endif

    void build(const wchar_t* output) {
        Ref<ICreateTypeLib2> library;
        check(CreateTypeLib2(thisPlatform, output, &library.p), "CreateTypeLib2");
        check(library->SetGuid(libraryId), "SetGuid");
        check(library->SetName(const_cast<LPOLESTR>(L"QuorvexLib")), "SetName");
        // The same 1.0 that the object's loadTypeInfo asks LoadRegTypeLib for; change both
        // together.
        check(library->SetVersion(1, 0), "SetVersion");
        // Language-neutral: every locale's lookup of a registered type
        // library ends at the neutral entry, so hosts in any locale and the
        // automation marshaler (which asks for the neutral one) find it.
        check(library->SetLcid(LOCALE_NEUTRAL), "SetLcid");
        check(library->SetDocString(const_cast<LPOLESTR>(L"Quorvex 1.0 Type Library")),
              "SetDocString");

        Ref<ITypeInfo> dispatch{standardDispatch()};
        Ref<ITypeInfo> recordset{recordsetReference(thisPlatform, dispatch.p)};

        Ref<ICreateTypeInfo> ivar;
        check(library->CreateTypeInfo(const_cast<LPOLESTR>(L"IVaR"), TKIND_INTERFACE, &ivar.p),
              "CreateTypeInfo IVaR");
        check(ivar->SetGuid(interfaceId), "SetGuid IVaR");
        // The dual flag gives the interface a dispatch half and a function-table half. The
        // object's loadTypeInfo relies on that when it asks for implemented type -1, the partner
        // through which Invoke calls.
        check(ivar->SetTypeFlags(TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE |
                                 TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE),
              "SetTypeFlags IVaR");
        check(ivar->SetDocString(const_cast<LPOLESTR>(L"IVaR Interface")), "SetDocString IVaR");
        HREFTYPE dispatchRef = 0;
        check(ivar->AddRefTypeInfo(dispatch.p, &dispatchRef), "AddRefTypeInfo IDispatch");
        check(ivar->AddImplType(0, dispatchRef), "AddImplType IDispatch");
        HREFTYPE recordsetRef = 0;
        check(ivar->AddRefTypeInfo(recordset.p, &recordsetRef), "AddRefTypeInfo _Recordset");

        // Type descriptions built from the inside out: recordsetPtrRef points to recordsetPtr,
        // which points to recordsetType, together _Recordset**. They are locals linked by address,
        // so they must stay in scope until the last addMethod call.
        TYPEDESC variant{};
        variant.vt = VT_VARIANT;
        TYPEDESC variantRef{};
        variantRef.vt = VT_PTR;
        variantRef.lptdesc = &variant;
        TYPEDESC text{};
        text.vt = VT_BSTR;
        TYPEDESC textRef{};
        textRef.vt = VT_PTR;
        textRef.lptdesc = &text;
        TYPEDESC integer{};
        integer.vt = VT_I4;
        TYPEDESC recordsetType{};
        recordsetType.vt = VT_USERDEFINED;
        recordsetType.hreftype = recordsetRef;
        TYPEDESC recordsetPtr{};
        recordsetPtr.vt = VT_PTR;
        recordsetPtr.lptdesc = &recordsetType;
        TYPEDESC recordsetPtrRef{};
        recordsetPtrRef.vt = VT_PTR;
        recordsetPtrRef.lptdesc = &recordsetPtr;

        const USHORT in = PARAMFLAG_FIN;
        const USHORT out = PARAMFLAG_FOUT;
        // A retval parameter comes back as the call's result and is not passed by a late-bound
        // caller. That is why parameterCount in the object gives 3 for ParamVaR's four parameters
        // and 2 for ParametricVaR, whose second is a plain out.
        const USHORT retval = PARAMFLAG_FOUT | PARAMFLAG_FRETVAL;
        // The order is part of the binary contract: it must match the function table of IVaR and
        // the identifiers in the object's parameterCount. A method put in front would move
        // ParametricVaR from identifier 3 to 4, so new ones belong at the end.
        const std::vector<Method> methods = {
            {L"Historical_Price_Data",
             L"method Historical_Price_Data",
             {{L"price_Data", &variantRef, in}}},
            {L"Portfolio_Data",
             L"method Portfolio_Data",
             {{L"client_portfolio_Data", &variantRef, in}}},
            {L"ParametricVaR",
             L"method ParametricVaR",
             {{L"File_Name", &text, in}, {L"VaR_Result_File_Name", &textRef, out}}},
            {L"Marginal_VaR", L"method Marginal_VaR", {{L"ptr", &recordsetPtrRef, retval}}},
            {L"Incremental_VaR", L"method Incremental_VaR", {{L"File_Name", &text, in}}},
            {L"ParamVaR",
             L"method ParamVaR",
             {{L"Currency", &text, in},
              {L"Holding_Period", &integer, in},
              {L"Confidence_Level", &text, in},
              {L"ptr", &recordsetPtrRef, retval}}},
        };
        for (UINT i = 0; i < methods.size(); ++i)
            addMethod(ivar.p, i, methods[i]);
        // Comes after the last method, since it lays out the finished function table.
        check(ivar->LayOut(), "LayOut IVaR");

        Ref<ICreateTypeInfo> coclass;
        check(library->CreateTypeInfo(const_cast<LPOLESTR>(L"VaR"), TKIND_COCLASS, &coclass.p),
              "CreateTypeInfo VaR");
        check(coclass->SetGuid(classId), "SetGuid VaR");
        check(coclass->SetTypeFlags(TYPEFLAG_FCANCREATE), "SetTypeFlags VaR");
        check(coclass->SetDocString(const_cast<LPOLESTR>(L"VaR Class")), "SetDocString VaR");
        Ref<ITypeInfo> ivarInfo;
        // AddRefTypeInfo takes an ITypeInfo, while ivar is held by its creating interface.
        check(ivar->QueryInterface(IID_ITypeInfo, reinterpret_cast<void**>(&ivarInfo.p)),
              "IVaR's type information");
        HREFTYPE ivarRef = 0;
        check(coclass->AddRefTypeInfo(ivarInfo.p, &ivarRef), "AddRefTypeInfo IVaR");
        check(coclass->AddImplType(0, ivarRef), "AddImplType IVaR");
        // Index 0 is the entry AddImplType has just made. As the default interface, IVaR is what a
        // host gets for a variable declared as VaR.
        check(coclass->SetImplTypeFlags(0, IMPLTYPEFLAG_FDEFAULT), "SetImplTypeFlags VaR");
        check(coclass->LayOut(), "LayOut VaR");

        // Stores the library in the output file; a failure in an earlier step skips it.
        check(library->SaveAllChanges(), "SaveAllChanges");
    }

}

// Exits with 0 on success, 1 when COM or a build step fails and 2 on wrong usage, so a build
// script can tell them apart.
int wmain(int argc, wchar_t** argv) {
    const bool standIn = argc == 3 && std::wstring(argv[1]) == L"--ado-6.1";
    if (argc != 2 && !standIn) {
        std::fprintf(stderr, "usage: build_typelib OUTPUT.tlb | --ado-6.1 OUTPUT.tlb\n");
        return 2;
    }
    // The output path is the last argument in both forms, argv[1] or argv[2].
    const wchar_t* output = argv[argc - 1];
    if (FAILED(CoInitialize(nullptr))) {
        std::fprintf(stderr, "build_typelib: COM cannot be initialised\n");
        return 1;
    }
    int status = 0;
    // The builders keep their Refs inside this block, so all are released before CoUninitialize,
    // whether they return or throw.
    try {
        if (standIn)
            writeAdoStandIn(thisPlatform, output);
        else
            build(output);
    } catch (const Failure& failure) {
        std::fprintf(stderr, "build_typelib: %s failed (HRESULT 0x%08lx) writing %ls\n",
                     failure.what, static_cast<unsigned long>(failure.hr), output);
        status = 1;
    }
    CoUninitialize();
    return status;
}
