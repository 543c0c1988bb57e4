// The outputs' rules that do not depend on the system: names, the set of a
// run's outputs and the trace's buffering.

#include <files/files.hpp>
#include <files/platform.hpp>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <exception>
#include <system_error>
#include <thread>

#include <document/systemreason.hpp>
#include <document/utf8.hpp>

namespace quorvex::files {

    using quorvex::detail::utf8Length;

    namespace detail {

        // Gathers a run's outputs and releases them together, and buffers its trace. An OutputSet
        // takes finished texts, staged files or writer callbacks; its commit() first compares the
        // targets with the inputs named through protect(), then prepares everything, and commits
        // the files last. StagedFile and TraceSink both write through writeAll, which reports
        // failure through errno. Staged files turn that into a WriteError, while the trace keeps
        // it until finish() returns it.
        WriteError cannotWrite(const std::string& target, int error) {
            return WriteError(target, quorvex::systemReason(error),
                              static_cast<unsigned long>(error));
        }

        // A write may take only part of the data, so the loop goes on from where the last one
        // stopped. An interrupted call is repeated; on any other failure errno is left for the
        // caller to read at once.
        bool writeAll(int fd, const char* data, std::size_t size) {
            while (size > 0) {
#ifdef _WIN32
                // The call returns an int, so each piece is capped at 1 GiB; 3 GiB take at least
                // three rounds.
                const int written =
                    ::_write(fd, data, static_cast<unsigned int>(std::min<std::size_t>(size, 1u << 30)));
#else
                const ssize_t written = ::write(fd, data, size);
#endif
                if (written < 0) {
                    if (errno == EINTR)
                        continue;
                    return false;
                }
                data += written;
                size -= static_cast<std::size_t>(written);
            }
            return true;
        }

        // Makes one successful read, which may be shorter than asked for. Zero means the end of
        // the file, and a negative result leaves the reason in errno.
        long readSome(int fd, char* data, std::size_t size) {
            for (;;) {
#ifdef _WIN32
                const int got =
                    ::_read(fd, data, static_cast<unsigned int>(std::min<std::size_t>(size, 1u << 30)));
#else
                const ssize_t got = ::read(fd, data, size);
#endif
                if (got < 0 && errno == EINTR)
                    continue;
                return static_cast<long>(got);
            }
        }

    }

    bool isUtf8(const std::string& bytes) {
        for (std::size_t at = 0; at < bytes.size();) {
            const std::size_t length = utf8Length(bytes, at);
            // A length of 0 means that no valid sequence starts here; it must end the loop, as
            // adding it would never move forward.
            if (length == 0)
                return false;
            at += length;
        }
        return true;
    }

    // Makes a path fit for a message: invalid bytes, control characters and DEL become hexadecimal
    // escapes, so a path with a line feed between a and b shows as a\x0Ab.
    std::string shown(const std::string& path) {
        std::string out;
        for (std::size_t at = 0; at < path.size();) {
            const std::size_t length = utf8Length(path, at);
            const auto byte = static_cast<unsigned char>(path[at]);
            if (length == 0 || byte < 0x20 || byte == 0x7F) {
                // Room for the backslash, the x, two digits and the terminating zero.
                char escaped[5];
                std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
                out += escaped;
                // Only the one bad byte is skipped, so valid text right after it is still shown as
                // it is.
                ++at;
            } else {
                out.append(path, at, length);
                at += length;
            }
        }
        return out;
    }

    bool overwritesInput(const std::string& output, const std::string& input) {
        const FileIdentity read = inputIdentity(input);
        // An input that exists but is not a regular file, such as a terminal, may also be an
        // output. A missing input is still compared.
        return (read.regular || !read.exists) && read == outputIdentity(output);
    }

    // The result points into outputs, so it is valid only while that vector is unchanged.
    const std::string* overwrittenInput(const std::vector<std::string>& outputs,
                                        const std::vector<std::string>& inputs) {
        for (const std::string& output : outputs)
            for (const std::string& input : inputs)
                if (overwritesInput(output, input))
                    return &output;
        return nullptr;
    }

    void OutputSet::add(const std::string& target, std::string bytes) {
        pending_.emplace_back(target, std::move(bytes));
    }

