// A C++ client of the registered component: IVaR through its function
// table and through IDispatch::Invoke, the type library, aggregation, and
// the module's unload answer.
//
//   quorvex_com_client DLL DATA_FOLDER EXPECTED_RESULT [gtest options]
//
// EXPECTED_RESULT is the result document that the Linux build writes for
// DATA_FOLDER\document.xml.

#include <component/failures.hpp>
#include <component/identifiers.hpp>
#include <component/ivar.hpp>

#include <gtest/gtest.h>

#include <objbase.h>
#include <oleauto.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using quorvex::component::classId;
using quorvex::component::interfaceId;
using quorvex::component::libraryId;

namespace {

    // main fills these before any test runs. The tests of the module and its resources open
    // dllPath directly, while the others reach the component by its class id and so test whatever
    // copy is registered. In the --calls mode only expectedResultPath is set, since callAndRead
    // compares with it; the other modes leave all three empty.
    std::wstring dllPath, dataFolder, expectedResultPath;
    // The path that the tests expect the component both to write and to hand back. No call passes
    // it in, so all tests share this one file: a test that checks for its presence or content must
    // know who wrote it last, which is why it is deleted so often. Two runs of this program at
    // once on one machine would disturb each other.
    const std::wstring resultFile = L"c:\\temp\\VaR.txt";

    // Owns one COM reference and releases it once, which is why copying is deleted. A Ref must die
    // before its thread calls CoUninitialize. In the tests the body's locals are gone before
    // TearDown runs; the other functions open an inner block for the same purpose.
    template <class T> class Ref {
      public:
        Ref() = default;
        ~Ref() { reset(); }
        Ref(const Ref&) = delete;
        Ref& operator=(const Ref&) = delete;
        T* operator->() const { return p_; }
        T* get() const { return p_; }
        // For out parameters: the callee stores a pointer that is already counted, so nothing is
        // added here. What was held is released first, and the caller sees null if the call stores
        // nothing. This lets one Ref serve several calls in turn, as the factory does in the
        // unload test.
        T** put() {
            reset();
            return &p_;
        }
        void** putVoid() { return reinterpret_cast<void**>(put()); }
        // The pointer is cleared after the release, so a second reset or the destructor finds null
        // and does nothing.
        void reset() {
            if (p_ != nullptr) {
                p_->Release();
                p_ = nullptr;
            }
        }

      private:
        T* p_ = nullptr;
    };

    class Bstr {
      public:
        // The length is passed along, so the text may hold null characters. Empty text still
        // allocates: L"" gives a BSTR of length 0 that is not null. The tests depend on the
        // difference, since an empty path and a null path are tried as two separate cases.
        explicit Bstr(const std::wstring& text = L"")
        : b_(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
        ~Bstr() { SysFreeString(b_); }
        Bstr(const Bstr&) = delete;
        Bstr& operator=(const Bstr&) = delete;
        BSTR get() const { return b_; }
        // Frees the old string first, because a callee overwrites an [out] BSTR without looking at
        // it. The variable is null when the call starts, so isNull afterwards tells whether the
        // callee stored a string.
        BSTR* put() {
            SysFreeString(b_);
            b_ = nullptr;
            return &b_;
        }
        // Null and empty both come out as empty text here; use isNull where the difference
        // matters.
        std::wstring str() const { return b_ ? std::wstring(b_, SysStringLen(b_)) : L""; }
        bool isNull() const { return b_ == nullptr; }

      private:
        BSTR b_;
    };

