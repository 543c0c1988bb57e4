// Replacing a file whole on Windows: a new file beside the target, moved
// over it once complete.

#include <files/replace.hpp>

#include <windows.h>

#include <algorithm>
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

        [[noreturn]] void writeFailure(const std::string& target, DWORD error) {
            throw WriteError(target, systemReason(error), error);
        }

        //! whether a failed replace may succeed once another program lets go of the target
        bool heldByAnother(DWORD error) {
            return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
                   error == ERROR_ACCESS_DENIED || error == ERROR_USER_MAPPED_FILE;
        }

        /*! Whether the target is open elsewhere without sharing its deletion:
            a reader, an indexer or a virus scanner, as opposed to a file the
            process may not replace at all.
        */
        bool inUse(const std::wstring& target) {
            const DWORD attributes = GetFileAttributesW(target.c_str());
            if (attributes == INVALID_FILE_ATTRIBUTES ||
                (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) != 0)
                return false;
            const HANDLE probe =
                CreateFileW(target.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (probe != INVALID_HANDLE_VALUE) {
                CloseHandle(probe);
                // it can be deleted: whoever held it may let go the next moment
                return true;
            }
            return GetLastError() == ERROR_SHARING_VIOLATION;
        }

        /*! Callers of one process that write the same result document take
            turns; the retries below are for other processes.
        */
        SRWLOCK resultWriters = SRWLOCK_INIT;

        struct ExclusiveWriter {
            ExclusiveWriter() { AcquireSRWLockExclusive(&resultWriters); }
            ~ExclusiveWriter() { ReleaseSRWLockExclusive(&resultWriters); }
            ExclusiveWriter(const ExclusiveWriter&) = delete;
            ExclusiveWriter& operator=(const ExclusiveWriter&) = delete;
        };

        /*! Renames the finished file over the target. A target that another
            program holds open (a reader, Excel, an indexer, a virus scanner,
            a second caller) refuses the rename for a while: the rename is
            retried with growing pauses for up to 2 seconds before the
            write fails with "TARGET is in use by another program".
        */
        void moveIntoPlace(const std::wstring& temporary, const std::string& target) {
            const std::wstring wideTarget = widePath(target);
            constexpr ULONGLONG patience = 2000;
            const ULONGLONG started = GetTickCount64();
            DWORD pause = 1;
            for (;;) {
                if (MoveFileExW(temporary.c_str(), wideTarget.c_str(),
                                MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
                    return;
                const DWORD error = GetLastError();
                const ULONGLONG waited = GetTickCount64() - started;
                if (!heldByAnother(error) || !inUse(wideTarget)) {
                    DeleteFileW(temporary.c_str());
                    writeFailure(target, error);
                }
                if (waited >= patience) {
                    DeleteFileW(temporary.c_str());
                    throw WriteError(target, "in use by another program", error, true);
                }
                Sleep(static_cast<DWORD>(std::min<ULONGLONG>(pause, patience - waited)));
                pause = std::min<DWORD>(pause * 2, 100);
            }
        }

    }

    WriteError::WriteError(std::string target, std::string reason, unsigned long code, bool busy)
    : std::runtime_error(busy ? target + " is " + reason : "cannot write " + target + ": " + reason),
      target_(std::move(target)), reason_(std::move(reason)), code_(code), busy_(busy) {}

    void replaceFile(const std::string& target, const std::string& bytes) {
        static thread_local std::mt19937_64 random{std::random_device{}()};
        const ExclusiveWriter turn;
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
            writeFailure(target, GetLastError());
        DWORD written = 0;
        const BOOL ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()),
                                  &written, nullptr) &&
                        written == bytes.size() && FlushFileBuffers(file);
        const DWORD writeError = GetLastError();
        CloseHandle(file);
        if (!ok) {
            DeleteFileW(temporary.c_str());
            writeFailure(target, writeError);
        }
        moveIntoPlace(temporary, target);
    }

}