    void OutputSet::add(std::unique_ptr<StagedFile> file) {
        staged_.push_back(std::move(file));
    }

    void OutputSet::add(const std::string& target,
                        const std::function<void(const TextWriter&)>& write) {
        add(std::vector<Streamed>{{target, write}});
    }

    namespace {

        /*! Calls each(k) for k in [0, count) at the same time: the last on
            the calling thread, each other one on a thread of its own. Those
            for which no thread can be had run on the calling thread too,
            one after the other. Once all have returned, the exception of
            the lowest k is rethrown.
        */
        template <class Each> void allAtOnce(std::size_t count, const Each& each) {
            // One slot for each k lets the threads record failures without a lock. An exception
            // that left a thread's function would end the program.
            std::vector<std::exception_ptr> failures(count);
            const auto call = [&](std::size_t k) {
                try {
                    each(k);
                } catch (...) {
                    failures[k] = std::current_exception();
                }
            };
            std::vector<std::thread> threads;
            std::size_t k = 0;
            // Stops one short, leaving the last call to this thread. With a count of 3, threads
            // take 0 and 1; if none can be had for 1, the next loop runs 1 and then 2 here.
            for (; k + 1 < count; ++k) {
                try {
                    threads.emplace_back(call, k);
                } catch (const std::system_error&) {
                    break;
                }
            }
            for (; k < count; ++k)
                call(k);
            // All threads must be joined before anything is rethrown: they refer to local
            // variables of this function, and destroying an unjoined thread ends the program.
            for (std::thread& thread : threads)
                thread.join();
            for (const std::exception_ptr& failure : failures)
                if (failure)
                    std::rethrow_exception(failure);
        }

    }

    void OutputSet::add(const std::vector<Streamed>& outputs) {
        std::vector<std::string> held(outputs.size()); // the text of each stream or device
        std::vector<std::unique_ptr<StagedFile>> files(outputs.size());
        // The writers run at the same time, so they must not share unguarded state. Each touches
        // only the elements at its own k, and neither vector is resized meanwhile.
        allAtOnce(outputs.size(), [&](std::size_t k) {
            const Streamed& output = outputs[k];
            if (writesInto(output.target)) {
                output.write([&text = held[k]](std::string_view piece) { text += piece; });
            } else {
                files[k] = std::make_unique<StagedFile>(output.target);
                output.write([&file = *files[k]](std::string_view piece) { file.write(piece); });
            }
        });
        // Reached only if every writer succeeded, so a failure adds none of these outputs to the
        // set.
        for (std::size_t k = 0; k < outputs.size(); ++k) {
            if (files[k])
                add(std::move(files[k]));
            else
                add(outputs[k].target, std::move(held[k]));
        }
    }

    void OutputSet::protect(const std::string& input) {
        inputs_.push_back(input);
    }

    void OutputSet::commit() {
        std::vector<std::string> targets;
        for (const auto& output : pending_)
            targets.push_back(output.first);
        for (const auto& file : staged_)
            targets.push_back(file->target());
        // Comes before any output is finished or written, so a clash leaves the protected input
        // untouched.
        if (const std::string* clash = overwrittenInput(targets, inputs_))
            throw WriteError(*clash, "it is an input of the run");
        // each file's data goes to disk beside the others'
        allAtOnce(staged_.size(), [&](std::size_t k) { staged_[k]->finish(); });
        std::vector<const std::pair<std::string, std::string>*> streams;
        std::vector<std::unique_ptr<StagedFile>> staged;
        for (const auto& output : pending_) {
            // Text sent to a stream cannot be taken back, so it waits until all files have been
            // written and finished.
            if (writesInto(output.first)) {
                streams.push_back(&output);
                continue;
            }
            auto file = std::make_unique<StagedFile>(output.first);
            file->write(output.second);
            file->finish();
            staged.push_back(std::move(file));
        }
        // Still ahead of the file commits: an exception from a stream leaves every file
        // uncommitted.
        for (const auto* output : streams)
            writeInto(output->first, output->second);
        for (auto& file : staged_)
            file->commit();
        for (auto& file : staged)
            file->commit();
    }

