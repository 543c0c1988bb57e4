// The tool's files on Windows: paths are UTF-8 up to here and UTF-16 to
// the system; files are named by volume serial number and file index;
// a temporary file is made beside its target and moved over it, with the
// retries of the result document's replace.
//
// Names that are written into rather than replaced: "-" (standard output)
// and the devices (NUL, CON, COM1 ..., and anything under \\.\).

#include <files/files.hpp>
#include <files/platform.hpp>
#include <files/windows.hpp>

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <mutex>
#include <set>
#include <stdexcept>

#include <document/systemreason.hpp>

namespace quorvex::files {

    using detail::cannotWrite;
    using detail::writeAll;
    using windows::systemReason;
    using windows::utf8Path;
    using windows::widePath;

    namespace {

        [[noreturn]] void windowsFailure(const std::string& target, DWORD error) {
            throw WriteError(target, systemReason(error), error);
        }

        //! the last component of a path, "" when the path ends in a separator
        std::string lastComponent(const std::string& path) {
            return path.substr(windows::folderPrefix(path).size());
        }

        //! the folder that holds the path's last component, as a name that opens it
        std::string folderOf(const std::string& path) {
            std::string folder = windows::folderPrefix(path);
            if (folder.empty())
                return ".";
            if (folder.back() == ':')
                return folder + "."; // the drive's current folder
            const bool root = folder.size() == 1 || (folder.size() == 3 && folder[1] == ':');
            if (!root)
                folder.pop_back(); // "a\" names the folder a
            return folder;
        }

        std::wstring upper(std::wstring text) {
            if (!text.empty())
                CharUpperBuffW(&text[0], static_cast<DWORD>(text.size()));
            return text;
        }

        //! whether the path names a device (written into, never replaced)
        bool isDevice(const std::string& path) {
            if (path.size() > 4 && (path.compare(0, 4, "\\\\.\\") == 0 ||
                                    path.compare(0, 4, "//./") == 0))
                return true;
            std::string name = lastComponent(path);
            name = name.substr(0, name.find('.'));
            while (!name.empty() && (name.back() == ' ' || name.back() == ':'))
                name.pop_back();
            for (char& c : name)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            if (name == "CON" || name == "NUL" || name == "PRN" || name == "AUX" ||
                name == "CONIN$" || name == "CONOUT$")
                return true;
            return name.size() == 4 && (name.compare(0, 3, "COM") == 0 ||
                                        name.compare(0, 3, "LPT") == 0) &&
                   name[3] >= '1' && name[3] <= '9';
        }

