// A run on CSV input.

#include "csvcommand.hpp"
#include "files.hpp"

#include <calculator/VaR.hpp>

#include <unistd.h>

#include <cstdio>
#include <iostream>

namespace quorvex::cli {

    namespace {

        // the equivalent document in a temporary file, removed with the object
        class TemporaryDocument {
          public:
            explicit TemporaryDocument(const std::string& text) {
                const char* folder = std::getenv("TMPDIR");
                path_ =
                    std::string(folder && *folder ? folder : "/tmp") + "/quorvex-csv-XXXXXX.xml";
                const int fd = ::mkstemps(path_.data(), 4);
                if (fd < 0)
                    throw std::runtime_error("cannot write a temporary document in " + path_);
                const bool written =
                    ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
                ::close(fd);
                if (!written) {
                    std::remove(path_.c_str());
                    throw std::runtime_error("cannot write the temporary document " + path_);
                }
            }
            ~TemporaryDocument() { std::remove(path_.c_str()); }
            TemporaryDocument(const TemporaryDocument&) = delete;
            TemporaryDocument& operator=(const TemporaryDocument&) = delete;
            const std::string& path() const { return path_; }

          private:
            std::string path_;
        };

    }

    int runCsv(const CsvRun& run) {
        try {
            const CsvPortfolio portfolio =
                loadCsvPortfolio(run.input.prices, run.input.positions, run.input.parameters);
            const TemporaryDocument document(toDocument(portfolio));
            CVaR calculator(run.output);
            calculator.setConsole({});
            const std::wstring path = CVaR::toWide(document.path());
            std::wstring resultPath;
            const long status = run.incremental ? calculator.Incremental_VaR(path)
                                                : calculator.ParametricVaR(path, resultPath);
            if (status != 0) {
                std::cerr << "quorvex-var: " << calculator.lastError() << "\n";
                return 1;
            }
        } catch (const std::exception& e) {
            std::cerr << "quorvex-var: " << e.what() << "\n";
            return 1;
        }
        return 0;
    }

}