    // Binary mode keeps carriage returns, which the comparison with expectedResult needs. A file
    // that cannot be opened reads as an empty string, so a missing result document shows up as
    // unequal content and not as an error of its own.
    std::string readFile(const std::wstring& path) {
        std::ifstream in(path.c_str(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // True for a folder as well as for a file. A lookup that fails for whatever reason counts as
    // absent.
    bool exists(const std::wstring& path) {
        return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
    }

    //! the Linux result document with the line ends a Windows text file has
    std::string expectedResult() {
        // Puts a carriage return before each line feed: the 3 bytes "a\nb" become the 4 bytes
        // "a\r\nb". The file must therefore hold bare line feeds, because "\r\n" in it would turn
        // into "\r\r\n" and match nothing the tests accept.
        std::string out;
        for (char c : readFile(expectedResultPath)) {
            if (c == '\n')
                out += '\r';
            out += c;
        }
        return out;
    }

    std::wstring document(const wchar_t* name) {
        return dataFolder + L"\\" + name;
    }

    // Takes the error text left by the last failed call on this thread. GetErrorInfo hands the
    // error object over and clears it, so a second call returns empty text. Read it on the calling
    // thread, before another COM call can replace it, and keep it in a variable when it is needed
    // twice, as most tests here do.
    std::wstring errorDescription() {
        Ref<IErrorInfo> info;
        if (GetErrorInfo(0, info.put()) != S_OK || info.get() == nullptr)
            return L"";
        Bstr text;
        info->GetDescription(text.put());
        return text.str();
    }

    std::string narrow(const std::wstring& text) {
        const int size =
            WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
        std::string out(static_cast<std::size_t>(size > 0 ? size : 1), '\0');
        if (size > 0)
            WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), size, nullptr, nullptr);
        out.resize(size > 0 ? static_cast<std::size_t>(size - 1) : 0);
        return out;
    }

    class ComTest : public ::testing::Test {
      protected:
        void SetUp() override {
            // CoInitialize puts the test's thread in a single-threaded apartment. SUCCEEDED also
            // accepts S_FALSE, the answer when the thread was initialized already, and that too
            // needs the matching CoUninitialize in TearDown.
            ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
            // The result file outlives a test, so without this a document from the test before
            // could pass for this one's. A missing file makes the call fail, which does no harm.
            DeleteFileW(resultFile.c_str());
        }
        void TearDown() override { CoUninitialize(); }

        // The object comes back through a reference, because a Ref cannot be copied and gtest's
        // ASSERT macros need a function that returns void.
        static void create(Ref<IVaR>& object) {
            ASSERT_EQ(CoCreateInstance(classId, nullptr, CLSCTX_INPROC_SERVER, interfaceId,
                                       object.putVoid()),
                      S_OK);
        }
    };

    // --- the type library ---------------------------------------------------

    struct MethodRow {
        // One expected method. The three vectors run in parallel: index p in each of them
        // describes the same parameter. The row's own place in the table counts too, since row i
        // must have member id i + 1.
        const wchar_t* name;
        std::vector<const wchar_t*> parameters;
        std::vector<VARTYPE> types; // of each parameter, VT_PTR for pointers
        std::vector<USHORT> flags;
    };

    TEST_F(ComTest, TypeLibraryDescribesIVaRAndVaR) {
        Ref<ITypeLib> library;
        // found from any locale: German here, as a host in Germany asks
        ASSERT_EQ(LoadRegTypeLib(libraryId, 1, 0, MAKELCID(0x0407, SORT_DEFAULT), library.put()),
                  S_OK);
        // The library owns this structure and lends it out until ReleaseTLibAttr, so all its
        // fields are checked before that call. The TYPEATTR and FUNCDESC pointers further down
        // follow the same pattern with their own release calls.
        TLIBATTR* attributes = nullptr;
        ASSERT_EQ(library->GetLibAttr(&attributes), S_OK);
        EXPECT_EQ(attributes->wMajorVerNum, 1);
        EXPECT_EQ(attributes->wMinorVerNum, 0);
        EXPECT_EQ(attributes->lcid, static_cast<LCID>(LOCALE_NEUTRAL));
        // made for the DLL's bitness, and registered under its key (win64, win32)
        EXPECT_EQ(attributes->syskind, sizeof(void*) == 8 ? SYS_WIN64 : SYS_WIN32);
        library->ReleaseTLibAttr(attributes);
        Bstr name, help;
        ASSERT_EQ(library->GetDocumentation(-1, name.put(), help.put(), nullptr, nullptr), S_OK);
        EXPECT_EQ(name.str(), L"QuorvexLib");
        EXPECT_EQ(help.str(), L"Quorvex 1.0 Type Library");

        Ref<ITypeInfo> dispatch;
        ASSERT_EQ(library->GetTypeInfoOfGuid(interfaceId, dispatch.put()), S_OK);
        TYPEATTR* type = nullptr;
        ASSERT_EQ(dispatch->GetTypeAttr(&type), S_OK);
        EXPECT_EQ(type->typekind, TKIND_DISPATCH);
        // Masking first asks that these three flags are all set, and lets further flags pass.
        const WORD dualFlags = TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE | TYPEFLAG_FDISPATCHABLE;
        EXPECT_EQ(type->wTypeFlags & dualFlags, dualFlags);
        dispatch->ReleaseTypeAttr(type);
        ASSERT_EQ(
            dispatch->GetDocumentation(MEMBERID_NIL, name.put(), help.put(), nullptr, nullptr),
            S_OK);
        EXPECT_EQ(name.str(), L"IVaR");
        EXPECT_EQ(help.str(), L"IVaR Interface");

        // the function-table half: six methods after IDispatch's seven entries
        HREFTYPE reference = 0;
        // Index -1 is the way a dual dispatch interface gives out its function-table counterpart.
        // The step is needed because the method count and the table offsets checked below are
        // those of the TKIND_INTERFACE description, not of the TKIND_DISPATCH one.
        ASSERT_EQ(dispatch->GetRefTypeOfImplType(static_cast<UINT>(-1), &reference), S_OK);
        Ref<ITypeInfo> table;
        ASSERT_EQ(dispatch->GetRefTypeInfo(reference, table.put()), S_OK);
        ASSERT_EQ(table->GetTypeAttr(&type), S_OK);
        EXPECT_EQ(type->typekind, TKIND_INTERFACE);
        EXPECT_TRUE(type->wTypeFlags & TYPEFLAG_FOLEAUTOMATION);
        // An ASSERT and not an EXPECT, because the loop below asks for the functions at indexes 0
        // to 5 and uses what it gets.
        ASSERT_EQ(type->cFuncs, 6);
        table->ReleaseTypeAttr(type);

        const USHORT in = PARAMFLAG_FIN, out = PARAMFLAG_FOUT,
                     retval = PARAMFLAG_FOUT | PARAMFLAG_FRETVAL;
        // The rows stand in function-table order, which the loop turns into member ids and
        // offsets. Moving a row changes what is expected of it. Out parameters appear as VT_PTR
        // whatever they point to, and only the last parameter of Marginal_VaR and ParamVaR is a
        // return value as well.
        const std::vector<MethodRow> methods = {
            {L"Historical_Price_Data", {L"price_Data"}, {VT_PTR}, {in}},
            {L"Portfolio_Data", {L"client_portfolio_Data"}, {VT_PTR}, {in}},
            {L"ParametricVaR",
             {L"File_Name", L"VaR_Result_File_Name"},
             {VT_BSTR, VT_PTR},
             {in, out}},
            {L"Marginal_VaR", {L"ptr"}, {VT_PTR}, {retval}},
            {L"Incremental_VaR", {L"File_Name"}, {VT_BSTR}, {in}},
            {L"ParamVaR",
             {L"Currency", L"Holding_Period", L"Confidence_Level", L"ptr"},
             {VT_BSTR, VT_I4, VT_BSTR, VT_PTR},
             {in, in, in, retval}},
        };
        for (UINT i = 0; i < methods.size(); ++i) {
            const MethodRow& row = methods[i];
            SCOPED_TRACE(narrow(row.name));
            FUNCDESC* function = nullptr;
            ASSERT_EQ(table->GetFuncDesc(i, &function), S_OK);
            EXPECT_EQ(function->memid, static_cast<MEMBERID>(i + 1));
            // IDispatch fills entries 0 to 6, so method i sits in entry 7 + i. In a 64-bit build
            // the first method is at 7 * 8 = 56 bytes and the sixth at 12 * 8 = 96; in a 32-bit
            // build they are at 28 and 48. A compiled C++ caller depends on these places.
            EXPECT_EQ(function->oVft, static_cast<SHORT>((7 + i) * sizeof(void*)));
            EXPECT_EQ(function->invkind, INVOKE_FUNC);
            EXPECT_EQ(function->elemdescFunc.tdesc.vt, VT_HRESULT);
            ASSERT_EQ(function->cParams, static_cast<SHORT>(row.parameters.size()));
            // GetNames gives the method's name first and then its parameters in order. Eight slots
            // are enough, as the longest row, ParamVaR, needs 1 + 4 = 5. The strings belong to the
            // caller, hence the loop that frees count of them.
            BSTR names[8] = {};
            UINT count = 0;
            ASSERT_EQ(table->GetNames(function->memid, names, 8, &count), S_OK);
            ASSERT_EQ(count, row.parameters.size() + 1);
            EXPECT_EQ(std::wstring(names[0]), row.name);
            for (std::size_t p = 0; p < row.parameters.size(); ++p) {
                EXPECT_EQ(std::wstring(names[p + 1]), row.parameters[p]);
                EXPECT_EQ(function->lprgelemdescParam[p].tdesc.vt, row.types[p]);
                EXPECT_EQ(function->lprgelemdescParam[p].paramdesc.wParamFlags, row.flags[p]);
            }
            for (UINT n = 0; n < count; ++n)
                SysFreeString(names[n]);
            Bstr methodHelp;
            ASSERT_EQ(table->GetDocumentation(function->memid, nullptr, methodHelp.put(), nullptr,
                                              nullptr),
                      S_OK);
            EXPECT_EQ(methodHelp.str(), std::wstring(L"method ") + row.name);
            table->ReleaseFuncDesc(function);
        }

        Ref<ITypeInfo> coclass;
        ASSERT_EQ(library->GetTypeInfoOfGuid(classId, coclass.put()), S_OK);
        ASSERT_EQ(coclass->GetTypeAttr(&type), S_OK);
        EXPECT_EQ(type->typekind, TKIND_COCLASS);
        EXPECT_TRUE(type->wTypeFlags & TYPEFLAG_FCANCREATE);
        // One interface in all, so index 0 below must be the default one that late-bound callers
        // get.
        ASSERT_EQ(type->cImplTypes, 1);
        coclass->ReleaseTypeAttr(type);
        INT implFlags = 0;
        ASSERT_EQ(coclass->GetImplTypeFlags(0, &implFlags), S_OK);
        EXPECT_TRUE(implFlags & IMPLTYPEFLAG_FDEFAULT);
        ASSERT_EQ(coclass->GetDocumentation(MEMBERID_NIL, name.put(), help.put(), nullptr, nullptr),
                  S_OK);
        EXPECT_EQ(name.str(), L"VaR");
        EXPECT_EQ(help.str(), L"VaR Class");
    }

    // --- the function table -------------------------------------------------

    TEST_F(ComTest, ParametricVaRWritesTheLinuxResultDocument) {
        Ref<IVaR> object;
        create(object);
        Bstr path(document(L"document.xml"));
        Bstr result;
        // gtest evaluates the streamed text only when the assertion fails, so the error object is
        // fetched only in that case.
        ASSERT_EQ(object->ParametricVaR(path.get(), result.put()), S_OK)
            << narrow(errorDescription());
        EXPECT_EQ(result.str(), resultFile);
        EXPECT_EQ(readFile(resultFile), expectedResult());

        // twice on one object: the same document again, rewritten
        DeleteFileW(resultFile.c_str());
        ASSERT_EQ(object->ParametricVaR(path.get(), result.put()), S_OK);
        EXPECT_EQ(readFile(resultFile), expectedResult());
    }

    TEST_F(ComTest, IncrementalVaRComputesWithoutWriting) {
        Ref<IVaR> object;
        create(object);
        Bstr path(document(L"document.xml"));
        EXPECT_EQ(object->Incremental_VaR(path.get()), S_OK);
        // SetUp removed the file, so finding one here would mean that this call wrote it.
        EXPECT_FALSE(exists(resultFile));
    }

    TEST_F(ComTest, LoadersAndEmptyMethodsSucceedWhateverTheyGet) {
        Ref<IVaR> object;
        create(object);
        VARIANT argument;
        VariantInit(&argument);
        EXPECT_EQ(object->Historical_Price_Data(&argument), S_OK);
        EXPECT_EQ(object->Portfolio_Data(nullptr), S_OK);

        // A pointer that is not null, and which the test never follows. It is there so that the
        // check below shows the component storing null, which a variable that started as null
        // could not show. It is set again before the ParamVaR call, since the first call has
        // cleared it.
        _Recordset* recordset = reinterpret_cast<_Recordset*>(&argument);
        EXPECT_EQ(object->Marginal_VaR(&recordset), S_OK);
        EXPECT_EQ(recordset, nullptr);
        recordset = reinterpret_cast<_Recordset*>(&argument);
        Bstr currency(L"USD"), level(L"99");
        EXPECT_EQ(object->ParamVaR(currency.get(), 10, level.get(), &recordset), S_OK);
        EXPECT_EQ(recordset, nullptr);

        // and they change nothing a following calculation sees
        Bstr path(document(L"document.xml"));
        Bstr result;
        // The loaders above were given an empty VARIANT and a null pointer. A result equal to the
        // usual one shows that neither left anything behind in the object.
        ASSERT_EQ(object->ParametricVaR(path.get(), result.put()), S_OK);
        EXPECT_EQ(readFile(resultFile), expectedResult());
    }

    TEST_F(ComTest, FailedCalculationsGiveAnErrorAndNoResult) {
        Ref<IVaR> object;
        create(object);
        Bstr good(document(L"document.xml"));
        Bstr result;
        // The good call comes first so that there is an earlier document on disk, which each
        // failure below must leave alone.
        ASSERT_EQ(object->ParametricVaR(good.get(), result.put()), S_OK);

        Ref<ISupportErrorInfo> support;
        // Clients that follow the COM error protocol ask this interface whether an error object
        // belongs to the failed call before they read it.
        ASSERT_EQ(object->QueryInterface(IID_ISupportErrorInfo, support.putVoid()), S_OK);
        EXPECT_EQ(support->InterfaceSupportsErrorInfo(interfaceId), S_OK);

        struct Case {
            const wchar_t* document;
            const wchar_t* message;
        };
        for (const Case& c : {Case{L"short-history.xml", L"empty sample set"},
                              Case{L"no-such-document.xml", L"no-such-document.xml"}}) {
            SCOPED_TRACE(narrow(c.document));
            Bstr bad(document(c.document));
            const HRESULT hr = object->ParametricVaR(bad.get(), result.put());
            EXPECT_TRUE(FAILED(hr));
            EXPECT_TRUE(result.isNull());
            // Reading the description also clears it. The check after Incremental_VaR therefore
            // sees the text which that second call set, and not a leftover of the first.
            EXPECT_NE(errorDescription().find(c.message), std::wstring::npos);
            EXPECT_TRUE(FAILED(object->Incremental_VaR(bad.get())));
            EXPECT_NE(errorDescription().find(c.message), std::wstring::npos);
            // the earlier document stays as it was
            EXPECT_EQ(readFile(resultFile), expectedResult());
        }
        EXPECT_EQ(object->ParametricVaR(good.get(), nullptr), E_POINTER);
    }

    //! c:\temp and all in it gone, as on a fresh Windows
    void removeResultFolder() {
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW(L"c:\\temp\\*", &found);
        if (search != INVALID_HANDLE_VALUE) {
            // The search also returns "." and "..", on which DeleteFileW simply fails. The results
            // are ignored here, because the tests that use this function check the outcome
            // themselves: one asserts that the path is gone, the other creates a file there with
            // CREATE_NEW.
            do
                DeleteFileW((std::wstring(L"c:\\temp\\") + found.cFileName).c_str());
            while (FindNextFileW(search, &found));
            // The search is closed before the folder is removed, because an open search keeps a
            // handle on the folder.
            FindClose(search);
        }
        // The name can be a folder or, after the test that blocks it, a plain file. Each of the
        // two calls fails harmlessly on the other kind, so one cleanup serves both. The folder
        // goes only if it is empty, so subfolders in it would keep it.
        RemoveDirectoryW(L"c:\\temp");
        DeleteFileW(L"c:\\temp");
    }

    TEST_F(ComTest, AMissingResultFolderIsMade) {
        removeResultFolder();
        ASSERT_FALSE(exists(L"c:\\temp"));
        Ref<IVaR> object;
        create(object);
        Bstr path(document(L"document.xml"));
        Bstr result;
        ASSERT_EQ(object->ParametricVaR(path.get(), result.put()), S_OK)
            << narrow(errorDescription());
        EXPECT_EQ(result.str(), resultFile);
        EXPECT_EQ(readFile(resultFile), expectedResult());
    }

    TEST_F(ComTest, AResultFolderThatCannotBeMadeGivesAnErrorWithTheReason) {
        removeResultFolder();
        // a file where the folder should be
        HANDLE blocker = CreateFileW(L"c:\\temp", GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
        // CREATE_NEW fails when the name is already taken, so a valid handle proves that the
        // folder was really gone and that a file now stands in its place.
        ASSERT_NE(blocker, INVALID_HANDLE_VALUE);
        CloseHandle(blocker);
        Ref<IVaR> object;
        create(object);
        Bstr path(document(L"document.xml"));
        Bstr result;
        const HRESULT hr = object->ParametricVaR(path.get(), result.put());
        const std::wstring message = errorDescription();
        // The blocking file goes before any check, so later tests find the path free however the
        // checks turn out. The HRESULT and the message are taken before it, while they still
        // belong to the ParametricVaR call.
        removeResultFolder();
        EXPECT_TRUE(FAILED(hr));
        EXPECT_TRUE(result.isNull());
        EXPECT_NE(message.find(L"c:\\temp"), std::wstring::npos) << narrow(message);
        EXPECT_NE(message.find(L"in the way"), std::wstring::npos) << narrow(message);
    }

    TEST_F(ComTest, NamesWithUrlCharactersAreFileNames) {
        // each would mean something else in a URL; the last is not ASCII
        const std::vector<std::wstring> folders = {L"pct%20dir", L"hash#dir", L"with spaces",
                                                   L"caf\u00e9 \u00fcber"};
        for (const std::wstring& name : folders) {
            SCOPED_TRACE(narrow(name));
            // The copies go beside the data folder and not in it. For the second name the
            // document's path is DATA_FOLDER\..\hash#dir\hash#dir #1%41.xml. Read as a URL it
            // would end at the first '#', and "%41" would become "A"; in either case the file
            // would not be found.
            const std::wstring folder = dataFolder + L"\\..\\" + name;
            // The result is not checked, since a folder left by an interrupted run serves as well.
            // If there is no folder at all, the CopyFileW below fails and stops the test.
            CreateDirectoryW(folder.c_str(), nullptr);
            const std::wstring copy = folder + L"\\" + name + L" #1%41.xml";
            ASSERT_TRUE(CopyFileW(document(L"document.xml").c_str(), copy.c_str(), FALSE));
            Ref<IVaR> object;
            create(object);
            Bstr path(copy);
            Bstr result;
            DeleteFileW(resultFile.c_str());
            const HRESULT hr = object->ParametricVaR(path.get(), result.put());
            const std::wstring message = errorDescription();
            // The copy and its folder are removed before the assertion, which would otherwise
            // leave the function and leave them behind.
            DeleteFileW(copy.c_str());
            RemoveDirectoryW(folder.c_str());
            ASSERT_EQ(hr, S_OK) << narrow(message);
            EXPECT_EQ(readFile(resultFile), expectedResult());
        }
    }

    TEST_F(ComTest, AMissingDocumentSaysFileNotFoundWithThePath) {
        Ref<IVaR> object;
        create(object);
        // The path must come back in the message letter for letter, with "%20" and '#' unchanged.
        // The folder named here is not created by any test, so it is missing along with the file.
        const std::wstring missing = dataFolder + L"\\pct%20dir\\no such #document.xml";
        Bstr path(missing);
        EXPECT_TRUE(FAILED(object->Incremental_VaR(path.get())));
        const std::wstring message = errorDescription();
        EXPECT_NE(message.find(missing), std::wstring::npos) << narrow(message);
        EXPECT_NE(message.find(L"file not found"), std::wstring::npos) << narrow(message);
        EXPECT_EQ(message.find(L';'), std::wstring::npos)
            << "the first cause alone: " << narrow(message);
    }

    TEST_F(ComTest, PathsOutsideTheAnsiCodePageReachTheReaderWhole) {
        // Greek and CJK letters: no Western code page holds them
        const std::wstring folder = dataFolder + L"\\..\\Δοκιμή 文書";
        CreateDirectoryW(folder.c_str(), nullptr);
        const std::wstring copy = folder + L"\\χαρτοφυλάκιο 資産.xml";
        ASSERT_TRUE(CopyFileW(document(L"document.xml").c_str(), copy.c_str(), FALSE));
        Ref<IVaR> object;
        create(object);
        Bstr path(copy);
        Bstr result;
        const HRESULT hr = object->ParametricVaR(path.get(), result.put());
        // Taken right after the call, and before the cleanup, as the thread keeps only the last
        // error object.
        const std::wstring message = errorDescription();
        DeleteFileW(copy.c_str());
        RemoveDirectoryW(folder.c_str());
        ASSERT_EQ(hr, S_OK) << narrow(message);
        EXPECT_EQ(readFile(resultFile), expectedResult());
    }

    // --- IDispatch ----------------------------------------------------------

    HRESULT invoke(IDispatch* object, DISPID member, std::vector<VARIANT> arguments,
                   VARIANT* result, EXCEPINFO* exception) {
        // arguments go in reverse order
        std::vector<VARIANT> reversed(arguments.rbegin(), arguments.rend());
        // No named arguments are passed, hence the null pointer and the count of 0. The index of a
        // bad argument is dropped by this helper; the test that needs it for a positional call
        // fills in DISPPARAMS itself.
        DISPPARAMS parameters{reversed.empty() ? nullptr : reversed.data(), nullptr,
                              static_cast<UINT>(reversed.size()), 0};
        UINT argumentError = 0;
        return object->Invoke(member, IID_NULL, 1033, DISPATCH_METHOD, &parameters, result,
                              exception, &argumentError);
    }

    // The VARIANT borrows the BSTR and does not own it. It must not be passed to VariantClear,
    // because the Bstr it came from frees the string.
    VARIANT text(BSTR b) {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_BSTR;
        v.bstrVal = b;
        return v;
    }

    TEST_F(ComTest, DispatchNamesAndCallsTheSixMethods) {
        Ref<IDispatch> object;
        ASSERT_EQ(CoCreateInstance(classId, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                   object.putVoid()),
                  S_OK);
        UINT count = 0;
        ASSERT_EQ(object->GetTypeInfoCount(&count), S_OK);
        EXPECT_EQ(count, 1u);

        const wchar_t* names[] = {L"Historical_Price_Data", L"Portfolio_Data",  L"ParametricVaR",
                                  L"Marginal_VaR",          L"Incremental_VaR", L"ParamVaR"};
        // Pins the ids 1 to 6 to the names in function-table order. The calls below use these
        // numbers directly, for example 3 for ParametricVaR and 5 for Incremental_VaR.
        for (DISPID expected = 1; expected <= 6; ++expected) {
            LPOLESTR name = const_cast<LPOLESTR>(names[expected - 1]);
            DISPID id = 0;
            ASSERT_EQ(object->GetIDsOfNames(IID_NULL, &name, 1, 1033, &id), S_OK);
            EXPECT_EQ(id, expected) << narrow(name);
        }

        VARIANT any;
        VariantInit(&any);
        any.vt = VT_I4;
        any.lVal = 7;
        // Methods 1 and 2 take a pointer, so the value is passed as a reference to another
        // VARIANT, which must live until the call returns.
        VARIANT anyRef;
        VariantInit(&anyRef);
        anyRef.vt = VT_VARIANT | VT_BYREF;
        anyRef.pvarVal = &any;
        EXPECT_EQ(invoke(object.get(), 1, {anyRef}, nullptr, nullptr), S_OK);
        EXPECT_EQ(invoke(object.get(), 2, {anyRef}, nullptr, nullptr), S_OK);

        // ParametricVaR with its [out] BSTR by reference
        Bstr path(document(L"document.xml"));
        BSTR resultName = nullptr;
        VARIANT out;
        VariantInit(&out);
        out.vt = VT_BSTR | VT_BYREF;
        out.pbstrVal = &resultName;
        ASSERT_EQ(invoke(object.get(), 3, {text(path.get()), out}, nullptr, nullptr), S_OK);
        ASSERT_NE(resultName, nullptr);
        EXPECT_EQ(std::wstring(resultName), resultFile);
        SysFreeString(resultName);
        EXPECT_EQ(readFile(resultFile), expectedResult());

        // and as the call's result
        VARIANT returned;
        VariantInit(&returned);
        ASSERT_EQ(invoke(object.get(), 3, {text(path.get()), out}, &returned, nullptr), S_OK);
        ASSERT_EQ(returned.vt, VT_BSTR);
        EXPECT_EQ(std::wstring(returned.bstrVal), resultFile);
        VariantClear(&returned);
        SysFreeString(resultName);

        VARIANT recordset;
        VariantInit(&recordset);
        // The [out, retval] pointer is no argument for a late-bound caller. The list is empty and
        // the value arrives as the call's result: an object VARIANT that holds null.
        ASSERT_EQ(invoke(object.get(), 4, {}, &recordset, nullptr), S_OK);
        EXPECT_TRUE(recordset.vt == VT_DISPATCH || recordset.vt == VT_UNKNOWN) << recordset.vt;
        EXPECT_EQ(recordset.punkVal, nullptr);
        VariantClear(&recordset);

        // Removed again because the ParametricVaR calls above wrote it; only then does its absence
        // after method 5 say something.
        DeleteFileW(resultFile.c_str());
        ASSERT_EQ(invoke(object.get(), 5, {text(path.get())}, nullptr, nullptr), S_OK);
        EXPECT_FALSE(exists(resultFile));

        Bstr currency(L"USD"), level(L"99");
        VARIANT period;
        VariantInit(&period);
        period.vt = VT_I4;
        period.lVal = 10;
        ASSERT_EQ(invoke(object.get(), 6, {text(currency.get()), period, text(level.get())},
                         &recordset, nullptr),
                  S_OK);
        EXPECT_EQ(recordset.punkVal, nullptr);
        VariantClear(&recordset);

        // a failure reaches the late-bound caller as an exception with the text
        Bstr bad(document(L"short-history.xml"));
        // Zeroed, so that strings the component leaves out are null, which SysFreeString accepts.
        // Those it does fill in belong to the caller, hence the three frees at the end.
        EXCEPINFO exception{};
        EXPECT_EQ(invoke(object.get(), 5, {text(bad.get())}, nullptr, &exception),
                  DISP_E_EXCEPTION);
        EXPECT_TRUE(FAILED(exception.scode));
        ASSERT_NE(exception.bstrDescription, nullptr);
        EXPECT_NE(std::wstring(exception.bstrDescription).find(L"empty sample set"),
                  std::wstring::npos);
        SysFreeString(exception.bstrDescription);
        SysFreeString(exception.bstrSource);
        SysFreeString(exception.bstrHelpFile);
    }

    TEST_F(ComTest, ScriptsGetTheResultPathWhateverTheyPassForIt) {
        Ref<IDispatch> object;
        ASSERT_EQ(CoCreateInstance(classId, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                   object.putVoid()),
                  S_OK);
        Bstr path(document(L"document.xml"));
        // a VARIANT by reference holding text already (VBScript's variable)
        VARIANT held;
        VariantInit(&held);
        held.vt = VT_BSTR;
        held.bstrVal = SysAllocString(L"before");
        VARIANT variantRef;
        VariantInit(&variantRef);
        variantRef.vt = VT_BYREF | VT_VARIANT;
        variantRef.pvarVal = &held;
        // a BSTR by reference holding text already
        BSTR name = SysAllocString(L"before");
        VARIANT textRef;
        VariantInit(&textRef);
        textRef.vt = VT_BYREF | VT_BSTR;
        textRef.pbstrVal = &name;
        // left out in the middle of a call, as VBScript marks it
        VARIANT missing;
        VariantInit(&missing);
        // This pair of values is COM's own mark for an optional argument that was left out. The
        // argument still takes up its place in the list, unlike in the last case below, where the
        // list is shorter.
        missing.vt = VT_ERROR;
        missing.scode = DISP_E_PARAMNOTFOUND;

        struct Case {
            const char* what;
            std::vector<VARIANT> arguments;
        };
        const std::vector<Case> cases = {
            {"VARIANT by reference", {text(path.get()), variantRef}},
            {"BSTR by reference", {text(path.get()), textRef}},
            {"left out", {text(path.get()), missing}},
            {"not passed (JScript's one argument)", {text(path.get())}},
        };
        // Each case asks for the return value too, since all four must give the path that way. The
        // file is deleted before each one, so that every case has to write it anew.
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            DeleteFileW(resultFile.c_str());
            VARIANT returned;
            VariantInit(&returned);
            ASSERT_EQ(invoke(object.get(), 3, c.arguments, &returned, nullptr), S_OK);
            ASSERT_EQ(returned.vt, VT_BSTR);
            EXPECT_EQ(std::wstring(returned.bstrVal), resultFile);
            VariantClear(&returned);
            EXPECT_EQ(readFile(resultFile), expectedResult());
        }
        // Checked after the loop: held was written through variantRef in the first case and name
        // through textRef in the second. The cases hold copies of those VARIANTs, but the copies
        // still point at these two variables.
        ASSERT_EQ(held.vt, VT_BSTR);
        EXPECT_EQ(std::wstring(held.bstrVal), resultFile);
        VariantClear(&held);
        EXPECT_EQ(std::wstring(name), resultFile);
        SysFreeString(name);

        // a failure is an exception with the text, and the argument stays
        Bstr bad(document(L"short-history.xml"));
        // held starts out empty again, so VT_EMPTY after the failed call shows that the component
        // left the caller's variable alone.
        VariantInit(&held);
        EXCEPINFO exception{};
        EXPECT_EQ(invoke(object.get(), 3, {text(bad.get()), variantRef}, nullptr, &exception),
                  DISP_E_EXCEPTION);
        EXPECT_EQ(held.vt, VT_EMPTY);
        ASSERT_NE(exception.bstrDescription, nullptr);
        EXPECT_NE(std::wstring(exception.bstrDescription).find(L"empty sample set"),
                  std::wstring::npos);
        SysFreeString(exception.bstrDescription);
        SysFreeString(exception.bstrSource);
        SysFreeString(exception.bstrHelpFile);
        // The result argument may be left out, as the loop showed, but the path may not: no
        // arguments at all is a wrong count.
        EXPECT_EQ(invoke(object.get(), 3, {}, nullptr, nullptr), DISP_E_BADPARAMCOUNT);
    }

    //! a late-bound call with named arguments: names[0] the method, then the arguments' names
    HRESULT invokeNamed(IDispatch* object, std::vector<const wchar_t*> names,
                        std::vector<VARIANT> arguments, VARIANT* result, EXCEPINFO* exception,
                        UINT* argumentError) {
        std::vector<LPOLESTR> texts;
        for (const wchar_t* name : names)
            texts.push_back(const_cast<LPOLESTR>(name));
        std::vector<DISPID> ids(texts.size());
        // One lookup resolves the method and its arguments together: ids[0] is the method and the
        // rest are its parameters, in the order of names. A name the component does not know ends
        // the helper here, before Invoke, and the caller gets that error.
        const HRESULT named = object->GetIDsOfNames(
            IID_NULL, texts.data(), static_cast<UINT>(texts.size()), 1033, ids.data());
        if (FAILED(named))
            return named;

        // every argument named: rgvarg[k] is the one named by rgdispidNamedArgs[k]
        std::vector<DISPID> argumentIds(ids.begin() + 1, ids.end());
        DISPPARAMS parameters{arguments.empty() ? nullptr : arguments.data(),
                              argumentIds.empty() ? nullptr : argumentIds.data(),
                              static_cast<UINT>(arguments.size()),
                              static_cast<UINT>(argumentIds.size())};
        return object->Invoke(ids[0], IID_NULL, 1033, DISPATCH_METHOD, &parameters, result,
                              exception, argumentError);
    }

    TEST_F(ComTest, ScriptsNameTheArgumentsInAnyOrder) {
        Ref<IDispatch> object;
        ASSERT_EQ(CoCreateInstance(classId, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                   object.putVoid()),
                  S_OK);
        Bstr path(document(L"document.xml"));
        for (bool pathFirst : {true, false}) {
            SCOPED_TRACE(pathFirst ? "File_Name first" : "VaR_Result_File_Name first");
            DeleteFileW(resultFile.c_str());
            VARIANT held;
            VariantInit(&held);
            VARIANT out;
            VariantInit(&out);
            out.vt = VT_BYREF | VT_VARIANT;
            out.pvarVal = &held;
            std::vector<const wchar_t*> names = {L"ParametricVaR", L"File_Name",
                                                 L"VaR_Result_File_Name"};
            std::vector<VARIANT> arguments = {text(path.get()), out};
            // Names and values are swapped together, so each value keeps its name and only the
            // order changes. Both rounds must give the same result.
            if (!pathFirst) {
                std::swap(names[1], names[2]);
                std::swap(arguments[0], arguments[1]);
            }
            // A start value that is no index of these two arguments, so the message on failure
            // shows whether the component reported one.
            UINT argumentError = 99;
            ASSERT_EQ(invokeNamed(object.get(), names, arguments, nullptr, nullptr, &argumentError),
                      S_OK)
                << "argument " << argumentError;
            ASSERT_EQ(held.vt, VT_BSTR);
            EXPECT_EQ(std::wstring(held.bstrVal), resultFile);
            VariantClear(&held);
            EXPECT_EQ(readFile(resultFile), expectedResult());
        }

        // the path alone by name, and the methods that go through the type library
        DeleteFileW(resultFile.c_str());
        VARIANT returned;
        VariantInit(&returned);
        UINT argumentError = 0;
        // Without the result argument the path has to come back as the call's return value, as it
        // does for a positional call with one argument.
        ASSERT_EQ(invokeNamed(object.get(), {L"ParametricVaR", L"File_Name"}, {text(path.get())},
                              &returned, nullptr, &argumentError),
                  S_OK);
        EXPECT_EQ(returned.vt, VT_BSTR);
        VariantClear(&returned);
        DeleteFileW(resultFile.c_str());
        ASSERT_EQ(invokeNamed(object.get(), {L"Incremental_VaR", L"File_Name"}, {text(path.get())},
                              nullptr, nullptr, &argumentError),
                  S_OK);
        EXPECT_FALSE(exists(resultFile));
        VARIANT recordset;
        VariantInit(&recordset);
        VARIANT period;
        VariantInit(&period);
        period.vt = VT_I4;
        period.lVal = 10;
        Bstr currency(L"USD"), level(L"99");
        // The names stand in the reverse of their declared order and the values follow them, so
        // this passes only if the arguments are matched by name.
        ASSERT_EQ(invokeNamed(object.get(),
                              {L"ParamVaR", L"Confidence_Level", L"Holding_Period", L"Currency"},
                              {text(level.get()), period, text(currency.get())}, &recordset,
                              nullptr, &argumentError),
                  S_OK);
        VariantClear(&recordset);

        // a result name without the path is refused, and so is a name twice
        VARIANT held;
        VariantInit(&held);
        VARIANT out;
        VariantInit(&out);
        out.vt = VT_BYREF | VT_VARIANT;
        out.pvarVal = &held;
        EXPECT_EQ(invokeNamed(object.get(), {L"ParametricVaR", L"VaR_Result_File_Name"}, {out},
                              nullptr, nullptr, &argumentError),
                  DISP_E_PARAMNOTOPTIONAL);
        EXPECT_EQ(invokeNamed(object.get(), {L"ParametricVaR", L"File_Name", L"File_Name"},
                              {text(path.get()), text(path.get())}, nullptr, nullptr,
                              &argumentError),
                  DISP_E_PARAMNOTFOUND);
        // held was offered to the first of the two refused calls, and a refusal must not write to
        // it.
        EXPECT_EQ(held.vt, VT_EMPTY);
    }

    TEST_F(ComTest, AResultVariableOfAnotherTypeIsATypeMismatch) {
        Ref<IDispatch> object;
        ASSERT_EQ(CoCreateInstance(classId, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                   object.putVoid()),
                  S_OK);
        Bstr path(document(L"document.xml"));
        LONG number = 7;
        VARIANT numberRef;
        VariantInit(&numberRef);
        numberRef.vt = VT_BYREF | VT_I4;
        numberRef.plVal = &number;
        DeleteFileW(resultFile.c_str());
        // positional: the result is rgvarg[0]; named first: it is rgvarg[1]
        std::vector<VARIANT> reversed = {numberRef, text(path.get())};
        DISPPARAMS parameters{reversed.data(), nullptr, 2, 0};
        UINT argumentError = 99;
        EXPECT_EQ(object->Invoke(3, IID_NULL, 1033, DISPATCH_METHOD, &parameters, nullptr, nullptr,
                                 &argumentError),
                  DISP_E_TYPEMISMATCH);
        EXPECT_EQ(argumentError, 0u);
        argumentError = 99;
        EXPECT_EQ(invokeNamed(object.get(),
                              {L"ParametricVaR", L"File_Name", L"VaR_Result_File_Name"},
                              {text(path.get()), numberRef}, nullptr, nullptr, &argumentError),
                  DISP_E_TYPEMISMATCH);
        EXPECT_EQ(argumentError, 1u);
        EXPECT_EQ(number, 7);
        // SetUp and the delete above leave no file, so one found here would mean that the
        // calculation ran before the argument's type was checked.
        EXPECT_FALSE(exists(resultFile)) << "refused before computing";
    }

    TEST_F(ComTest, EachCauseOfFailureHasItsOwnHresult) {
        Ref<IVaR> object;
        create(object);
        const std::wstring malformed = dataFolder + L"\\malformed.xml";
        {
            // The Portfolio element is closed by the wrong tag, so the text is not well-formed
            // XML. The block around these lines closes the stream, so the file is complete on disk
            // before the component opens it.
            std::ofstream out(malformed.c_str(), std::ios::binary);
            out << "<VaRDocument><Portfolio></VaRDocument>";
        }
        struct Case {
            const char* what;
            std::wstring path;
            HRESULT expected;
            const wchar_t* message;
        };
        const std::vector<Case> cases = {
            {"a missing file", document(L"no-such-document.xml"),
             HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), L"no-such-document.xml"},
            {"a document that does not load", malformed, quorvex::component::documentNotLoaded,
             L"malformed.xml"},
            {"a document that cannot be computed", document(L"short-history.xml"),
             quorvex::component::documentNotComputed, L"empty sample set"},
            {"no path", L"", E_INVALIDARG, L"no document path given"},
        };
        // Both methods must give the same code and the same text for one cause. The message is
        // read after each call, because reading it clears it.
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            Bstr path(c.path);
            Bstr result;
            EXPECT_EQ(object->ParametricVaR(path.get(), result.put()), c.expected);
            std::wstring message = errorDescription();
            EXPECT_NE(message.find(c.message), std::wstring::npos) << narrow(message);
            EXPECT_EQ(object->Incremental_VaR(path.get()), c.expected);
            message = errorDescription();
            EXPECT_NE(message.find(c.message), std::wstring::npos) << narrow(message);
        }
        // a null BSTR is no path either
        EXPECT_EQ(object->Incremental_VaR(nullptr), E_INVALIDARG);
        DeleteFileW(malformed.c_str());

