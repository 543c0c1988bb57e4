// Replacing a file whole on Windows: a new file beside the target, moved
// over it once complete.

#include <files/replace.hpp>

#include <windows.h>

#include <cwchar>
#include <random>

namespace quorvex::files {

    namespace {

        std::string folderOf(const std::string& path) {
            const auto slash = path.find_last_of("\\/");
            if (slash == std::string::npos)
                return ".";
            if (slash == 0)
                return path.substr(0, 1);
            return path.substr(0, slash);
        }

        // The system's description of an error code, on one line.
        std::string systemReason(DWORD error) {
            wchar_t* text = nullptr;
            const DWORD length =
                FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                   FORMAT_MESSAGE_IGNORE_INSERTS,
                               nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
            std::string narrow;
            if (length > 0) {
                const int size = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length),
                                                     nullptr, 0, nullptr, nullptr);
                if (size > 0) {
                    narrow.resize(static_cast<std::size_t>(size));
                    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), &narrow[0],
                                        size, nullptr, nullptr);
                }
            }
            LocalFree(text);
            while (!narrow.empty() && (narrow.back() == '\n' || narrow.back() == '\r' ||
                                       narrow.back() == ' ' || narrow.back() == '.'))
                narrow.pop_back();
            if (narrow.empty())
                return "error " + std::to_string(error);
            return narrow + " (error " + std::to_string(error) + ")";
        }

        std::wstring widePath(const std::string& utf8) {
            const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
            std::wstring wide(size > 0 ? static_cast<std::size_t>(size) : 1, L'\0');
            if (size > 0)
                MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, &wide[0], size);
            wide.resize(wcslen(wide.c_str()));
            return wide;
        }

    }

    WriteError::WriteError(std::string target, std::string reason)
    : std::runtime_error("cannot write " + target + ": " + reason), target_(std::move(target)),
      reason_(std::move(reason)) {}

    void replaceFile(const std::string& target, const std::string& bytes) {
        static thread_local std::mt19937_64 random{std::random_device{}()};
        const std::wstring folder = widePath(folderOf(target));
        std::wstring temporary;
        HANDLE file = INVALID_HANDLE_VALUE;
        for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
            wchar_t suffix[40];
            swprintf(suffix, 40, L"\\.VaR-%016llx.tmp",
                     static_cast<unsigned long long>(random()));
            temporary = folder + suffix;
            file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
            if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
                break;
        }
        if (file == INVALID_HANDLE_VALUE)
            throw WriteError(target, systemReason(GetLastError()));
        DWORD written = 0;
        const BOOL ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()),
                                  &written, nullptr) &&
                        written == bytes.size() && FlushFileBuffers(file);
        const DWORD writeError = GetLastError();
        CloseHandle(file);
        if (!ok) {
            DeleteFileW(temporary.c_str());
            throw WriteError(target, systemReason(writeError));
        }
        if (!MoveFileExW(temporary.c_str(), widePath(target).c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            const DWORD error = GetLastError();
            DeleteFileW(temporary.c_str());
            throw WriteError(target, systemReason(error));
        }
    }

}
