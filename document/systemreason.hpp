// What the system says went wrong, as one line of UTF-8 for messages.

#ifndef quorvex_document_systemreason_hpp
#define quorvex_document_systemreason_hpp

#include <string>

namespace quorvex {

    /*! The C library's reason for the error number `error` (an errno
        value); running out of memory is said as "out of memory". Safe to
        call from several threads at once.
    */
    std::string systemReason(int error);

#ifdef _WIN32
    /*! The system's description of a Win32 error code, on one line and
        without its closing full stop; "error N" when the system has none.
    */
    std::string win32Reason(unsigned long code);

    //! win32Reason() in the system's UTF-16, for messages that stay wide
    std::wstring win32ReasonWide(unsigned long code);

    //! the same followed by " (error N)", which a reader can look up; "error N" when it has none
    std::string win32ReasonWithCode(unsigned long code);
#endif

}

#endif
