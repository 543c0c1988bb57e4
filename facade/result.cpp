// The facade's result document: the members' figures as text, written
// to the result path through a file renamed over it.

#include <facade/VaR.hpp>
#include <calculator/results.hpp>

#include <ql/errors.hpp>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace quorvex {

    namespace {

        std::string folderOf(const std::string& path) {
#ifdef _WIN32
            const auto slash = path.find_last_of("\\/");
#else
            const auto slash = path.find_last_of('/');
#endif
            if (slash == std::string::npos)
                return ".";
            if (slash == 0)
                return path.substr(0, 1);
            return path.substr(0, slash);
        }

#ifndef _WIN32
        std::string reason(int error) {
            return std::strerror(error);
        }

        // Writes the bytes to a file created for them alone next to the
        // target, then renames it over the target: readers see the old
        // document or the new one, never a part, and a link planted at the
        // target is replaced, not followed.
        void replaceFile(const std::string& target, const std::string& bytes) {
            static thread_local std::mt19937_64 random{std::random_device{}()};
            const std::string folder = folderOf(target);
            std::string temporary;
            int fd = -1;
            for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
                char suffix[32];
                std::snprintf(suffix, sizeof suffix, ".%016llx.tmp",
                              static_cast<unsigned long long>(random()));
                temporary = folder + "/.VaR-" + std::to_string(::getpid()) + suffix;
                fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            0666);
                if (fd < 0 && errno != EEXIST)
                    break;
            }
            QL_REQUIRE(fd >= 0,
                       "cannot write the result document " << target << ": " << reason(errno));
            const char* data = bytes.data();
            std::size_t left = bytes.size();
            while (left > 0) {
                const ssize_t written = ::write(fd, data, left);
                if (written < 0) {
                    if (errno == EINTR)
                        continue;
                    const int error = errno;
                    ::close(fd);
                    ::unlink(temporary.c_str());
                    QL_FAIL("cannot write the result document " << target << ": " << reason(error));
                }
                data += written;
                left -= static_cast<std::size_t>(written);
            }
            if (::fsync(fd) != 0 || ::close(fd) != 0) {
                const int error = errno;
                ::unlink(temporary.c_str());
                QL_FAIL("cannot write the result document " << target << ": " << reason(error));
            }
            if (::rename(temporary.c_str(), target.c_str()) != 0) {
                const int error = errno;
                ::unlink(temporary.c_str());
                QL_FAIL("cannot write the result document " << target << ": " << reason(error));
            }
        }
#else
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
            QL_REQUIRE(file != INVALID_HANDLE_VALUE, "cannot write the result document "
                                                         << target << ": "
                                                         << systemReason(GetLastError()));
            DWORD written = 0;
            const BOOL ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()),
                                      &written, nullptr) &&
                            written == bytes.size() && FlushFileBuffers(file);
            const DWORD writeError = GetLastError();
            CloseHandle(file);
            if (!ok) {
                DeleteFileW(temporary.c_str());
                QL_FAIL("cannot write the result document " << target << ": "
                                                            << systemReason(writeError));
            }
            if (!MoveFileExW(temporary.c_str(), widePath(target).c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
                const DWORD error = GetLastError();
                DeleteFileW(temporary.c_str());
                QL_FAIL("cannot write the result document " << target << ": "
                                                            << systemReason(error));
            }
        }
#endif

    }

    std::string CVaR::resultDocument() const {
        // the members, as hosts may have set them
        Results shown;
        const VaR_Summary& s = summary;
        shown.summary = {s.PortfolioValue.value(),
                         s.VaR.value(),
                         s.VaRPercent,
                         s.ExpectedLoss.value(),
                         s.ExpectedLossPercent,
                         s.UndiversifiedVaR.value(),
                         s.DiversificationBenefit,
                         s.ExpectedShortfall.value(),
                         s.ExpectedShortfallPercent};
        for (std::size_t i = 0; static_cast<double>(i) < positionCount && i < analysis.size();
             ++i) {
            const VaR_Analysis& row = analysis[i];
            // the name as the document held it, without the zero character
            // that the text conversion ends it with
            std::string name = row.ProductName;
            if (!name.empty() && name.back() == '\0')
                name.pop_back();
            shown.rows.push_back({std::move(name), row.CurrentValue.value(),
                                  row.MarginalVaR.value(), row.MarginalVaRPercent,
                                  row.ComponentVaR.value(), row.ComponentVaRPercent,
                                  row.IncrementalVaR.value(), row.IncrementalVaRPercent});
        }
        return quorvex::resultDocument(shown);
    }

    double CVaR::writeResult() {
        const auto started = std::chrono::steady_clock::now();
        replaceFile(resultPath_, resultDocument());
        phases_.write =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        return 0.0;
    }

}
