// The settings that the MSXML document adapter makes before each load, as
// MSXML 3.0 receives them.

#include <document/xmldom.hpp>
#include <document/xmldom_msxml.hpp>

#include <gtest/gtest.h>

#include <msxml2.h>
#include <objbase.h>
#include <oleauto.h>

#include <map>
#include <string>

namespace {

    using quorvex::xml::applySafetySettings;
    using quorvex::xml::SafetySettings;

    //! Keeps what it is told; refuses the properties it is told to refuse.
    class Recorder final : public SafetySettings {
      public:
        // Takes the one property name that setProperty will turn down, so a test can play an MSXML
        // that lacks that property.
        explicit Recorder(std::wstring refused = L"") : refused_(std::move(refused)) {}
        HRESULT putResolveExternals(bool resolve) override {
            resolveExternals = resolve ? 1 : 0;
            return S_OK;
        }
        HRESULT putValidateOnParse(bool validate) override {
            validateOnParse = validate ? 1 : 0;
            return S_OK;
        }
        HRESULT setProperty(const std::wstring& name, const VARIANT& value) override {
            // A refused name returns before anything is stored, so it stays absent from the map
            // and count() gives 0 for it.
            if (name == refused_)
                return E_INVALIDARG;
            VARIANT copy;
            // VariantCopy clears its destination first, so the copy has to be a valid empty
            // VARIANT before the call.
            VariantInit(&copy);
            VariantCopy(&copy, const_cast<VARIANT*>(&value));
            // The map holds a plain bitwise VARIANT that is not cleared later; the VT_BOOL and
            // VT_I4 values expected here own no memory.
            properties[name] = copy;
            return S_OK;
        }
        // -1 means the setter was not called, which keeps a missing call apart from an explicit
        // false, stored as 0.
        int resolveExternals = -1, validateOnParse = -1;
        std::map<std::wstring, VARIANT> properties;

      private:
        std::wstring refused_;
    };

    TEST(MsxmlSafety, NoDtdNoExternalsNoValidationAndABoundedDepth) {
        Recorder settings;
        applySafetySettings(settings);
        EXPECT_EQ(settings.resolveExternals, 0);
        EXPECT_EQ(settings.validateOnParse, 0);
        // The count is asserted before operator[] is used, because operator[] would insert a
        // zeroed entry for a missing name.
        ASSERT_EQ(settings.properties.count(L"ProhibitDTD"), 1u);
        EXPECT_EQ(settings.properties[L"ProhibitDTD"].vt, VT_BOOL);
        EXPECT_EQ(settings.properties[L"ProhibitDTD"].boolVal, VARIANT_TRUE);
        ASSERT_EQ(settings.properties.count(L"MaxElementDepth"), 1u);
        EXPECT_EQ(settings.properties[L"MaxElementDepth"].vt, VT_I4);
        EXPECT_EQ(settings.properties[L"MaxElementDepth"].lVal, 256);
    }

    TEST(MsxmlSafety, AVersionWithoutProhibitDtdKeepsTheOtherBounds) {
        Recorder settings(L"ProhibitDTD");
        applySafetySettings(settings);
        EXPECT_EQ(settings.resolveExternals, 0);
        EXPECT_EQ(settings.validateOnParse, 0);
        // Checked with count() and not operator[], which would itself add the name.
        EXPECT_EQ(settings.properties.count(L"ProhibitDTD"), 0u);
        // If the refusal had stopped the later settings, operator[] would yield a zeroed VARIANT
        // and lVal would be 0, not 256.
        EXPECT_EQ(settings.properties[L"MaxElementDepth"].lVal, 256);
    }

    // {F5078F32-C551-11D3-89B9-0000F81FE221}
    const CLSID domDocument30 = {
        0xf5078f32, 0xc551, 0x11d3, {0x89, 0xb9, 0x00, 0x00, 0xf8, 0x1f, 0xe2, 0x21}};
    // {2933BF95-7B36-11D2-B20E-00C04F983E60}
    const IID xmlDomDocument2 = {
        0x2933bf95, 0x7b36, 0x11d2, {0xb2, 0x0e, 0x00, 0xc0, 0x4f, 0x98, 0x3e, 0x60}};

