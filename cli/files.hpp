// Whole-file replacement for the tool's own outputs.

#ifndef quorvex_cli_files_hpp
#define quorvex_cli_files_hpp

#include <string>

namespace quorvex::cli {

    /*! Writes the bytes to a new file beside the target and renames it over
        the target, so that a reader finds the old file or the new one, never
        a part. Raises std::runtime_error naming the path and the reason;
        the target is then left as it was.
    */
    void replaceFile(const std::string& target, const std::string& bytes);

}

#endif
