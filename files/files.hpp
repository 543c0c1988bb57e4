// The tool's files: what a path names, how an output is written without
// ever losing the earlier file, and what is left to clean up on a signal.
//
// Rules for an output path:
//  - "-", /dev/stdout, /dev/stderr, /dev/fd/N and /proc/self/fd/N name the
//    stream they stand for, and are written into whatever is behind them;
//  - a character device, a FIFO or a socket (also through a link) is
//    written into directly: no temporary file, no rename;
//  - anything else (a regular file, a link to one, a path that does not yet
//    exist) is replaced: the bytes go to a temporary file in the same
//    folder, which is renamed over the path once complete. A link is
//    replaced, not followed. The replaced file's mode is kept, and its owner
//    and group where the process may set them; a new file gets the mode the
//    umask gives.
// Temporary files are named ".VaR-<pid>-<16 hex digits>.tmp". They are
// removed on SIGINT, SIGTERM and SIGHUP; a later run removes such files of
// its user that are older than a day from the folders it writes into.
//
// On Windows, "-" is the only stream name and the devices (NUL, CON,
// COM1 ..., \\.\NAME) are written into; a file is named by its volume
// serial number and file index, a name not there yet without case; the
// temporaries are removed on the console's Ctrl+C, Ctrl+Break and close,
// and those of any user that are older than a day by a later run.

#ifndef quorvex_files_files_hpp
#define quorvex_files_files_hpp