    // ---- staged files

    WriteError StagedFile::failure(int error) const {
        return detail::cannotWrite(target_, error);
    }

    void StagedFile::write(std::string_view bytes) {
        if (!detail::writeAll(fd_, bytes.data(), bytes.size()))
            throw failure(errno);
        // a large file goes to disk while the rest is still being made, so
        // that finish() does not wait for all of it at once
        written_ += bytes.size();
        // queued_ never exceeds written_, so the difference is the number of bytes not yet handed
        // to startWriteback.
        if (written_ - queued_ >= writebackStep)
            startWriteback();
    }

    void StagedFile::startWriteback() {
        detail::startWriteback(fd_, queued_, written_ - queued_);
        // The next range starts where this one ended, so no bytes are queued twice.
        queued_ = written_;
    }

    int showOnStandardOutput(const std::string& text) {
        // fwrite may only fill the buffer; a full disk or closed pipe can surface as late as the
        // flush, so both must succeed.
        if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
            std::fflush(stdout) == 0)
            return 0;
        // Saved first, because printing the message may change errno.
        const int error = errno;
        std::fprintf(stderr, "quorvex-var: cannot write to standard output: %s\n",
                     quorvex::systemReason(error).c_str());
        return 1;
    }

    std::optional<std::string> createFolder(const std::string& folder) {
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        // No error code alone is not enough: the path must also turn out to be a folder. Nothing
        // returned means success.
        if (error || !std::filesystem::is_directory(folder))
            return "cannot create the folder " + shown(folder) + ": " +
                   (error ? error.message() : std::string("not a folder"));
        return std::nullopt;
    }

    // ---- the trace

    namespace {
        constexpr std::size_t traceBuffer = 1 << 16;
    }

    // A spool that cannot be opened does not throw. The error is kept, which stops all later
    // output, and finish() reports it.
    TraceSink::TraceSink(int fd, bool spool) : fd_(fd) {
        buffer_.reserve(traceBuffer);
        if (!spool)
            return;
        spool_ = detail::anonymousFile();
        if (spool_ < 0)
            error_ = errno;
    }

    TraceSink::~TraceSink() {
        if (spool_ >= 0)
            detail::closeDescriptor(spool_);
    }

    // The writer holds a pointer to this sink, so the sink must outlive it and stay in place.
    TextWriter TraceSink::writer() {
        return [this](std::string_view text) { append(text); };
    }

    // The first error sticks: later calls write nothing and return false, so its code is not
    // overwritten.
    bool TraceSink::send(int fd, const char* data, std::size_t size) {
        if (error_ == 0 && !detail::writeAll(fd, data, size))
            error_ = errno;
        return error_ == 0;
    }

    void TraceSink::append(std::string_view text) {
        if (error_ != 0)
            return;
        // What is held goes out first, which keeps the order. With 60000 bytes held and 10000
        // arriving, the sum passes 65536, so the buffer is flushed and the new text starts it
        // afresh. A text of 65536 bytes or more skips the buffer.
        if (buffer_.size() + text.size() > traceBuffer) {
            flush();
            if (text.size() >= traceBuffer) {
                send(spool_ >= 0 ? spool_ : fd_, text.data(), text.size());
                return;
            }
        }
        buffer_.append(text.data(), text.size());
    }

    void TraceSink::flush() {
        send(spool_ >= 0 ? spool_ : fd_, buffer_.data(), buffer_.size());
        buffer_.clear();
    }

    // Without a spool the flush completes the output. With one, the text so far is only in the
    // spool, and is copied to the real descriptor here, from its start.
    int TraceSink::finish() {
        flush();
        if (spool_ >= 0 && error_ == 0 && detail::rewind(spool_)) {
            char block[traceBuffer];
            long got = 0;
            // Ends at the end of the spool, on a failed read or on a failed send; send() has
            // already recorded its own error, so only the read's is left to note.
            while ((got = detail::readSome(spool_, block, sizeof block)) > 0 &&
                   send(fd_, block, static_cast<std::size_t>(got))) {
            }
            if (got < 0 && error_ == 0)
                error_ = errno;
        }
        return error_;
    }

}
