// Replacing a file whole: the part of the outputs' rules that every
// platform has, for the facade's result document.

#ifndef quorvex_files_replace_hpp
#define quorvex_files_replace_hpp

#include <stdexcept>
#include <string>

namespace quorvex::files {

    /*! A file that could not be written: "cannot write TARGET: REASON",
        or "TARGET is in use by another program" when another program held
        it open for longer than the write waits (Windows).
    */
    class WriteError : public std::runtime_error {
      public:
        WriteError(std::string target, std::string reason, unsigned long code = 0,
                   bool busy = false);
        //! the path as given
        const std::string& target() const { return target_; }
        //! the system's reason, on one line
        const std::string& reason() const { return reason_; }
        //! the system's error code (errno, or the Win32 error on Windows); 0 when there is none
        unsigned long code() const { return code_; }
        //! whether another program held the target
        bool busy() const { return busy_; }

      private:
        std::string target_;
        std::string reason_;
        unsigned long code_;
        bool busy_;
    };

    /*! Writes the bytes to a file made for them beside the target and
        renames it over the target once complete: a reader sees the old
        file or the new one, never a part. Raises WriteError, leaving any
        earlier file whole.
    */
    void replaceFile(const std::string& target, const std::string& bytes);

}

#endif
