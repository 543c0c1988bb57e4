// The command line as UTF-8, whatever the platform hands to main().

#ifndef quorvex_cli_arguments_hpp
#define quorvex_cli_arguments_hpp

#include <string>
#include <vector>

namespace quorvex::cli {

    /*! The arguments of main() as UTF-8 strings. On POSIX systems they are
        the bytes as given; on Windows, main()'s narrow arguments are in
        the ANSI code page, which cannot hold every file name, so they are
        taken again from the wide command line.
    */
    class Arguments {
      public:
        Arguments(int argc, char** argv);
        Arguments(const Arguments&) = delete;
        Arguments& operator=(const Arguments&) = delete;

        int count() const { return static_cast<int>(pointers_.size()) - 1; }
        //! argv as main() takes it, ending in a null pointer
        char** values() { return pointers_.data(); }

      private:
        std::vector<std::string> values_;
        std::vector<char*> pointers_;
    };

}

#endif
