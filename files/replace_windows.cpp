// Replacing a file whole on Windows: a new file beside the target, moved
// over it once complete.

#include <files/files.hpp>
#include <files/windows.hpp>

#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <cwctype>
#include <random>
#include <set>

#include <document/systemreason.hpp>

namespace quorvex::files {

    namespace windows {

        std::string systemReason(unsigned long error) {
            return win32ReasonWithCode(error);
        }

        // An empty string comes back when the conversion fails. Passing -1 makes the reported size
        // include the terminating NUL, so "ab" gives 3; a failed conversion leaves one NUL
        // instead.
        std::wstring widePath(const std::string& utf8) {
            const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
            std::wstring wide(size > 0 ? static_cast<std::size_t>(size) : 1, L'\0');
            if (size > 0)
                MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, &wide[0], size);
            // Cuts at the first NUL, which drops the terminator counted above, so that callers can
            // append a name to the result.
            wide.resize(wcslen(wide.c_str()));
            return wide;
        }

        std::string utf8Path(const std::wstring& wide) {
            // WideCharToMultiByte rejects a length of 0, so the empty path is answered here. The
            // explicit length below also means no terminator is counted in the size.
            if (wide.empty())
                return {};
            const int length = static_cast<int>(wide.size());
            const int size =
                WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
            std::string narrow(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
            if (size > 0)
                WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, &narrow[0], size, nullptr,
                                    nullptr);
            return narrow;
        }

        // Keeps the separator or drive colon, so that prefix plus name is again a path in the same
        // folder: "a\b.txt" gives "a\", "C:b.txt" gives "C:", and "b.txt" gives "", the current
        // folder.
        std::string folderPrefix(const std::string& path) {
            const auto slash = path.find_last_of("\\/");
            if (slash != std::string::npos)
                return path.substr(0, slash + 1);
            if (path.size() >= 2 && path[1] == ':')
                return path.substr(0, 2);
            return {};
        }

        std::wstring temporaryName() {
            // One generator for each thread, so names can be drawn without a lock. A clash is
            // still possible, and callers open with CREATE_NEW and try another name.
            static thread_local std::mt19937_64 random{std::random_device{}()};
            wchar_t name[64];
            // isTemporaryName must accept exactly this shape, so change the two together. The zero
            // padding matters: a small random value still prints as 16 digits.
            swprintf(name, 64, L".VaR-%lu-%016llx.tmp",
                     static_cast<unsigned long>(GetCurrentProcessId()),
                     static_cast<unsigned long long>(random()));
            return name;
        }

