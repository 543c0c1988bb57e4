// The command line of a run: its options, their help text, and their
// parsing into one value.

#ifndef quorvex_cli_options_hpp
#define quorvex_cli_options_hpp

#include "csvcommand.hpp"
#include "standardoptions.hpp"

#include <calculator/standard.hpp>
#include <facade/VaR.hpp>

#include <CLI/CLI.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvex::cli {

    //! Everything the command line of a run gives, as it gives it.
    struct ToolOptions {
        std::string output = CVaR::fixedResultPath(); //!< the result document
        bool quiet = false;
        bool strict = false;
        bool traceWanted = false; //!< --trace given, with or without a file
        std::string trace;        //!< the trace's file; empty or "-" for standard output
        bool incremental = false;
        std::string json;
        std::string report;
        std::string name;
        std::string outputDir;
        std::string traceDir;
        std::string reportDir;
        unsigned jobs = 0; //!< threads; 0: QUORVEX_JOBS, else one per core
        std::vector<std::string> documents;
        StandardArgs standard;
        bool summary = false;
        std::string jsonDir;
        std::string fx = "none";
        std::string fxPrices;
        std::shared_ptr<const FxSeries> fxSeries; //!< read from fxPrices
        CsvOptions csv;
    };

    /*! adds every option of a run to `app`, each storing into `options`,
        with the usage lines, help texts and footer of --help
    */
    void addToolOptions(CLI::App& app, ToolOptions& options);

    //! what an option given without its value needs, e.g. "--json needs a file name"
    std::string valueNeeded(const std::string& option);

    /*! Parses the command line into `options`. Returns the exit status when
        the run ends here (--help, --version, or a usage error already
        reported on standard error); nothing when the run goes on.
    */
    std::optional<int> parseToolOptions(CLI::App& app, int argc, char** argv, ToolOptions& options);

}

#endif