        // a result document that may not be replaced: the Win32 error
        Bstr good(document(L"document.xml"));
        Bstr result;
        ASSERT_EQ(object->ParametricVaR(good.get(), result.put()), S_OK);
        // a folder where the result document goes
        ASSERT_TRUE(DeleteFileW(resultFile.c_str()));
        ASSERT_TRUE(CreateDirectoryW(resultFile.c_str(), nullptr));
        // The time tells two kinds of failure apart. A folder in the way will not go away by
        // waiting, so the answer must come in under 1 second, whereas a file held open by a reader
        // is expected to take at least 1.9 seconds.
        const auto started = std::chrono::steady_clock::now();
        const HRESULT denied = object->ParametricVaR(good.get(), result.put());
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        const std::wstring message = errorDescription();
        // The folder is removed before the checks, since the next ParametricVaR call in this test
        // needs the name free again.
        RemoveDirectoryW(resultFile.c_str());
        EXPECT_LT(seconds, 1.0) << "a folder is no file in use: no retries";
        EXPECT_EQ(denied, HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)) << narrow(message);
        EXPECT_NE(message.find(L"cannot write the result document c:\\temp\\VaR.txt"),
                  std::wstring::npos)
            << narrow(message);

        // a read-only earlier document: refused as Windows refuses the move
        // over it, whatever the file system would allow, and kept whole
        ASSERT_EQ(object->ParametricVaR(good.get(), result.put()), S_OK);
        const std::string earlier = readFile(resultFile);
        ASSERT_TRUE(SetFileAttributesW(resultFile.c_str(), FILE_ATTRIBUTE_READONLY));
        const HRESULT readOnly = object->ParametricVaR(good.get(), result.put());
        const std::wstring readOnlyMessage = errorDescription();
        // The attribute is cleared before the checks. DeleteFileW fails on a read-only file, so a
        // file left this way would stay in the path of the tests that follow.
        SetFileAttributesW(resultFile.c_str(), FILE_ATTRIBUTE_NORMAL);
        EXPECT_EQ(readOnly, HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)) << narrow(readOnlyMessage);
        EXPECT_NE(readOnlyMessage.find(L"cannot write the result document c:\\temp\\VaR.txt"),
                  std::wstring::npos)
            << narrow(readOnlyMessage);
        EXPECT_EQ(readFile(resultFile), earlier);
    }

    // --- concurrent callers ---------------------------------------------------

    //! one caller's ParametricVaR and a read of what it wrote, as a script does
    bool callAndRead(IVaR* object, BSTR path, std::string& why) {
        // The string that comes back is freed at the end but not compared; only the call's success
        // and the file's content count here. why is set on each path that returns false and left
        // alone on success.
        Bstr result;
        const HRESULT hr = object->ParametricVaR(path, result.put());
        if (FAILED(hr)) {
            why = narrow(errorDescription());
            return false;
        }
        // a reader that shares no deletion, as most do; it may find the
        // file between its replacement's steps and try again
        std::ifstream in;
        // Up to 100 attempts with 10 ms between them, so about one second in all before the file
        // counts as unreachable. The loop ends with the first open that succeeds.
        for (int attempt = 0; attempt < 100 && !in.is_open(); ++attempt) {
            in.open(resultFile.c_str(), std::ios::binary);
            if (!in.is_open())
                Sleep(10);
        }
        if (!in.is_open()) {
            why = "the result document cannot be opened";
            return false;
        }
        const std::string text(std::istreambuf_iterator<char>(in), {});
        // All callers compute the same document, so it does not matter whose copy is read. What
        // must not happen is reading part of one, and the byte count in the message would show
        // that.
        if (text != expectedResult()) {
            why = "a result document of " + std::to_string(text.size()) + " bytes";
            return false;
        }
        return true;
    }

    TEST_F(ComTest, FourApartmentsCallingAtOnceNeverFail) {
        const std::wstring path = document(L"document.xml");
        std::atomic<int> failures{0};
        std::string firstFailure;
        std::atomic<bool> noted{false};
        std::vector<std::thread> threads;
        // Four threads with 50 calls each make 200 calls. Each thread enters an apartment of its
        // own and creates its own object there, so no interface pointer crosses from one to
        // another. What they share is the component's module and the result file.
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&] {
                if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
                    ++failures;
                    return;
                }
                {
                    // The block ends the Ref and the Bstr before CoUninitialize closes the
                    // apartment that the object lives in.
                    Ref<IVaR> object;
                    if (FAILED(CoCreateInstance(classId, nullptr, CLSCTX_INPROC_SERVER, interfaceId,
                                                object.putVoid()))) {
                        ++failures;
                    } else {
                        Bstr name(path);
                        for (int call = 0; call < 50; ++call) {
                            std::string why;
                            if (!callAndRead(object.get(), name.get(), why)) {
                                // exchange returns the old value, so exactly one thread gets false
                                // and writes firstFailure. The main thread reads the string only
                                // after joining all four, so it needs no lock.
                                if (!noted.exchange(true))
                                    firstFailure = why;
                                ++failures;
                            }
                        }
                    }
                }
                CoUninitialize();
            });
        for (std::thread& thread : threads)
            thread.join();
        EXPECT_EQ(failures.load(), 0) << "the first: " << firstFailure;
    }

    //! holds c:\temp\VaR.txt open as a reader that shares no deletion does
    HANDLE holdResult() {
        // Sharing is limited to reading. While this handle is open, Windows refuses to let anyone
        // write, delete or replace the file. The caller closes the handle.
        return CreateFileW(resultFile.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    }

    TEST_F(ComTest, AResultHeldOpenIsWaitedForThenNamedAsInUse) {
        Ref<IVaR> object;
        create(object);
        Bstr path(document(L"document.xml"));
        Bstr result;
        ASSERT_EQ(object->ParametricVaR(path.get(), result.put()), S_OK);

        // a reader that lets go within the retries
        HANDLE reader = holdResult();
        ASSERT_NE(reader, INVALID_HANDLE_VALUE);
        // The main thread is busy inside ParametricVaR, so a second one has to close the file 300
        // ms later. It touches only the handle and makes no COM call, so it needs no apartment.
        std::thread letGo([reader] {
            Sleep(300);
            CloseHandle(reader);
        });
        const HRESULT waited = object->ParametricVaR(path.get(), result.put());
        // Joined before the check, so the first reader is certainly gone when the second takes
        // hold of the file.
        letGo.join();
        EXPECT_EQ(waited, S_OK) << narrow(errorDescription());

        // one that holds on past them
        reader = holdResult();
        ASSERT_NE(reader, INVALID_HANDLE_VALUE);
        const auto started = std::chrono::steady_clock::now();
        const HRESULT held = object->ParametricVaR(path.get(), result.put());
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        const std::wstring message = errorDescription();
        CloseHandle(reader);
        // Either code is accepted for the refused replacement. The message, however, must be
        // exactly the one below in both cases.
        EXPECT_TRUE(held == HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION) ||
                    held == HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED))
            << std::hex << held;
        EXPECT_EQ(message, L"c:\\temp\\VaR.txt is in use by another program");
        EXPECT_GE(seconds, 1.9) << "the write waits for the reader";
        EXPECT_EQ(readFile(resultFile), expectedResult()) << "the earlier document stays whole";
        // and no temporary file is left behind
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW(L"c:\\temp\\.VaR-*", &found);
        // A failed call must also clean up the file that it wrote before the replacement.
        // INVALID_HANDLE_VALUE means that the pattern matched nothing; otherwise the first name
        // found is shown.
        EXPECT_EQ(search, INVALID_HANDLE_VALUE) << narrow(found.cFileName);
        if (search != INVALID_HANDLE_VALUE)
            FindClose(search);
    }

    // --- aggregation ----------------------------------------------------------

    //! An outer object that aggregates a VaR and exposes its IVaR.
    class Outer final : public IUnknown {
      public:
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
            // The aggregation rule: a question for IUnknown gets the outer object itself, which
            // gives the pair one identity. The two dispatch interfaces come from the inner object,
            // and the reference taken there is counted on the outer one.
            if (riid == IID_IUnknown) {
                *object = static_cast<IUnknown*>(this);
                AddRef();
                return S_OK;
            }
            if (riid == interfaceId || riid == IID_IDispatch)
                return inner->QueryInterface(riid, object);
            *object = nullptr;
            return E_NOINTERFACE;
        }
        ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
        // Only counts. The test keeps this object on its stack, so reaching 0 must not delete it.
        // The count starts at 1 for the test itself.
        ULONG STDMETHODCALLTYPE Release() override { return --references; }

        // The inner object's own IUnknown, the one that does not delegate. It is a plain pointer
        // because the test must release it as its last step and check the count that comes back.
        IUnknown* inner = nullptr;
        ULONG references = 1;
    };

    TEST_F(ComTest, AggregatedObjectDelegatesToTheOuterObject) {
        Outer outer;
        Ref<IVaR> refused;
        EXPECT_EQ(
            CoCreateInstance(classId, &outer, CLSCTX_INPROC_SERVER, interfaceId, refused.putVoid()),
            CLASS_E_NOAGGREGATION);
        ASSERT_EQ(CoCreateInstance(classId, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                   reinterpret_cast<void**>(&outer.inner)),
                  S_OK);
        ASSERT_EQ(outer.references, 1u) << "the inner object must not hold its outer object";

        IVaR* ivar = nullptr;
        // The count goes from 1 to 2 here. Asking ivar for its identity makes it 3, releasing
        // identity brings it back to 2, and releasing ivar to 1. A count that differs would mean
        // that the inner object kept some references to itself.
        ASSERT_EQ(outer.inner->QueryInterface(interfaceId, reinterpret_cast<void**>(&ivar)), S_OK);
        EXPECT_EQ(outer.references, 2u) << "references on IVaR are the outer object's";
        IUnknown* identity = nullptr;
        ASSERT_EQ(ivar->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
        EXPECT_EQ(identity, static_cast<IUnknown*>(&outer));
        identity->Release();

        Bstr path(document(L"document.xml"));
        Bstr result;
        EXPECT_EQ(ivar->ParametricVaR(path.get(), result.put()), S_OK);
        EXPECT_EQ(readFile(resultFile), expectedResult());
        ivar->Release();
        EXPECT_EQ(outer.references, 1u);

        // the outer object ends the inner one by its inner IUnknown
        EXPECT_EQ(outer.inner->Release(), 0u);
    }

    // --- the module -----------------------------------------------------------

    TEST_F(ComTest, CanUnloadOnlyWhenNoObjectOrLockRemains) {
        // The module is loaded by path and its exports are called directly, since COM offers no
        // way to ask a module whether it may unload. The handle keeps the code mapped until
        // FreeLibrary, even while the module answers that it could go.
        HMODULE file = LoadLibraryW(dllPath.c_str());
        ASSERT_NE(file, nullptr);
        using CanUnload = HRESULT(STDAPICALLTYPE*)();
        using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, LPVOID*);
        auto canUnload = reinterpret_cast<CanUnload>(
            reinterpret_cast<void*>(GetProcAddress(file, "DllCanUnloadNow")));
        auto getClassObject = reinterpret_cast<GetClassObject>(
            reinterpret_cast<void*>(GetProcAddress(file, "DllGetClassObject")));
        ASSERT_NE(canUnload, nullptr);
        ASSERT_NE(getClassObject, nullptr);
        for (const char* name : {"DllRegisterServer", "DllUnregisterServer"})
            EXPECT_NE(GetProcAddress(file, name), nullptr) << name;

        // The starting point for the counts that follow: with no object, class object or lock, the
        // answer must be S_OK.
        EXPECT_EQ(canUnload(), S_OK);
        void* none = nullptr;
        EXPECT_EQ(getClassObject(IID_IUnknown, IID_IClassFactory, &none),
                  CLASS_E_CLASSNOTAVAILABLE);
        EXPECT_EQ(getClassObject(classId, IID_IClassFactory, nullptr), E_POINTER);

        Ref<IClassFactory> factory;
        ASSERT_EQ(getClassObject(classId, IID_IClassFactory, factory.putVoid()), S_OK);
        EXPECT_EQ(canUnload(), S_FALSE) << "a held class object keeps the file";
        Ref<IVaR> object;
        ASSERT_EQ(factory->CreateInstance(nullptr, interfaceId, object.putVoid()), S_OK);
        // The factory goes first, so that the object alone keeps the module. With both held, the
        // S_FALSE below would not show which of them was counted.
        factory.reset();
        EXPECT_EQ(canUnload(), S_FALSE) << "a living object keeps the file";
        object.reset();
        EXPECT_EQ(canUnload(), S_OK);

        ASSERT_EQ(getClassObject(classId, IID_IClassFactory, factory.putVoid()), S_OK);
        // The lock belongs to the module and not to this factory. It outlasts the release on the
        // next line, and a second factory, fetched below, takes it off again.
        EXPECT_EQ(factory->LockServer(TRUE), S_OK);
        factory.reset();
        EXPECT_EQ(canUnload(), S_FALSE) << "a server lock keeps the file";
        ASSERT_EQ(getClassObject(classId, IID_IClassFactory, factory.putVoid()), S_OK);
        EXPECT_EQ(factory->LockServer(FALSE), S_OK);
        factory.reset();
        EXPECT_EQ(canUnload(), S_OK);
        FreeLibrary(file);
    }

    TEST_F(ComTest, ResourcesCarryTheNameAndTheVersion) {
        // As a data file the module is mapped without running its code, which is enough for
        // reading resources.
        HMODULE file = LoadLibraryExW(dllPath.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(file, nullptr);
        wchar_t name[64] = {};
        EXPECT_GT(LoadStringW(file, 100, name, 64), 0);
        EXPECT_EQ(std::wstring(name), L"Quorvex");
        for (int script : {101, 102})
            EXPECT_NE(FindResourceW(file, MAKEINTRESOURCEW(script), L"REGISTRY"), nullptr)
                << script;
        EXPECT_NE(FindResourceW(file, MAKEINTRESOURCEW(1), L"TYPELIB"), nullptr);
        FreeLibrary(file);

        DWORD ignored = 0;
        const DWORD size = GetFileVersionInfoSizeW(dllPath.c_str(), &ignored);
        ASSERT_GT(size, 0u);
        // The pointers that VerQueryValueW gives out further down lead into this block and are not
        // freed one by one. The block must live as long as they are in use.
        std::vector<BYTE> block(size);
        ASSERT_TRUE(GetFileVersionInfoW(dllPath.c_str(), 0, size, block.data()));
        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT length = 0;
        ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
        EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
        EXPECT_EQ(fixed->dwFileVersionLS, 0x00000001u);
        EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
        EXPECT_EQ(fixed->dwProductVersionLS, 0x00000001u);
        WORD* translation = nullptr;
        ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                                   reinterpret_cast<void**>(&translation), &length));
        EXPECT_EQ(translation[0], 0x0409); // U.S. English
        EXPECT_EQ(translation[1], 1252);   // Western
        struct Entry {
            const wchar_t* name;
            const wchar_t* value;
        };
        for (const Entry& e :
             {Entry{L"FileVersion", L"1.0.0.1"}, Entry{L"ProductVersion", L"1.0.0.1"},
              Entry{L"InternalName", L"Quorvex.dll"}, Entry{L"OriginalFilename", L"Quorvex.dll"}}) {
            // The key holds the two translation numbers checked above as hexadecimal digits:
            // language 0409 and then code page 1252, which is 04e4. If the resource changes its
            // language or code page, this text has to change with it.
            const std::wstring key = std::wstring(L"\\StringFileInfo\\040904e4\\") + e.name;
            wchar_t* text = nullptr;
            ASSERT_TRUE(
                VerQueryValueW(block.data(), key.c_str(), reinterpret_cast<void**>(&text), &length))
                << narrow(e.name);
            EXPECT_EQ(std::wstring(text), e.value);
        }
    }

    TEST_F(ComTest, ACallerInTheMultithreadedApartmentIsServedThroughTheMarshaler) {
        // Both start as a failure, so a step that is never reached cannot pass. The thread only
        // records its results, and they are checked after the join, where an ASSERT can end the
        // test.
        HRESULT created = E_FAIL, called = E_FAIL;
        std::thread caller([&] {
            if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)))
                return;
            {
                Ref<IVaR> object;
                created = CoCreateInstance(classId, nullptr, CLSCTX_INPROC_SERVER, interfaceId,
                                           object.putVoid());
                if (SUCCEEDED(created)) {
                    Bstr path(document(L"document.xml"));
                    Bstr result;
                    called = object->ParametricVaR(path.get(), result.put());
                }
            }
            CoUninitialize();
        });
        caller.join();
        ASSERT_EQ(created, S_OK);
        EXPECT_EQ(called, S_OK);
        EXPECT_EQ(readFile(resultFile), expectedResult());
    }

}

