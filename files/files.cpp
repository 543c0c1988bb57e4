#include <files/files.hpp>
#include <files/platform.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>

#include <document/systemreason.hpp>

namespace quorvex::files {

    using detail::cannotWrite;
    using detail::writeAll;

    namespace detail {

        bool rewind(int fd) {
            return ::lseek(fd, 0, SEEK_SET) == 0;
        }

        void startWriteback(int fd, std::uint64_t offset, std::uint64_t length) {
#ifdef __linux__
            ::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(length),
                              SYNC_FILE_RANGE_WRITE);
#else
            (void)fd, (void)offset, (void)length;
#endif
        }

        void closeDescriptor(int fd) {
            ::close(fd);
        }

        int anonymousFile() {
            std::FILE* file = std::tmpfile();
            if (file == nullptr)
                return -1;
            const int fd = ::dup(::fileno(file));
            const int error = errno;
            std::fclose(file);
            errno = error;
            return fd;
        }

    }

    namespace {

        // the path's folder and last component; "" when the path ends in a slash
        std::pair<std::string, std::string> split(const std::string& path) {
            const auto slash = path.find_last_of('/');
            if (slash == std::string::npos)
                return {".", path};
            return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
        }

        FileIdentity identityOf(const struct stat& status) {
            FileIdentity id;
            id.exists = true;
            id.device = status.st_dev;
            id.inode = status.st_ino;
            id.regular = S_ISREG(status.st_mode);
            return id;
        }

        // the descriptor a stream name stands for, or -1
        int streamDescriptor(const std::string& path) {
            if (path == "-" || path == "/dev/stdout")
                return 1;
            if (path == "/dev/stderr")
                return 2;
            for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
                const std::size_t length = std::strlen(prefix);
                if (path.size() > length && path.compare(0, length, prefix) == 0 &&
                    path.find_first_not_of("0123456789", length) == std::string::npos &&
                    path.size() - length < 9)
                    return std::atoi(path.c_str() + length);
            }
            return -1;
        }

        bool isSpecial(mode_t mode) {
            return S_ISCHR(mode) || S_ISFIFO(mode) || S_ISSOCK(mode);
        }


        int connectSocket(const std::string& path) {
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            if (path.size() >= sizeof address.sun_path) {
                errno = ENAMETOOLONG;
                return -1;
            }
            std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0)
                return -1;
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
                const int error = errno;
                ::close(fd);
                errno = error;
                return -1;
            }
            return fd;
        }

    }


    FileIdentity inputIdentity(const std::string& path) {
        struct stat status {};
        if (path == "-" ? ::fstat(0, &status) == 0 : ::stat(path.c_str(), &status) == 0)
            return identityOf(status);
        return outputIdentity(path);
    }

    FileIdentity outputIdentity(const std::string& path) {
        struct stat status {};
        const int fd = streamDescriptor(path);
        if (fd >= 0 && ::fstat(fd, &status) == 0)
            return identityOf(status);
        // what a link leads to, when it leads anywhere; else the entry itself
        if (::stat(path.c_str(), &status) == 0 || ::lstat(path.c_str(), &status) == 0)
            return identityOf(status);
        const auto [folder, name] = split(path);
        FileIdentity id;
        if (::stat(folder.c_str(), &status) == 0)
            id = identityOf(status);
        id.exists = false;
        id.name = name;
        return id;
    }


    bool writesInto(const std::string& path) {
        if (streamDescriptor(path) >= 0)
            return true;
        struct stat status {};
        return ::stat(path.c_str(), &status) == 0 && isSpecial(status.st_mode);
    }

    void writeInto(const std::string& path, const std::string& bytes) {
        int fd = streamDescriptor(path);
        const bool own = fd < 0;
        if (own) {
            struct stat status {};
            const bool socket = ::stat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
            fd = socket ? connectSocket(path)
                        : ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        } else if (::fcntl(fd, F_GETFD) < 0) {
            fd = -1;
        }
        if (fd < 0)
            throw cannotWrite(path, errno);
        const bool written = writeAll(fd, bytes.data(), bytes.size());
        const int error = errno;
        if (own && ::close(fd) != 0 && written)
            throw cannotWrite(path, errno);
        if (!written)
            throw cannotWrite(path, error);
    }

    // ---- temporary files that a signal must not leave behind

    namespace {

        //! a temporary file that a signal handler removes: a folder and a short name
        struct Slot {
            std::atomic<int> state{0};    // 0 free, 1 being set, 2 live
            std::atomic<long> creator{0}; // the thread making the file right now, else 0
            int folder = -1;
            char name[48] = {};
        };
        constexpr int slotCount = 4096;
        Slot slots[slotCount];

        //! set by the handler before it removes anything: no file may be made after
        std::atomic<bool> dying{false};

        //! a free slot, reserved (state 1), or -1 when all are taken
        int claimSlot() {
            for (int i = 0; i < slotCount; ++i) {
                int expected = 0;
                if (slots[i].state.compare_exchange_strong(expected, 1))
                    return i;
            }
            return -1; // not removed on a signal, but still by a later run
        }

        //! names the file that is about to be made, before it is made
        void publishSlot(int slot, int folder, const char* name) {
            if (slot < 0)
                return;
            slots[slot].state.store(1);
            slots[slot].folder = folder;
            std::snprintf(slots[slot].name, sizeof slots[slot].name, "%s", name);
            slots[slot].state.store(2);
        }

        void releaseSlot(int slot) {
            if (slot >= 0)
                slots[slot].state.store(0);
        }

        long threadId() {
            return static_cast<long>(::syscall(SYS_gettid));
        }

        /*! Before the file of a published slot is made: the handler waits
            for a file in the making, so that none appears after its sweep.
            Once the handler has started, no file is made: the thread waits
            for the end that the handler brings.
        */
        void beginCreating(int slot) {
            if (slot < 0)
                return;
            slots[slot].creator.store(threadId());
            if (dying.load()) {
                slots[slot].creator.store(0);
                for (;;)
                    ::pause();
            }
        }

        void endCreating(int slot) {
            if (slot >= 0)
                slots[slot].creator.store(0);
        }

        //! waits (a second at most) while another thread is making a file
        void awaitCreations() {
            const long self = threadId();
            const struct timespec pause = {0, 1000000};
            for (int round = 0; round < 1000; ++round) {
                bool busy = false;
                for (const Slot& slot : slots) {
                    const long creator = slot.creator.load();
                    busy = busy || (creator != 0 && creator != self);
                }
                if (!busy)
                    return;
                ::nanosleep(&pause, nullptr);
            }
        }

        /*! After a file was made: when the handler has started meanwhile, it
            may have missed the file, so the file goes, and the thread waits
            for the end that the handler brings.
        */
        void checkNotDying(int folder, const char* name, int fd) {
            if (!dying.load())
                return;
            if (fd >= 0)
                ::unlinkat(folder, name, 0);
            for (;;)
                ::pause();
        }

        extern "C" void removeTemporariesAndDie(int signal) {
            dying.store(true);
            awaitCreations();
            for (Slot& slot : slots)
                if (slot.state.load() == 2)
                    ::unlinkat(slot.folder, slot.name, 0);
            ::signal(signal, SIG_DFL);
            ::raise(signal);
        }

        bool isTemporaryName(const char* name) {
            // .VaR-<pid>-<16 hex digits>.tmp
            if (std::strncmp(name, ".VaR-", 5) != 0)
                return false;
            const char* at = name + 5;
            const char* digits = at;
            while (*at >= '0' && *at <= '9')
                ++at;
            if (at == digits || *at++ != '-')
                return false;
            for (int i = 0; i < 16; ++i, ++at)
                if (!std::isxdigit(static_cast<unsigned char>(*at)))
                    return false;
            return std::strcmp(at, ".tmp") == 0;
        }

    }

    void installSignalCleanup() {
        for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
            struct sigaction previous {};
            ::sigaction(signal, nullptr, &previous);
            if (previous.sa_handler == SIG_IGN)
                continue; // started to ignore it (nohup, a background job): keep it so
            struct sigaction action {};
            action.sa_handler = removeTemporariesAndDie;
            sigemptyset(&action.sa_mask);
            ::sigaction(signal, &action, nullptr);
        }
        ::signal(SIGPIPE, SIG_IGN);
    }

    void removeStaleTemporaries(const std::string& folder) {
        static std::mutex mutex;
        static std::set<FileIdentity> done;
        struct stat status {};
        if (::stat(folder.c_str(), &status) != 0)
            return;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!done.insert(identityOf(status)).second)
                return;
        }
        DIR* listing = ::opendir(folder.c_str());
        if (listing == nullptr)
            return;
        const int fd = ::dirfd(listing);
        const std::time_t dayAgo = std::time(nullptr) - 24 * 60 * 60;
        while (const dirent* entry = ::readdir(listing)) {
            struct stat file {};
            if (isTemporaryName(entry->d_name) &&
                ::fstatat(fd, entry->d_name, &file, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISREG(file.st_mode) && file.st_uid == ::geteuid() && file.st_mtime < dayAgo)
                ::unlinkat(fd, entry->d_name, 0);
        }
        ::closedir(listing);
    }

    // ---- staged files

    StagedFile::StagedFile(std::string target) : target_(std::move(target)) {
        thread_local std::mt19937_64 random{std::random_device{}()};
        auto [folder, name] = split(target_);
        name_ = name;
        if (name_.empty() || name_ == "." || name_ == "..")
            throw cannotWrite(target_, EISDIR);
        removeStaleTemporaries(folder);
        folder_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder_ < 0)
            throw failure(errno);
        struct stat status {};
        if (::fstatat(folder_, name_.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(status.st_mode)) {
            ::close(folder_);
            throw failure(EISDIR);
        }
        slot_ = claimSlot();
        for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
            std::snprintf(temporary_, sizeof temporary_, ".VaR-%ld-%016llx.tmp",
                          static_cast<long>(::getpid()), static_cast<unsigned long long>(random()));
            publishSlot(slot_, folder_, temporary_);
            beginCreating(slot_);
            fd_ = ::openat(folder_, temporary_,
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            const int error = errno;
            endCreating(slot_);
            checkNotDying(folder_, temporary_, fd_);
            errno = error;
            if (fd_ < 0 && errno != EEXIST)
                break;
        }
        if (fd_ < 0) {
            const int error = errno;
            releaseSlot(slot_);
            ::close(folder_);
            throw failure(error);
        }
    }

    StagedFile::~StagedFile() {
        if (fd_ >= 0)
            ::close(fd_);
        if (!committed_)
            ::unlinkat(folder_, temporary_, 0);
        releaseSlot(slot_);
        ::close(folder_);
    }

    WriteError::WriteError(std::string target, std::string reason, unsigned long code, bool busy)
    : std::runtime_error(busy ? shown(target) + " is " + reason
                              : "cannot write " + shown(target) + ": " + reason),
      target_(std::move(target)), reason_(std::move(reason)), code_(code), busy_(busy) {}

    namespace {

        /*! Drops the page cache of the file that commit() will replace, as
            far as no one maps it. Renaming over a file frees the file, and
            with it every page the system still holds of it: for a large
            file of an earlier run that takes a noticeable time, which the
            rename would spend after every file is on disk. Done here, it
            falls in the time the fsync waits for the disk; the earlier
            file's bytes stay as they are until the rename. A file that
            cannot be opened, is no longer the one found, or has another
            name that keeps it, is left alone.
        */
        void releaseCachedPages(int folder, const std::string& name, const struct stat& earlier) {
#ifdef POSIX_FADV_DONTNEED
            const int fd =
                ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0)
                return;
            struct stat opened {};
            if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_nlink == 1 &&
                opened.st_dev == earlier.st_dev && opened.st_ino == earlier.st_ino)
                ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
            ::close(fd);
