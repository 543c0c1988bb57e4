// What the tool's JSON file and report take from a finished calculation.

#ifndef quorvex_cli_figures_hpp
#define quorvex_cli_figures_hpp

#include <calculator/standard.hpp>
#include <json/json.hpp>
#include <report/reportrun.hpp>
#include <sections/reading.hpp>

namespace quorvex::cli {

    using quorvex::RunInfo;

    /*! What the JSON of a run is written from: its values and the figures
        computed for them by reportFigures(); the caller adds where they
        came from and went to, and the settings of a run without a
        document. Raises std::runtime_error with the reason when the standard
        figures could not be computed (requireFigures() says why first).
    */
    JsonSources jsonSources(const Inputs& inputs, const Results& results,
                            const ReportFigures& figures);

    //! the same for a document's run, with the settings the document gave
    JsonSources jsonSources(const sections::DocumentRun& document, const ReportFigures& figures);

}

#endif
