// Runs programs for the tests of quorvex-var and gives back what they did.

#ifndef quorvex_tests_cli_tool_hpp
#define quorvex_tests_cli_tool_hpp

#include <filesystem>
#include <string>
#include <vector>

namespace quorvex::test {

    struct Outcome {
        int status = -1; //!< exit status; -1 when the program did not exit normally
        std::string out; //!< standard output
        std::string err; //!< standard error
    };

    //! runs the program with the arguments, standard input empty
    Outcome runProgram(const std::string& program, const std::vector<std::string>& args);
    //! runs the quorvex-var under test
    Outcome quorvexVar(const std::vector<std::string>& args);

    std::string readFile(const std::filesystem::path& path);
    void writeFile(const std::filesystem::path& path, const std::string& text);

    //! the worked example document, as text
    std::string exampleDocument();
    //! the worked example's expected result document
    std::string expectedResult();

    //! A folder of its own for one test, removed afterwards.
    class Scratch {
      public:
        Scratch();
        ~Scratch();
        Scratch(const Scratch&) = delete;
        Scratch& operator=(const Scratch&) = delete;
        std::filesystem::path operator/(const std::string& name) const { return root_ / name; }
        const std::filesystem::path& root() const { return root_; }

      private:
        std::filesystem::path root_;
    };

}

#endif
