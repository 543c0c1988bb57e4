// The Windows side of the outputs, shared by the result document's replace
// and the tool's files: not a public header.

#ifndef quorvex_files_windows_hpp
#define quorvex_files_windows_hpp

#include <string>

namespace quorvex::files::windows {

    //! UTF-8 to the system's UTF-16
    std::wstring widePath(const std::string& utf8);
    //! the system's UTF-16 to UTF-8
    std::string utf8Path(const std::wstring& wide);

    //! the system's description of a Win32 error code, on one line, with its number
    std::string systemReason(unsigned long error);

    /*! What comes before a path's last component, separator included: ""
        for a bare name, "c:" for a name relative to a drive's folder
    */
    std::string folderPrefix(const std::string& path);

    //! a fresh temporary name, ".VaR-<pid>-<16 hex digits>.tmp"
    std::wstring temporaryName();
    //! whether the name has the temporary names' pattern
    bool isTemporaryName(const wchar_t* name);

    //! whether the path names a file (not a folder) with the read-only attribute
    bool isReadOnlyFile(const std::wstring& path);

    /*! Renames the finished temporary file over the target, waiting up to
        2 seconds while another program holds the target open; a read-only
        target is refused ("Access denied"), as Windows refuses it. Removes
        the temporary file and raises WriteError on failure.
    */
    void moveIntoPlace(const std::wstring& temporary, const std::string& target);

}

#endif