        bool isTemporaryName(const wchar_t* name) {
            // .VaR-<pid>-<16 hex digits>.tmp
            if (std::wcsncmp(name, L".VaR-", 5) != 0)
                return false;
            const wchar_t* at = name + 5;
            const wchar_t* digits = at;
            while (*at >= L'0' && *at <= L'9')
                ++at;
            // At least one digit is needed before the dash; the increment steps over the dash to
            // the first hex digit.
            if (at == digits || *at++ != L'-')
                return false;
            // A name that is too short stops here at its terminating NUL, which is no hex digit,
            // so nothing past the end is read.
            for (int i = 0; i < 16; ++i, ++at)
                if (!std::iswxdigit(static_cast<wint_t>(*at)))
                    return false;
            return std::wcscmp(at, L".tmp") == 0;
        }

    }

    namespace {

        using windows::systemReason;
        using windows::widePath;

        [[noreturn]] void writeFailure(const std::string& target, DWORD error) {
            throw WriteError(target, systemReason(error), error);
        }

        //! whether a failed replace may succeed once another program lets go of the target
        bool heldByAnother(DWORD error) {
            // Access denied is ambiguous: it can come from a passing hold or from lasting
            // permissions. moveIntoPlace therefore asks inUse as well before it waits.
            return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
                   error == ERROR_ACCESS_DENIED || error == ERROR_USER_MAPPED_FILE;
        }

        /*! Whether the target is open elsewhere without sharing its deletion:
            a reader, an indexer or a virus scanner, as opposed to a file the
            process may not replace at all.
        */
        bool inUse(const std::wstring& target) {
            // A target that is missing, read-only or a directory will not be helped by waiting, so
            // the caller fails at once.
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
            // Only a sharing violation means that somebody's open handle is in the way; any other
            // refusal to open for deletion counts as lasting.
            return GetLastError() == ERROR_SHARING_VIOLATION;
        }

        /*! Callers of one process that write the same result document take
            turns; the retries below are for other processes.
        */
        SRWLOCK resultWriters = SRWLOCK_INIT;

        struct ExclusiveWriter {
            // Held for the scope of one replaceFile call and released on a throw too. An SRW lock
            // is not recursive, so code running under it must not call replaceFile again.
            ExclusiveWriter() { AcquireSRWLockExclusive(&resultWriters); }
            ~ExclusiveWriter() { ReleaseSRWLockExclusive(&resultWriters); }
            ExclusiveWriter(const ExclusiveWriter&) = delete;
            ExclusiveWriter& operator=(const ExclusiveWriter&) = delete;
        };

    }

    // False for a missing path and for a directory, even one carrying the read-only attribute:
    // both bits are masked and only the file bit may remain.
    bool windows::isReadOnlyFile(const std::wstring& path) {
        const DWORD attributes = GetFileAttributesW(path.c_str());
        return attributes != INVALID_FILE_ATTRIBUTES &&
               (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) ==
                   FILE_ATTRIBUTE_READONLY;
    }

    /*! A target that another program holds open (a reader, Excel, an
        indexer, a virus scanner, a second caller) refuses the rename for a
        while: the rename is retried with growing pauses for up to 2
        seconds before the write fails with "TARGET is in use by another
        program".
    */
    void windows::moveIntoPlace(const std::wstring& temporary, const std::string& target) {
        const std::wstring wideTarget = widePath(target);
        // Windows does not move over a file with the read-only attribute;
        // some file systems would (Wine's run by root does), so the
        // attribute is honoured here rather than left to the rename.
        if (isReadOnlyFile(wideTarget)) {
            DeleteFileW(temporary.c_str());
            writeFailure(target, ERROR_ACCESS_DENIED);
        }
        constexpr ULONGLONG patience = 2000;
        const ULONGLONG started = GetTickCount64();
        DWORD pause = 1;
        for (;;) {
            // Without MOVEFILE_COPY_ALLOWED a move to another volume fails rather than turning
            // into a copy, which is why the temporary file has to be made in the target's folder.
            if (MoveFileExW(temporary.c_str(), wideTarget.c_str(),
                            MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
                return;
            // Saved before inUse runs, since its own system calls overwrite the last error.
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
            // Pauses run 1, 2, 4 up to 64, then 100 ms, and the last is cut to the time left:
            // after 1950 ms it sleeps 50, not 100. The subtraction cannot wrap because waited is
            // below patience here, and one more move is tried after the final pause.
            Sleep(static_cast<DWORD>(std::min<ULONGLONG>(pause, patience - waited)));
            pause = std::min<DWORD>(pause * 2, 100);
        }
    }

    void removeStaleTemporaries(const std::string& folder) {
        static SRWLOCK lock = SRWLOCK_INIT;
        // Never freed, so it stays usable while other static objects are destroyed.
        static std::set<std::wstring>* done = new std::set<std::wstring>;
        const std::wstring given = widePath(folder.empty() ? std::string(".") : folder);
        wchar_t full[MAX_PATH * 4];
        const DWORD length = GetFullPathNameW(given.c_str(), MAX_PATH * 4, full, nullptr);
        // When the buffer is too small the call returns the size it needs, so a large length is a
        // failure as well. Cleaning up is optional, and the write goes on without it.
        if (length == 0 || length >= MAX_PATH * 4)
            return;
        std::wstring key(full, length);
        // Upper case makes "c:\out" and "C:\Out" one key, so each folder is scanned once per
        // process.
        CharUpperBuffW(&key[0], length);
        AcquireSRWLockExclusive(&lock);
        // The lock covers only this insertion. A second thread with the same folder carries on
        // without waiting for the scan.
        const bool first = done->insert(key).second;
        ReleaseSRWLockExclusive(&lock);
        if (!first)
            return;
        std::wstring prefix(full, length);
        if (prefix.back() != L'\\' && prefix.back() != L'/')
            prefix += L'\\';
        WIN32_FIND_DATAW entry{};
        const HANDLE listing = FindFirstFileW((prefix + L".VaR-*.tmp").c_str(), &entry);
        if (listing == INVALID_HANDLE_VALUE)
            return;
        FILETIME now{};
        GetSystemTimeAsFileTime(&now);
        const auto ticks = [](const FILETIME& time) {
            return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
        };
        constexpr ULONGLONG day = 24ULL * 60 * 60 * 10000000; // in 100 ns
        do {
            // The wildcard is looser than the real name pattern, so each name is checked in full.
            // The day's grace spares files that another running process may still be writing.
            // Adding the day to the file's time, rather than subtracting, keeps a time in the
            // future from wrapping round to a huge age.
            if ((entry.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY |
                                           FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
                windows::isTemporaryName(entry.cFileName) &&
                ticks(entry.ftLastWriteTime) + day < ticks(now))
                DeleteFileW((prefix + entry.cFileName).c_str());
        } while (FindNextFileW(listing, &entry));
        FindClose(listing);
    }

    // The base class is initialised first, so the message is built from both strings before they
    // are moved into the members. With busy set it reads "a.txt is in use by another program",
    // otherwise "cannot write a.txt: REASON".
    WriteError::WriteError(std::string target, std::string reason, unsigned long code, bool busy)
    : std::runtime_error(busy ? target + " is " + reason : "cannot write " + target + ": " + reason),
      target_(std::move(target)), reason_(std::move(reason)), code_(code), busy_(busy) {}

    void replaceFile(const std::string& target, const std::string& bytes) {
        const ExclusiveWriter turn;
        const std::string prefix = windows::folderPrefix(target);
        removeStaleTemporaries(prefix);
        const std::wstring folder = widePath(prefix);
        std::wstring temporary;
        HANDLE file = INVALID_HANDLE_VALUE;
        for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
            temporary = folder + windows::temporaryName();
            // CREATE_NEW refuses an existing file, so a name clash never overwrites anything; only
            // that error leads to another attempt.
            file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
            if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
                break;
        }
        if (file == INVALID_HANDLE_VALUE)
            writeFailure(target, GetLastError());
        DWORD written = 0;
        // The flush comes before the rename, so that the target's name does not come to stand for
        // bytes not yet on disk.
        const BOOL ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()),
                                  &written, nullptr) &&
                        written == bytes.size() && FlushFileBuffers(file);
        // Read before CloseHandle can change it; it has a meaning only when ok is false.
        const DWORD writeError = GetLastError();
        // The file was opened with no sharing, so it must be closed before it can be moved or
        // deleted.
        CloseHandle(file);
        if (!ok) {
            DeleteFileW(temporary.c_str());
            writeFailure(target, writeError);
        }
        windows::moveIntoPlace(temporary, target);
    }

}