// quorvex_com_client --parametric DOCUMENT | --incremental DOCUMENT:
// ParametricVaR or Incremental_VaR of the document through a registered
// object, printing nothing but what the object prints; status 1 when the
// call fails.
int runThroughTheComponent(const std::wstring& method, const std::wstring& path) {
    if (FAILED(CoInitialize(nullptr)))
        return 2;
    // Failure until a call says otherwise. The status is 2 when COM does not start, and 1 when the
    // object cannot be created, the call fails or a wrong path comes back.
    HRESULT hr = E_FAIL;
    {
        Ref<IVaR> object;
        hr =
            CoCreateInstance(classId, nullptr, CLSCTX_INPROC_SERVER, interfaceId, object.putVoid());
        if (SUCCEEDED(hr)) {
            Bstr name(path);
            // Any other text would run Incremental_VaR; main lets only the two options through.
            if (method == L"--parametric") {
                Bstr result;
                hr = object->ParametricVaR(name.get(), result.put());
                // A call that succeeds but names another file counts as a failure too, so that a
                // script which checks only the status notices it.
                if (SUCCEEDED(hr) && result.str() != resultFile) {
                    std::fprintf(stderr, "ParametricVaR gave back %s\n",
                                 narrow(result.str()).c_str());
                    hr = E_UNEXPECTED;
                }
            } else {
                hr = object->Incremental_VaR(name.get());
            }
            if (FAILED(hr))
                std::fprintf(stderr, "%s\n", narrow(errorDescription()).c_str());
        } else {
            std::fprintf(stderr, "cannot create Quorvex.VaR (HRESULT 0x%08lx)\n",
                         static_cast<unsigned long>(hr));
        }
    }
    CoUninitialize();
    std::fflush(stdout);
    return SUCCEEDED(hr) ? 0 : 1;
}

