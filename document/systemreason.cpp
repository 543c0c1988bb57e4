/*
 * Turns errno values and, on Windows, Win32 codes into message text, with the number standing in
 * when no description is found. The errno path uses a local buffer and settles the differing C
 * library signatures by overload. The Win32 functions are layered: the wide one fetches and tidies
 * the text, the next converts it to UTF-8, and the last appends the code.
 */
#include <document/loading.hpp>
#include <document/systemreason.hpp>

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#endif

namespace quorvex {

    namespace {

        // strerror_r comes in two shapes: the XSI one fills the buffer, the GNU one may not
        [[maybe_unused]] const char* reasonText(int result, const char* buffer) {
            // Chosen when strerror_r returns int: nonzero means failure, so the buffer is not
            // used.
            return result == 0 ? buffer : nullptr;
        }
        // Chosen when strerror_r returns a pointer, which may refer to text outside the buffer.
        [[maybe_unused]] const char* reasonText(const char* result, const char*) {
            return result;
        }

    }

    std::string systemReason(int error) {
        if (error == ENOMEM)
            return xml::outOfMemory;
        char buffer[256] = {};
#ifdef _WIN32
        const char* text = strerror_s(buffer, sizeof buffer, error) == 0 ? buffer : nullptr;
#else
        const char* text = reasonText(strerror_r(error, buffer, sizeof buffer), buffer);
#endif
        if (text == nullptr || *text == '\0')
            return "error " + std::to_string(error);
        return text;
    }

#ifdef _WIN32
    std::wstring win32ReasonWide(unsigned long code) {
        wchar_t* text = nullptr;
        // With ALLOCATE_BUFFER the system stores a pointer to its own allocation in `text`, hence
        // the cast; IGNORE_INSERTS is needed because no insert arguments are passed.
        const DWORD length =
            FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
        std::wstring reason = length > 0 ? std::wstring(text, length) : std::wstring();
        LocalFree(text);
        // Trimming precedes the replacement below: "Denied.\r\n" becomes "Denied", while inner
        // breaks become spaces.
        while (!reason.empty() && (reason.back() == L'\n' || reason.back() == L'\r' ||
                                   reason.back() == L' ' || reason.back() == L'.'))
            reason.pop_back();
        for (wchar_t& c : reason)
            if (c == L'\r' || c == L'\n')
                c = L' ';
        return reason.empty() ? L"error " + std::to_wstring(code) : reason;
    }

    std::string win32Reason(unsigned long code) {
        const std::wstring wide = win32ReasonWide(code);
        std::string reason;
        // The first call only measures; with an explicit length, the size counts no terminator.
        const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                             nullptr, 0, nullptr, nullptr);
        if (size > 0) {
            reason.resize(static_cast<std::size_t>(size));
            WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &reason[0],
                                size, nullptr, nullptr);
        }
        return reason.empty() ? "error " + std::to_string(code) : reason;
    }

    std::string win32ReasonWithCode(unsigned long code) {
        const std::string reason = win32Reason(code);
        const std::string number = "error " + std::to_string(code);
        // Equality means win32Reason() fell back to the number, so this avoids "error 5 (error
        // 5)".
        return reason == number ? reason : reason + " (" + number + ")";
    }
#endif

}
