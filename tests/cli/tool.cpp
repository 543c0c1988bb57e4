/*
 * Runs a program as a child process and collects its exit status and both output streams, next to
 * the file helpers the tests share. The child writes to two files in a Scratch folder, which are
 * read back once it has ended, so no pipe can fill up and block it. File helpers throw on failure,
 * which ends the calling test.
 */
#include "tool.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace quorvex::test {

    namespace fs = std::filesystem;

    std::string readFile(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        if (!in)
            throw std::runtime_error("cannot read " + path.string());
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    void writeFile(const fs::path& path, const std::string& text) {
        std::ofstream out(path, std::ios::binary);
        out << text;
        if (!out)
            throw std::runtime_error("cannot write " + path.string());
    }

    std::string exampleDocument() {
        return readFile(QUORVEX_EXAMPLE_DIR "/portfolio.xml");
    }
    std::string expectedResult() {
        return readFile(QUORVEX_EXAMPLE_DIR "/expected-VaR.txt");
    }

    Scratch::Scratch() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::random_device random;
        // Test name, process id and a random number keep apart folders of tests running at once
        // and of several objects in one test.
        root_ = fs::temp_directory_path() /
                ("quorvex-cli-" + std::string(info ? info->name() : "test") + "-" +
                 std::to_string(::getpid()) + "-" + std::to_string(random()));
        fs::create_directories(root_);
    }

    Scratch::~Scratch() {
        // With an error code remove_all reports failure without throwing, as a destructor must not
        // throw.
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    Outcome runProgram(const std::string& program, const std::vector<std::string>& args) {
        Scratch files;
        const fs::path out = files / "stdout", err = files / "stderr";
        std::vector<char*> argv;
        std::vector<std::string> words{program};
        words.insert(words.end(), args.begin(), args.end());
        // argv points into words, so words must not change from here on.
        for (std::string& w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);

        const pid_t child = ::fork();
        if (child < 0)
            throw std::runtime_error("cannot start " + program);
        // _exit skips the exit handlers and buffers inherited from the parent. Status 126 means
        // the redirection failed, 127 that execv did.
        if (child == 0) {
            const int in = ::open("/dev/null", O_RDONLY);
            const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (in < 0 || o < 0 || e < 0 || ::dup2(in, 0) < 0 || ::dup2(o, 1) < 0 ||
                ::dup2(e, 2) < 0)
                ::_exit(126);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
        int status = 0;
        // Waits again when a signal interrupts the call.
        while (::waitpid(child, &status, 0) < 0) {
        }
        Outcome outcome;
        outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        outcome.out = readFile(out);
        outcome.err = readFile(err);
        return outcome;
    }

    Outcome quorvexVar(const std::vector<std::string>& args) {
        return runProgram(QUORVEX_VAR, args);
    }

}
