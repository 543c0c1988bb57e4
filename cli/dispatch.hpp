// Which run a command line asks for: one document, a batch of them, or
// CSV input; each reads, computes and writes.

#ifndef quorvex_cli_dispatch_hpp
#define quorvex_cli_dispatch_hpp

#include "options.hpp"

#include <CLI/CLI.hpp>

namespace quorvex::cli {

    /*! Checks the parsed options and runs what they ask for. Reports
        failures on standard error and returns the exit status: 0 success,
        1 the calculation failed, 2 usage error.
    */
    int runTool(const CLI::App& app, ToolOptions& options);

}

#endif
