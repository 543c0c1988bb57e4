// The MSXML document adapter's settings for hostile documents, apart so
// that a test can see what the adapter asks of MSXML.

#ifndef quorvex_document_xmldom_msxml_hpp
#define quorvex_document_xmldom_msxml_hpp

#include <oaidl.h>
#include <windows.h>

#include <string>

namespace quorvex::xml {

    //! The settings of one document before it loads: an MSXML document or a test's recorder.
    class SafetySettings {
      public:
        virtual ~SafetySettings() = default;
        virtual HRESULT putResolveExternals(bool resolve) = 0;
        virtual HRESULT putValidateOnParse(bool validate) = 0;
        virtual HRESULT setProperty(const std::wstring& name, const VARIANT& value) = 0;
    };

    //! the deepest element nesting a document may have, libxml2's bound on Linux
    constexpr long maxElementDepth = 256;

    /*! Bounds what a document can do: no external entities and no
        validation (every MSXML version), no DTD at all where the version
        knows ProhibitDTD, and at most maxElementDepth nested elements.
        Settings a version does not know are left at its defaults.
    */
    void applySafetySettings(SafetySettings& settings);

}

#endif
