// Replacing a file whole: the part of the outputs' rules that every
// platform has, for the facade's result document.

#ifndef quorvex_files_replace_hpp
#define quorvex_files_replace_hpp

#include <stdexcept>
#include <string>

namespace quorvex::files {

    //! A file that could not be written: "cannot write TARGET: REASON".
    class WriteError : public std::runtime_error {
      public:
        WriteError(std::string target, std::string reason);
        //! the path as given
        const std::string& target() const { return target_; }
        //! the system's reason, on one line
        const std::string& reason() const { return reason_; }

      private:
        std::string target_;
        std::string reason_;
    };

    /*! Writes the bytes to a file made for them beside the target and
        renames it over the target once complete: a reader sees the old
        file or the new one, never a part. Raises WriteError, leaving any
        earlier file whole.
    */
    void replaceFile(const std::string& target, const std::string& bytes);

}

#endif