// quorvex_com_client --worker-thread DOCUMENT: a worker thread alone
// loads, uses and releases the component and leaves the apartment, while
// the main thread never touches it; status 0 when the worker has ended
// within a minute, 3 when it hangs, 1 when its call failed.
namespace {

    // Shared between the main thread and the worker. The worker writes hr, and the main thread
    // reads it only once the wait has shown that the worker ended, so no lock is needed. Starting
    // with E_FAIL makes a worker that could not enter its apartment count as a failed call.
    struct WorkerCall {
        std::wstring path;
        HRESULT hr = E_FAIL;
    };

    DWORD WINAPI workerBody(void* argument) {
        WorkerCall& call = *static_cast<WorkerCall*>(argument);
        if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)))
            return 1;
        {
            Ref<IVaR> object;
            // The worker is the first thread to use COM in this mode, so the component is loaded
            // and released on this thread alone.
            call.hr = CoCreateInstance(classId, nullptr, CLSCTX_INPROC_SERVER, interfaceId,
                                       object.putVoid());
            if (SUCCEEDED(call.hr)) {
                Bstr name(call.path);
                call.hr = object->Incremental_VaR(name.get());
            }
        }
        // the apartment's end releases the component's file
        CoUninitialize();
        return 0;
    }

}

int runOnAWorkerThread(const std::wstring& path) {
    WorkerCall work{path};
    HANDLE worker = CreateThread(nullptr, 0, workerBody, &work, 0, nullptr);
    if (worker == nullptr)
        return 2;
    const DWORD waited = WaitForSingleObject(worker, 60000);
    // This gives up the handle and does not end the thread. The value in waited was taken before
    // it and still tells the two outcomes apart.
    CloseHandle(worker);
    std::fflush(stdout);
    if (waited != WAIT_OBJECT_0) {
        std::fprintf(stderr, "the worker thread did not end within a minute\n");
        return 3;
    }
    if (FAILED(work.hr)) {
        std::fprintf(stderr, "the worker's call failed (HRESULT 0x%08lx)\n",
                     static_cast<unsigned long>(work.hr));
        return 1;
    }
    return 0;
}