    //! The settings as a real MSXML 3.0 document takes them.
    class Forwarder final : public SafetySettings {
      public:
        explicit Forwarder(IXMLDOMDocument2* document) : document_(document) {}
        HRESULT putResolveExternals(bool resolve) override {
            // Both put methods write to flags, so it holds the result of whichever ran last.
            return flags = document_->put_resolveExternals(resolve ? VARIANT_TRUE : VARIANT_FALSE);
        }
        HRESULT putValidateOnParse(bool validate) override {
            return flags = document_->put_validateOnParse(validate ? VARIANT_TRUE : VARIANT_FALSE);
        }
        HRESULT setProperty(const std::wstring& name, const VARIANT& value) override {
            // The COM method takes a BSTR, which carries its length ahead of the text, so the name
            // is copied into one and freed here after the call.
            BSTR property = SysAllocString(name.c_str());
            const HRESULT hr = document_->setProperty(property, value);
            SysFreeString(property);
            // Failures are recorded too, so the size of the map counts the distinct names tried,
            // not those accepted.
            properties[name] = hr;
            return hr;
        }
        HRESULT flags = S_OK;
        std::map<std::wstring, HRESULT> properties;

      private:
        // Borrowed without AddRef, so the document must stay unreleased for as long as settings
        // are applied through it.
        IXMLDOMDocument2* document_;
    };

    TEST(MsxmlSafety, MsxmlTakesTheSettingsItKnows) {
        // SUCCEEDED also admits S_FALSE, which COM returns when the thread is already initialised;
        // that case needs its CoUninitialize as well.
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        IXMLDOMDocument2* document = nullptr;
        ASSERT_EQ(CoCreateInstance(domDocument30, nullptr, CLSCTX_INPROC_SERVER, xmlDomDocument2,
                                   reinterpret_cast<void**>(&document)),
                  S_OK);
        // Both flags are first switched on, so reading false later proves that applySafetySettings
        // changed them and does not merely show a default.
        document->put_resolveExternals(VARIANT_TRUE);
        document->put_validateOnParse(VARIANT_TRUE);
        Forwarder settings(document);
        applySafetySettings(settings);
        EXPECT_EQ(settings.flags, S_OK);
        EXPECT_EQ(settings.properties.size(), 2u);
        // Starts as the opposite of the expected value, so a getter that wrote nothing would fail
        // the check.
        VARIANT_BOOL flag = VARIANT_TRUE;
        ASSERT_EQ(document->get_resolveExternals(&flag), S_OK);
        EXPECT_EQ(flag, VARIANT_FALSE);
        ASSERT_EQ(document->get_validateOnParse(&flag), S_OK);
        EXPECT_EQ(flag, VARIANT_FALSE);
        // where this MSXML takes and reads back the properties, they hold the values
        for (const wchar_t* name : {L"ProhibitDTD", L"MaxElementDepth"}) {
            // Which properties exist depends on the installed MSXML, so a refused one is printed
            // as a note and does not fail the test.
            if (FAILED(settings.properties[name])) {
                std::printf("note: this MSXML does not know %ls (HRESULT 0x%08lx)\n", name,
                            static_cast<unsigned long>(settings.properties[name]));
                continue;
            }
            BSTR property = SysAllocString(name);
            VARIANT value;
            VariantInit(&value);
            const HRESULT hr = document->getProperty(property, &value);
            SysFreeString(property);
            if (SUCCEEDED(hr)) {
                VARIANT number;
                VariantInit(&number);
                // Converting to VT_I4 lets one comparison serve both properties: a VT_BOOL of
                // VARIANT_TRUE becomes -1, and a depth of 256 stays 256.
                ASSERT_EQ(VariantChangeType(&number, &value, 0, VT_I4), S_OK);
                EXPECT_EQ(number.lVal, std::wstring(name) == L"ProhibitDTD" ? -1 : 256);
            } else {
                std::printf("note: this MSXML does not read %ls back\n", name);
            }
            VariantClear(&value);
        }
        // The interface has to be released while COM is still initialised on this thread, hence
        // before CoUninitialize.
        document->Release();
        CoUninitialize();
    }

}