#include <files/replace.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace quorvex::files {

    //! receives a trace's text as it is written
    using TextWriter = std::function<void(std::string_view)>;

    //! \name Names and identities
    //@{
    /*! A path's bytes as a message or a JSON text can show them: valid
        UTF-8 stays, other bytes and control characters become \xHH.
    */
    std::string shown(const std::string& path);

    //! whether the bytes are valid UTF-8
    bool isUtf8(const std::string& bytes);

    /*! The file a path names, by device and inode (on Windows: volume
        serial number and file index); a path that does not exist yet is
        named by its folder's identity and its last component. Works
        whatever the depth of the current folder.
    */
    struct FileIdentity {
        bool exists = false;
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::string name;     //!< the last component, for a path that does not exist
        bool regular = false; //!< a regular file (not part of the comparison)
        bool operator<(const FileIdentity& other) const {
            return std::tie(exists, device, inode, name) <
                   std::tie(other.exists, other.device, other.inode, other.name);
        }
        bool operator==(const FileIdentity& other) const {
            return !(*this < other) && !(other < *this);
        }
        bool operator!=(const FileIdentity& other) const { return !(*this == other); }
    };

    //! what reading the path reads ("-" is standard input)
    FileIdentity inputIdentity(const std::string& path);
    //! what writing the path writes or replaces ("-" is standard output)
    FileIdentity outputIdentity(const std::string& path);
    /*! whether writing the output would overwrite the input: a regular
        file, or a path not there yet (a terminal or a pipe can be both
        without harm)
    */
    bool overwritesInput(const std::string& output, const std::string& input);
    //! the first of the outputs that would overwrite one of the inputs, or null
    const std::string* overwrittenInput(const std::vector<std::string>& outputs,
                                        const std::vector<std::string>& inputs);
    //@}

    //! \name Outputs
    //@{
    //! whether writing the path writes into it (a stream or a device) instead of replacing it
    bool writesInto(const std::string& path);

    /*! A file being written under a temporary name beside its target,
        renamed over the target by commit(). Removed again when destroyed
        uncommitted, and on a terminating signal. Failures raise
        WriteError naming the target and the reason.
    */
    class StagedFile {
      public:
        //! creates the temporary file; fails at once when the target is a folder
        explicit StagedFile(std::string target);
        ~StagedFile();
        StagedFile(const StagedFile&) = delete;
        StagedFile& operator=(const StagedFile&) = delete;

        //! the temporary file's descriptor, for writing
        int descriptor() const { return fd_; }
        void write(std::string_view bytes);
        //! completes the file: mode and owner of the earlier one, data on disk, closed
        void finish();
        //! renames the finished file over the target
        void commit();
        const std::string& target() const { return target_; }
        //! the reason "cannot write TARGET: REASON"
        WriteError failure(int error) const;

      private:
        std::string target_;
        std::string name_; // the target's last component
        int folder_ = -1;
        int fd_ = -1;
        int slot_ = -1;
        char temporary_[48] = {};
        bool committed_ = false;
        //! asks the system to start writing back what write() took since the last time
        void startWriteback();
        static constexpr std::uint64_t writebackStep = std::uint64_t(8) << 20;
        std::uint64_t written_ = 0; // bytes given to write()
        std::uint64_t queued_ = 0;  // of which the system was asked to start writing back
#ifdef _WIN32
        std::wstring staging_; // the temporary file's whole path
#endif
    };

    /*! The files of one run: every file goes to its temporary name
        first, and all are renamed only once all of them were written.
        Streams and devices are written into once the others are staged.
        An input of the run, given to protect(), is never written over.
    */
    class OutputSet {
      public:
        void add(const std::string& target, std::string bytes);
        //! an input of the run: commit() refuses to write over it
        void protect(const std::string& input);
        //! a file already written elsewhere (a streamed trace), finished by commit()
        void add(std::unique_ptr<StagedFile> file);
        /*! An output that `write` gives piece by piece: a file receives the
            pieces under its temporary name as they come, so that its text is
            never whole in memory; a stream or a device gets them held until
            commit(), as any other. A failure to write raises WriteError at
            once, and the target is left as it was.
        */
        void add(const std::string& target, const std::function<void(const TextWriter&)>& write);
        //! an output that add() writes piece by piece
        struct Streamed {
            std::string target;
            std::function<void(const TextWriter&)> write;
        };
        /*! The outputs as add() writes each, all at the same time: the last
            on the calling thread, each other one on a thread of its own.
            Once all have stopped, the first failure in their order is
            raised, and none of them is kept.
        */
        void add(const std::vector<Streamed>& outputs);
        /*! Writes everything; raises WriteError with the first failure,
            and then replaces nothing. An output over an input fails before
            anything is written, with the reason "it is an input of the run".
        */
        void commit();

      private:
        std::vector<std::pair<std::string, std::string>> pending_;
        std::vector<std::string> inputs_;
        std::vector<std::unique_ptr<StagedFile>> staged_;
    };

    //! writes the bytes into the stream or device the path names; raises on failure
    void writeInto(const std::string& path, const std::string& bytes);

    /*! Makes the folder and any parents it lacks; the reason "cannot create
        the folder FOLDER: REASON" when there is no folder of that name after.
    */
    std::optional<std::string> createFolder(const std::string& folder);

    //! writes the text of --help or --version on standard output; 0, or 1 after saying why not
    int showOnStandardOutput(const std::string& text);
    //@}

    /*! A trace on its way to a file descriptor through a bounded buffer.
        Writing never throws: the first failure is kept and the rest of
        the trace dropped, so that the run goes on and its result is kept.
        A spooled sink holds the trace in an unnamed temporary file until
        finish(), for when the trace must follow another output.
    */
    class TraceSink {
      public:
        TraceSink(int fd, bool spool);
        ~TraceSink();
        TraceSink(const TraceSink&) = delete;
        TraceSink& operator=(const TraceSink&) = delete;

        //! the writer that feeds this sink
        TextWriter writer();
        void append(std::string_view text);
        //! flushes (and copies the spool out); returns the first error, 0 for none
        int finish();

      private:
        void flush();
        bool send(int fd, const char* data, std::size_t size);
        int fd_;
        int spool_ = -1;
        int error_ = 0;
        std::string buffer_;
    };

    /*! Where a run's trace goes: standard output for "-", a stream or a
        device written into as the run goes, or a file streamed to its
        temporary name and renamed over the path by finish(). A file whose
        path is a folder fails at once, before the run.
    */
    class TraceOutput {
      public:
        //! spool: hold a trace for standard output back until finish()
        TraceOutput(const std::string& path, bool spool);
        ~TraceOutput();
        TraceOutput(const TraceOutput&) = delete;
        TraceOutput& operator=(const TraceOutput&) = delete;

        TextWriter writer() { return sink_->writer(); }
        /*! Completes the trace; raises std::runtime_error "cannot write the
            trace: REASON" (standard output) or "cannot write PATH: REASON".
        */
        void finish();

      private:
        std::string path_;
        int fd_ = -1;
        bool own_ = false;
        std::unique_ptr<StagedFile> file_;
        std::unique_ptr<TraceSink> sink_;
    };

    //! \name Inputs
    //@{
    /*! An input document as the readers open it: its path, or for "-"
        (standard input) /proc/self/fd/N; messages name it name(). On
        Windows, standard input is handed on as a temporary file, removed
        again once the document is done.
    */
    class InputDocument {
      public:
        //! raises std::runtime_error "cannot load NAME: REASON" when it cannot be opened
        explicit InputDocument(const std::string& given);
        ~InputDocument();
        InputDocument(const InputDocument&) = delete;
        InputDocument& operator=(const InputDocument&) = delete;

        //! the path to give the readers
        const std::string& path() const { return path_; }
        //! the name for messages and JSON
        const std::string& name() const { return name_; }

      private:
        std::string path_;
        std::string name_;
        int fd_ = -1;
#ifdef _WIN32
        std::wstring spooled_; // standard input, kept in a temporary file
#endif
    };

    /*! The whole contents of a file, or of standard input for "-"; raises
        std::runtime_error "cannot read NAME: REASON".
    */
    std::string readInput(const std::string& path);
    //@}

    //! \name Process
    //@{
    /*! Removes the tool's temporary files on SIGINT, SIGTERM and SIGHUP,
        then ends with that signal; ignores SIGPIPE, so that a closed pipe
        is a write error instead of the end of the process. On Windows:
        removes them on the console's Ctrl+C, Ctrl+Break and close, and
        puts the standard streams in binary mode (no CR before LF).
    */
    void installSignalCleanup();
    //! removes the tool's own temporary files older than a day in the folder (once per run)
    void removeStaleTemporaries(const std::string& folder);
    //@}

}

namespace quorvex::cli {
    // the tool names them as its own
    using namespace quorvex::files;
}

#endif