// quorvex_com_client --calls N DOCUMENT EXPECTED_RESULT: N ParametricVaR
// calls of one object, each followed by a read of the result document, as
// one of several scripts at once does; prints the number of failed calls
// and the first reason, status 0 when none failed.
int callRepeatedly(int calls, const std::wstring& path) {
    // One apartment and one object serve all the calls. Competition for the result file comes from
    // other processes started the same way. Status 2 means that no call could be made, and 1 that
    // at least one of them failed.
    if (FAILED(CoInitialize(nullptr)))
        return 2;
    int failures = 0;
    std::string first;
    {
        Ref<IVaR> object;
        if (FAILED(CoCreateInstance(classId, nullptr, CLSCTX_INPROC_SERVER, interfaceId,
                                    object.putVoid()))) {
            CoUninitialize();
            return 2;
        }
        Bstr name(path);
        for (int call = 0; call < calls; ++call) {
            std::string why;
            if (!callAndRead(object.get(), name.get(), why)) {
                // The old count is 0 only at the first failure, so its reason is kept and later
                // ones are merely counted.
                if (failures++ == 0)
                    first = why;
            }
        }
    }
    CoUninitialize();
    std::fflush(stdout);
    std::fprintf(stderr, "%d of %d calls failed%s%s\n", failures, calls,
                 failures > 0 ? ", the first with: " : "", first.c_str());
    return failures == 0 ? 0 : 1;
}

