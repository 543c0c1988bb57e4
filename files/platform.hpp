// What the outputs' portable code needs of the system: not a public header.

#ifndef quorvex_files_platform_hpp
#define quorvex_files_platform_hpp

#include <files/replace.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

namespace quorvex::files::detail {

    //! "cannot write TARGET: REASON" for a C library error number
    WriteError cannotWrite(const std::string& target, int error);

    //! writes all the bytes to the descriptor; false with errno set on failure
    bool writeAll(int fd, const char* data, std::size_t size);

    //! reads up to size bytes; the count, 0 at the end, -1 with errno set on failure
    long readSome(int fd, char* data, std::size_t size);

    //! moves the descriptor to its start; false with errno set on failure
    bool rewind(int fd);

    /*! Asks the system to start putting the descriptor's bytes from
        offset on disk, without waiting for them (nothing where the system
        has no such request); the later sync still reports any failure
    */
    void startWriteback(int fd, std::uint64_t offset, std::uint64_t length);

    //! closes a descriptor of this module
    void closeDescriptor(int fd);

    /*! A file without a name, for holding bytes back (read and write,
        gone once closed); -1 with errno set on failure
    */
    int anonymousFile();

}

#endif
