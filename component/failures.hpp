// The HRESULTs by which a script tells the component's failures apart.
// Each comes with an error object whose description says what went wrong.

#ifndef quorvex_component_failures_hpp
#define quorvex_component_failures_hpp

#include <windows.h>

namespace quorvex::component {

    //! no file at the document path: HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)
    constexpr HRESULT documentMissing = static_cast<HRESULT>(0x80070002L);
    //! the document does not load (not well-formed, its encoding, a limit)
    constexpr HRESULT documentNotLoaded = static_cast<HRESULT>(0x80040201L);
    //! the document loads but cannot be computed
    constexpr HRESULT documentNotComputed = static_cast<HRESULT>(0x80040202L);
    //! no document path given: E_INVALIDARG
    constexpr HRESULT noDocumentPath = static_cast<HRESULT>(0x80070057L);
    // A result document that cannot be written gives HRESULT_FROM_WIN32 of
    // the Win32 error; one held open by another program past the retries
    // gives that of the sharing violation or the denied access.

}

#endif