#else
            (void)folder, (void)name, (void)earlier;
#endif
        }

    }

    void StagedFile::finish() {
        struct stat earlier {};
        if (::fstatat(folder_, name_.c_str(), &earlier, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(earlier.st_mode)) {
            // the owner first: changing it may clear the set-id bits of the mode
            mode_t mode = earlier.st_mode & 07777;
            if (::fchown(fd_, earlier.st_uid, earlier.st_gid) != 0) {
                // not ours to give away: the file stays the process's own,
                // and set-id bits would lend them to another
                mode &= static_cast<mode_t>(~S_ISUID);
                if (::fchown(fd_, static_cast<uid_t>(-1), earlier.st_gid) != 0)
                    mode &= static_cast<mode_t>(~S_ISGID);
            }
            if (::fchmod(fd_, mode) != 0)
                throw failure(errno);
            // the disk takes the rest of the file while the earlier one's pages go
            startWriteback();
            releaseCachedPages(folder_, name_, earlier);
        }
        if (::fsync(fd_) != 0) {
            const int error = errno;
            throw failure(error);
        }
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0)
            throw failure(errno);
    }

    void StagedFile::commit() {
        struct stat status {};
        if (::fstatat(folder_, name_.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(status.st_mode))
            throw failure(EISDIR);
        if (::renameat(folder_, temporary_, folder_, name_.c_str()) != 0)
            throw failure(errno);
        committed_ = true;
    }


    void replaceFile(const std::string& target, const std::string& bytes) {
        OutputSet outputs;
        outputs.add(target, bytes);
        outputs.commit();
    }



    TraceOutput::TraceOutput(const std::string& path, bool spool) : path_(path) {
        fd_ = streamDescriptor(path);
        if (fd_ < 0 && writesInto(path)) {
            fd_ = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
            if (fd_ < 0)
                throw cannotWrite(path, errno);
            own_ = true;
        } else if (fd_ < 0) {
            file_ = std::make_unique<StagedFile>(path);
            fd_ = file_->descriptor();
        }
        sink_ = std::make_unique<TraceSink>(fd_, spool && !file_);
    }

    TraceOutput::~TraceOutput() {
        if (own_)
            ::close(fd_);
    }

    void TraceOutput::finish() {
        const int error = sink_->finish();
        if (error != 0 && (path_ == "-" || path_ == "/dev/stdout"))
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

    namespace {

        // standard input copied to an unnamed temporary file, read from its start
        int spoolStandardInput() {
            int fd = detail::anonymousFile();
            char block[1 << 16];
            ssize_t got = 0;
            while (fd >= 0 && (got = ::read(0, block, sizeof block)) != 0) {
                if (got < 0 && errno == EINTR)
                    continue;
                if (got < 0 || !writeAll(fd, block, static_cast<std::size_t>(got)))
                    break;
            }
            if (fd < 0 || got != 0 || ::lseek(fd, 0, SEEK_SET) != 0) {
                const int error = errno;
                if (fd >= 0)
                    ::close(fd);
                throw std::runtime_error("cannot load standard input: " +
                                         quorvex::systemReason(error));
            }
            return fd;
        }

    }

    InputDocument::InputDocument(const std::string& given)
    : path_(given), name_(given == "-" ? std::string("standard input") : shown(given)) {
        if (given != "-") {
            if (isUtf8(given))
                return;
            // the readers take the bytes of the name as they are; a name that
            // cannot be opened is said so here, as a name they could not show
            const int fd = ::open(given.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                const int error = errno;
                throw std::runtime_error("cannot load " + name_ + ": " +
                                         quorvex::systemReason(error));
            }
            ::close(fd);
            return;
        }
        struct stat status {};
        if (::fstat(0, &status) == 0 && S_ISREG(status.st_mode) && ::lseek(0, 0, SEEK_CUR) == 0) {
            path_ = "/proc/self/fd/0";
            return;
        }
        // a pipe or a terminal: kept in an unnamed file, so that it can be mapped
        fd_ = spoolStandardInput();
        if (fd_ < 0) {
            const int error = errno;
            throw std::runtime_error("cannot load " + name_ + ": " + quorvex::systemReason(error));
        }
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }

    InputDocument::~InputDocument() {
        if (fd_ >= 0)
            ::close(fd_);
    }

    std::string readInput(const std::string& path) {
        const bool standardInput = path == "-";
        const int fd = standardInput ? 0 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        const std::string name = standardInput ? std::string("standard input") : shown(path);
        if (fd < 0) {
            const int error = errno;
            throw std::runtime_error("cannot read " + name + ": " + quorvex::systemReason(error));
        }
        std::string bytes;
        char block[1 << 16];
        ssize_t got = 0;
        while ((got = ::read(fd, block, sizeof block)) != 0) {
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                break;
            bytes.append(block, static_cast<std::size_t>(got));
        }
        const int error = errno;
        if (!standardInput)
            ::close(fd);
        if (got < 0)
            throw std::runtime_error("cannot read " + name + ": " + quorvex::systemReason(error));
        return bytes;
    }

}
