// Which options of a run can go together, checked before anything is
// read or written.

#ifndef quorvex_cli_optionchecks_hpp
#define quorvex_cli_optionchecks_hpp

#include "options.hpp"
#include "usage.hpp"

#include <CLI/CLI.hpp>

#include <initializer_list>
#include <string>

namespace quorvex::cli {

    //! the options of the standard figures: a known model, a decay, a window, the conversion
    UsageCheck checkModelOptions(const CLI::App& app, const ToolOptions& options);

    //! a run on documents, one or a batch: what cannot go together, and what is missing
    UsageCheck checkDocumentOptions(const CLI::App& app, const ToolOptions& options);

    //! a run on CSV files, one book or several: what cannot go together, and what is missing
    UsageCheck checkCsvRunOptions(const CLI::App& app, const ToolOptions& options);

    /*! whether to print the summary: asked for, or on a terminal, and never
        beside one of `outputs` written on standard output
    */
    bool summaryWanted(const ToolOptions& options,
                       std::initializer_list<const std::string*> outputs);

}

#endif