        FileIdentity identityOfHandle(HANDLE handle, const std::string& name) {
            FileIdentity id;
            id.exists = true;
            BY_HANDLE_FILE_INFORMATION info{};
            const DWORD type = GetFileType(handle);
            if (type == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &info)) {
                id.device = info.dwVolumeSerialNumber;
                id.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) |
                           info.nFileIndexLow;
                id.regular = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
            } else {
                // a console, a pipe or a device: told apart by the name it was given
                id.device = UINT64_MAX;
                id.inode = type;
                id.name = name;
            }
            return id;
        }

        //! the identity of what is at the path; exists is false when nothing is
        FileIdentity identityAt(const std::string& path) {
            const HANDLE handle = CreateFileW(
                widePath(path).c_str(), FILE_READ_ATTRIBUTES,
                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
            if (handle == INVALID_HANDLE_VALUE)
                return {};
            const FileIdentity id = identityOfHandle(handle, utf8Path(upper(widePath(path))));
            CloseHandle(handle);
            return id;
        }

        /*! The temporary files of this process, for the console's Ctrl+C,
            Ctrl+Break and close: the handler takes the lock for good, so
            that no file is made after it has removed them.
        */
        struct LiveTemporaries {
            std::mutex mutex;
            std::set<std::wstring> paths;
        };

        LiveTemporaries& live() {
            static LiveTemporaries* temporaries = new LiveTemporaries; // outlives every writer
            return *temporaries;
        }

        BOOL WINAPI removeTemporariesAndEnd(DWORD) {
            LiveTemporaries& temporaries = live();
            temporaries.mutex.lock();
            for (const std::wstring& path : temporaries.paths)
                DeleteFileW(path.c_str());
            // Ended here with the status the system's handler gives on
            // Windows, so that a stopped run never reports success (Wine's
            // own handler ends the process with 0).
            ExitProcess(STATUS_CONTROL_C_EXIT);
        }

        //! a new file under a temporary name in the folder, open for writing
        HANDLE createTemporary(const std::wstring& folder, std::wstring& path) {
            LiveTemporaries& temporaries = live();
            HANDLE file = INVALID_HANDLE_VALUE;
            for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
                path = folder + windows::temporaryName();
                const std::lock_guard<std::mutex> lock(temporaries.mutex);
                // shared for deletion, so that Ctrl+C can remove it while it is open
                file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                                   CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
                if (file != INVALID_HANDLE_VALUE)
                    temporaries.paths.insert(path);
                else if (GetLastError() != ERROR_FILE_EXISTS)
                    break;
            }
            return file;
        }

        void forget(const std::wstring& path, bool remove) {
            LiveTemporaries& temporaries = live();
            const std::lock_guard<std::mutex> lock(temporaries.mutex);
            if (remove)
                DeleteFileW(path.c_str());
            temporaries.paths.erase(path);
        }

        void writeHandle(const std::string& target, HANDLE handle, const std::string& bytes) {
            std::size_t done = 0;
            while (done < bytes.size()) {
                DWORD written = 0;
                const auto want =
                    static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
                if (!WriteFile(handle, bytes.data() + done, want, &written, nullptr)) {
                    const DWORD error = GetLastError();
                    CloseHandle(handle);
                    windowsFailure(target, error);
                }
                done += written;
            }
        }

        HANDLE openDevice(const std::string& path) {
            return CreateFileW(widePath(path).c_str(), GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        }

    }

    namespace detail {

        bool rewind(int fd) {
            return ::_lseeki64(fd, 0, SEEK_SET) == 0;
        }

        void startWriteback(int, std::uint64_t, std::uint64_t) {
            // FlushFileBuffers waits, and the commit calls it once anyway
        }

        void closeDescriptor(int fd) {
            ::_close(fd);
        }

        int anonymousFile() {
            wchar_t folder[MAX_PATH + 1];
            const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
            if (length == 0 || length > MAX_PATH) {
                errno = ENOENT;
                return -1;
            }
            for (int attempt = 0; attempt < 100; ++attempt) {
                const std::wstring path = std::wstring(folder, length) + windows::temporaryName();
                const HANDLE file = CreateFileW(
                    path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
                if (file == INVALID_HANDLE_VALUE) {
                    if (GetLastError() == ERROR_FILE_EXISTS)
                        continue;
                    errno = EACCES;
                    return -1;
                }
                const int fd = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(file), 0);
                if (fd < 0)
                    CloseHandle(file);
                return fd;
            }
            errno = EEXIST;
            return -1;
        }

    }

    FileIdentity inputIdentity(const std::string& path) {
        if (path == "-")
            return identityOfHandle(GetStdHandle(STD_INPUT_HANDLE), "-");
        const FileIdentity id = identityAt(path);
        return id.exists ? id : outputIdentity(path);
    }

    FileIdentity outputIdentity(const std::string& path) {
        if (path == "-")
            return identityOfHandle(GetStdHandle(STD_OUTPUT_HANDLE), "-");
        FileIdentity id = identityAt(path);
        if (id.exists)
            return id;
        id = identityAt(folderOf(path));
        id.exists = false;
        // names are compared as the file system does: without case
        id.name = utf8Path(upper(widePath(lastComponent(path))));
        return id;
    }

    bool writesInto(const std::string& path) {
        return path == "-" || isDevice(path);
    }

    void writeInto(const std::string& path, const std::string& bytes) {
        if (path == "-") {
            if (!writeAll(1, bytes.data(), bytes.size()))
                throw cannotWrite(path, errno);
            return;
        }
        const HANDLE device = openDevice(path);
        if (device == INVALID_HANDLE_VALUE)
            windowsFailure(path, GetLastError());
        writeHandle(path, device, bytes);
        CloseHandle(device);
    }

    void installSignalCleanup() {
        SetConsoleCtrlHandler(removeTemporariesAndEnd, TRUE);
        // the bytes as they are: no CR before LF, no end at a Ctrl+Z
        for (int fd : {0, 1, 2})
            ::_setmode(fd, _O_BINARY);
    }

    // ---- staged files

    StagedFile::StagedFile(std::string target) : target_(std::move(target)) {
        const std::string prefix = windows::folderPrefix(target_);
        name_ = lastComponent(target_);
        if (name_.empty() || name_ == "." || name_ == "..")
            throw cannotWrite(target_, EISDIR);
        removeStaleTemporaries(prefix);
        const DWORD attributes = GetFileAttributesW(widePath(target_).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            throw cannotWrite(target_, EISDIR);
        // refused before anything is written, so that no other output of
        // the run has replaced its file when this one cannot
        if (windows::isReadOnlyFile(widePath(target_)))
            windowsFailure(target_, ERROR_ACCESS_DENIED);
        const HANDLE file = createTemporary(widePath(prefix), staging_);
        if (file == INVALID_HANDLE_VALUE)
            windowsFailure(target_, GetLastError());
        fd_ = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(file), 0);
        if (fd_ < 0) {
            CloseHandle(file);
            forget(staging_, true);
            throw cannotWrite(target_, EMFILE);
        }
    }

    StagedFile::~StagedFile() {
        if (fd_ >= 0)
            ::_close(fd_);
        forget(staging_, !committed_);
    }

    void StagedFile::finish() {
        if (::_commit(fd_) != 0)
            throw failure(errno);
        const int fd = fd_;
        fd_ = -1;
        if (::_close(fd) != 0)
            throw failure(errno);
    }

    void StagedFile::commit() {
        const DWORD attributes = GetFileAttributesW(widePath(target_).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            throw failure(EISDIR);
        LiveTemporaries& temporaries = live();
        const std::lock_guard<std::mutex> lock(temporaries.mutex);
        // removes the temporary file when it fails
        windows::moveIntoPlace(staging_, target_);
        temporaries.paths.erase(staging_);
        committed_ = true;
    }

    // ---- the trace

    TraceOutput::TraceOutput(const std::string& path, bool spool) : path_(path) {
        if (path == "-") {
            fd_ = 1;
        } else if (isDevice(path)) {
            const HANDLE device = openDevice(path);
            if (device == INVALID_HANDLE_VALUE)
                windowsFailure(path, GetLastError());
            fd_ = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(device), 0);
            if (fd_ < 0) {
                CloseHandle(device);
                throw cannotWrite(path, EMFILE);
            }
            own_ = true;
        } else {
            file_ = std::make_unique<StagedFile>(path);
            fd_ = file_->descriptor();
        }
        sink_ = std::make_unique<TraceSink>(fd_, spool && !file_);
    }

    TraceOutput::~TraceOutput() {
        sink_.reset();
        if (own_)
            ::_close(fd_);
    }

    void TraceOutput::finish() {
        const int error = sink_->finish();
        if (error != 0 && path_ == "-")
            throw std::runtime_error("cannot write the trace: " + quorvex::systemReason(error));
        if (error != 0)
            throw cannotWrite(path_, error);
        if (file_) {
            OutputSet outputs;
            outputs.add(std::move(file_));
            outputs.commit();
        }
    }

    // ---- inputs

    InputDocument::InputDocument(const std::string& given)
    : path_(given), name_(given == "-" ? std::string("standard input") : shown(given)) {
        if (given != "-")
            return;
        // The reader opens documents by name: standard input is kept in a
        // file of the temporary folder until the document is done.
        wchar_t folder[MAX_PATH + 1];
        const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
        std::wstring spooled;
        const HANDLE file = length == 0 || length > MAX_PATH
                                ? INVALID_HANDLE_VALUE
                                : createTemporary(std::wstring(folder, length), spooled);
        if (file == INVALID_HANDLE_VALUE)
            throw std::runtime_error("cannot load standard input: " +
                                     systemReason(GetLastError()));
        std::string failure;
        char block[1 << 16];
        for (;;) {
            const long got = detail::readSome(0, block, sizeof block);
            if (got < 0) {
                failure = quorvex::systemReason(errno);
                break;
            }
            if (got == 0)
                break;
            DWORD written = 0;
            if (!WriteFile(file, block, static_cast<DWORD>(got), &written, nullptr) ||
                written != static_cast<DWORD>(got)) {
                failure = systemReason(GetLastError());
                break;
            }
        }
        CloseHandle(file);
        if (!failure.empty()) {
            forget(spooled, true);
            throw std::runtime_error("cannot load standard input: " + failure);
        }
        spooled_ = spooled;
        path_ = utf8Path(spooled);
    }

    InputDocument::~InputDocument() {
        if (!spooled_.empty())
            forget(spooled_, true);
    }

    std::string readInput(const std::string& path) {
        const bool standardInput = path == "-";
        const int fd = standardInput ? 0
                                     : ::_wopen(widePath(path).c_str(), _O_RDONLY | _O_BINARY);
        const std::string name = standardInput ? std::string("standard input") : shown(path);
        if (fd < 0) {
            const int error = errno;
            throw std::runtime_error("cannot read " + name + ": " + quorvex::systemReason(error));
        }
        std::string bytes;
        char block[1 << 16];
        long got = 0;
        while ((got = detail::readSome(fd, block, sizeof block)) > 0)
            bytes.append(block, static_cast<std::size_t>(got));
        const int error = errno;
        if (!standardInput)
            ::_close(fd);
        if (got < 0)
            throw std::runtime_error("cannot read " + name + ": " + quorvex::systemReason(error));
        return bytes;
    }

}