// quorvex_com_client --probe DOCUMENT KEY...: what a program of this
// bitness finds. For each KEY ("HKLM\\path" or "HKCU\\path" for the
// default value, "ROOT\\path|Name" for a named one) a line
// "probe KEY = TEXT", "probe KEY: no value" or "probe KEY: no key", read in
// this process's registry view; then "probe object: computed" when an
// object created from the ProgID "Quorvex.VaR", in this process, writes the
// document's result, or
// "probe object: HRESULT 0x...". The object's trace goes to standard output
// between them.
namespace {

    std::wstring probeKey(const std::wstring& wanted) {
        // Splits the text at the first bar and then at the first backslash.
        // "HKCU\Software\Demo|Name" gives the root HKCU, the key Software\Demo and the value Name.
        // Without a bar, find returns npos, substr takes the whole text as the path, and the empty
        // name stands for the default value.
        const std::size_t bar = wanted.find(L'|');
        const std::wstring path = wanted.substr(0, bar);
        const std::wstring name = bar == std::wstring::npos ? L"" : wanted.substr(bar + 1);
        const std::size_t slash = path.find(L'\\');
        const std::wstring rootName = path.substr(0, slash);
        const HKEY root = rootName == L"HKCU" ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
        HKEY key = nullptr;
        // Text without a backslash has no key part and is answered before the registry is touched.
        // No flag for the other bitness is passed, so a 32-bit and a 64-bit build may see
        // different keys, and that is what this mode reports. A root other than HKCU is read as
        // HKEY_LOCAL_MACHINE.
        if (slash == std::wstring::npos || RegOpenKeyExW(root, path.substr(slash + 1).c_str(), 0,
                                                         KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
            return L": no key";
        std::vector<wchar_t> text(4096);
        // The size is in bytes: 4096 characters are 8192. A longer value makes the query fail and
        // is reported as no value, as is a value of a type other than REG_SZ.
        auto size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
        DWORD type = 0;
        const LONG code = RegQueryValueExW(key, name.empty() ? nullptr : name.c_str(), nullptr,
                                           &type, reinterpret_cast<BYTE*>(text.data()), &size);
        RegCloseKey(key);
        if (code != ERROR_SUCCESS || type != REG_SZ)
            return L": no value";
        // A registry string need not end in a null, so the search for its end stops at the number
        // of characters that were read.
        return L" = " + std::wstring(text.data(), wcsnlen(text.data(), size / sizeof(wchar_t)));
    }

    int probe(const std::wstring& document, const std::vector<std::wstring>& keys) {
        for (const std::wstring& key : keys)
            std::printf("probe %s%s\n", narrow(key).c_str(), narrow(probeKey(key)).c_str());
        std::fflush(stdout);
        if (FAILED(CoInitialize(nullptr)))
            return 2;
        HRESULT hr = E_FAIL;
        {
            Ref<IVaR> object;
            CLSID found{};
            // Starts from the ProgID and not from the known class id, so that the name's
            // registration is tested as well, in the view of this process's bitness.
            hr = CLSIDFromProgID(L"Quorvex.VaR", &found);
            if (SUCCEEDED(hr))
                hr = CoCreateInstance(found, nullptr, CLSCTX_INPROC_SERVER, interfaceId,
                                      object.putVoid());
            if (SUCCEEDED(hr)) {
                // Deleted first, so a file found after the call was written by this call and not
                // by an earlier one.
                DeleteFileW(resultFile.c_str());
                Bstr name(document), result;
                hr = object->ParametricVaR(name.get(), result.put());
                const DWORD attributes = GetFileAttributesW(resultFile.c_str());
                if (SUCCEEDED(hr) &&
                    (result.str() != resultFile || attributes == INVALID_FILE_ATTRIBUTES))
                    hr = E_UNEXPECTED;
            }
        }
        CoUninitialize();
        std::fflush(stdout);
        if (SUCCEEDED(hr))
            std::printf("\nprobe object: computed\n");
        else
            std::printf("\nprobe object: HRESULT 0x%08lx\n", static_cast<unsigned long>(hr));
        // Status 0 even when the object failed, since the answer is in the printed line. Only COM
        // failing to start gives 2, and then there is no object line.
        return 0;
    }

}

// Looks for the special modes first and runs the tests only if none matches. A test run has three
// paths and so a count of at least 4, and no mode's option in the first place. In each branch the
// arguments are copied into strings before LocalFree, because the array and its texts are one
// block.
int main(int argc, char** argv) {
    {
        int count = 0;
        // Taken from the wide command line because argv holds the text in the ANSI code page,
        // where characters outside it are lost. argv is used only for gtest.
        LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
        if (wide != nullptr && count == 5 && std::wstring(wide[1]) == L"--calls") {
            const int calls = std::stoi(wide[2]);
            const std::wstring path = wide[3];
            expectedResultPath = wide[4];
            LocalFree(wide);
            return callRepeatedly(calls, path);
        }
        if (wide != nullptr && count >= 3 && std::wstring(wide[1]) == L"--probe") {
            const std::wstring document = wide[2];
            // The keys are whatever follows the document. With a count of 3 both ends of the range
            // are equal, and the probe reports on the object alone.
            const std::vector<std::wstring> keys(wide + 3, wide + count);
            LocalFree(wide);
            return probe(document, keys);
        }
        if (wide != nullptr && count == 3 && std::wstring(wide[1]) == L"--worker-thread") {
            const std::wstring path = wide[2];
            LocalFree(wide);
            return runOnAWorkerThread(path);
        }
        if (wide != nullptr && count == 3 &&
            (std::wstring(wide[1]) == L"--parametric" ||
             std::wstring(wide[1]) == L"--incremental")) {
            const std::wstring method = wide[1], path = wide[2];
            LocalFree(wide);
            return runThroughTheComponent(method, path);
        }
        LocalFree(wide);
    }
    ::testing::InitGoogleTest(&argc, argv);
    // the paths in wide text, as the command line holds them, without
    // gtest's options
    int count = 0;
    // Parsed a second time because InitGoogleTest takes its options out of argv but cannot change
    // the process's command line. They are dropped below by their prefix: rfind with position 0
    // matches only at the start of the text, so a path that merely contains "--gtest" is kept.
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::wstring> paths;
    for (int i = 1; wide != nullptr && i < count; ++i)
        if (std::wstring(wide[i]).rfind(L"--gtest", 0) != 0)
            paths.push_back(wide[i]);
    LocalFree(wide);
    if (paths.size() != 3) {
        std::fprintf(stderr, "usage: quorvex_com_client DLL DATA_FOLDER EXPECTED_RESULT\n");
        return 2;
    }
    // Set before RUN_ALL_TESTS, since the tests read them as they run. The order is that of the
    // usage line.
    dllPath = paths[0];
    dataFolder = paths[1];
    expectedResultPath = paths[2];
    return RUN_ALL_TESTS();
}
